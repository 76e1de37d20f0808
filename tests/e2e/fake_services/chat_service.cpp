/*
 * Plays a chat-completions endpoint from a script: a request comes in, and a checked error, a
 * whole JSON reply, a timed event stream or a scripted failure goes out. ChatService::handle()
 * numbers the request and looks up a failure for that number. Its answer step runs rejection()
 * first and then builds the reply with success() or streamed(). Two counters carry state between
 * calls: one numbers requests, the other picks the next reply. The log entry grows along the way
 * and is written once, after the response is settled.
 */
#include "e2e/fake_services/chat_service.h"

#include "e2e/fake_services/http_answer.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUuid>

#include <array>
#include <cctype>
#include <cmath>
#include <optional>

namespace tovrin::fake {

namespace {

constexpr auto k_path = "/openai/v1/chat/completions";
constexpr auto k_default_reply = "Paris, obviously.";

QByteArray json(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// An empty code leaves the "code" member out altogether, so the 400 row of usual_error(), whose
// code is "", yields an error with just message and type.
QByteArray error_body(const QString& message, const QString& type, const QString& code = {}) {
    QJsonObject error{{"message", message}, {"type", type}};
    if (!code.isEmpty()) {
        error.insert("code", code);
    }
    return json(QJsonObject{{"error", error}});
}

// The Id128 form is 32 hex digits without braces or dashes; keeping 26 of them makes an id of 30
// characters with its prefix.
QByteArray request_id() {
    return "req_" + QUuid::createUuid().toByteArray(QUuid::Id128).left(26);
}

// The figures are constants and nothing here counts usage, so sending many requests does not by
// itself lead to a 429. The headers are appended, not replaced, so call this once per response.
void add_rate_limit_headers(test::FakeResponse& r) {
    r.headers.emplace_back("x-ratelimit-limit-requests", "1000");
    r.headers.emplace_back("x-ratelimit-limit-tokens", "12000");
    r.headers.emplace_back("x-ratelimit-remaining-requests", "999");
    r.headers.emplace_back("x-ratelimit-remaining-tokens", "11800");
    r.headers.emplace_back("x-ratelimit-reset-requests", "1m26.4s");
    r.headers.emplace_back("x-ratelimit-reset-tokens", "1s");
}

test::FakeResponse json_answer(int status, const QByteArray& body) {
    test::FakeResponse r = http_answer(status, "application/json", body);
    r.headers.emplace_back("x-request-id", request_id());
    return r;
}

// The service's own error answer for a status, as its clients see it.
test::FakeResponse usual_error(int status) {
    // The code may be "" but not null; error_body() then drops it.
    struct Usual {
        int status;
        const char* message;
        const char* type;
        const char* code;
    };
    static constexpr std::array k_usual{
        Usual{400, "Bad request", "invalid_request_error", ""},
        Usual{401, "Invalid API Key", "invalid_request_error", "invalid_api_key"},
        Usual{404,
              "The model `llama-3.3-70b-versatile` does not exist or you do not have access to it.",
              "invalid_request_error", "model_not_found"},
        Usual{413,
              "Request too large for model `llama-3.3-70b-versatile` in organization `org_fake` "
              "service tier `on_demand` on tokens per minute (TPM): Limit 12000, Requested 14137, "
              "please reduce your message size and try again.",
              "tokens", "rate_limit_exceeded"},
        Usual{429,
              "Rate limit reached for model `llama-3.3-70b-versatile` in organization `org_fake` "
              "service tier `on_demand` on tokens per minute (TPM): Limit 12000, Used 11390, "
              "Requested 4351. Please try again in 1s.",
              "tokens", "rate_limit_exceeded"},
    };
    // A linear search by status; the first matching row wins, so a second row for the same status
    // would never be used.
    for (const Usual& u : k_usual) {
        if (u.status == status) {
            test::FakeResponse r = json_answer(status, error_body(u.message, u.type, u.code));
            // The one second here agrees with "try again in 1s" in the message above, so a client
            // gets the same wait whether it reads the header or the text. Change both together.
            if (status == 429) {
                add_rate_limit_headers(r);
                r.headers.emplace_back("retry-after", "1");
            }
            return r;
        }
    }
    // Statuses without a row take their HTTP reason as the message: 503 gives "Service
    // Unavailable", and a status that reason_phrase() does not know gives "Unknown".
    return json_answer(status, error_body(QString::fromLatin1(reason_phrase(status)),
                                          QStringLiteral("internal_server_error")));
}

// The answer the real service gives a request it will not serve, if any.
std::optional<test::FakeResponse> rejection(const test::FakeRequest& request,
                                            const QJsonDocument& body,
                                            const ChatScenario& scenario) {
    const QString& api_key = scenario.api_key;
    // Parsing the target as a URL drops a query string, so "/openai/v1/chat/completions?a=1" still
    // matches. The checks from here on run in a fixed order and the first that fails decides the
    // answer: a GET to another path gets 404, not 405, and a bad key is reported before a bad
    // body.
    const QByteArray path = QUrl(QString::fromLatin1(request.target)).path().toLatin1();
    if (path != k_path) {
        return json_answer(
            404, error_body(QString::fromLatin1("Unknown request URL: " + request.method + ' ' +
                                                path + ". Please check the URL for typos."),
                            "invalid_request_error", "unknown_url"));
    }
    if (request.method != "POST") {
        return json_answer(405, error_body("Method Not Allowed", "invalid_request_error"));
    }
    // The scheme is matched exactly, with its capital B and one space, seven characters in all.
    // Another scheme leaves the key empty and is refused below as a missing key would be.
    const QByteArray auth = request.header("Authorization");
    const QByteArray key = auth.startsWith("Bearer ") ? auth.mid(7) : QByteArray();
    // Leaving the header out is accepted only when no key is required; a header that is sent gets
    // checked even then. With an empty api_key in the scenario, any non-empty bearer key passes.
    if (auth.isEmpty() && !scenario.key_required) {
        // A local server: no key, no check.
    } else if (key.isEmpty() || (!api_key.isEmpty() && key != api_key.toUtf8())) {
        return usual_error(401);
    }
    const auto bad = [](const QString& message) {
        return json_answer(400, error_body(message, "invalid_request_error"));
    };
    // A body that failed to parse arrives as a null document, so this one test catches broken JSON
    // as well as valid JSON whose top level is an array.
    if (!body.isObject()) {
        return bad(QStringLiteral("the request body is not a JSON object"));
    }
    const QJsonObject o = body.object();
    // A model of the wrong type, such as a number, gets the same answer as a missing one.
    if (!o.value("model").isString()) {
        return bad(QStringLiteral("'model' : property 'model' is missing"));
    }
    // The comparison is exact, and the message quotes the model that was asked for, whereas the
    // 404 row in usual_error() has a fixed model name.
    if (o.value("model").toString() != scenario.model) {
        return json_answer(404, error_body("The model `" + o.value("model").toString() +
                                               "` does not exist or you do not have access to it.",
                                           "invalid_request_error", "model_not_found"));
    }
    // Presence alone is enough for a refusal: "logprobs": null is turned down just as a real value
    // is.
    for (const char* unsupported : {"logprobs", "logit_bias", "top_logprobs"}) {
        if (o.contains(QLatin1String(unsupported))) {
            // arg() fills both places marked %1 with the one argument.
            return bad(QStringLiteral("'%1' : property '%1' is unsupported").arg(unsupported));
        }
    }
    // Leaving "n" out is fine. A value that is not an integer, such as the string "1", reads as 0
    // and is refused.
    if (o.contains("n") && o.value("n").toInt() != 1) {
        return bad(QStringLiteral("'n' : number must be at most 1"));
    }
    // toInt(0) turns strings and fractions into 0, so "100" in quotes and 1.5 both fail here along
    // with zero and negative numbers.
    if (o.contains("max_tokens") && o.value("max_tokens").toInt(0) < 1) {
        return bad(QStringLiteral("'max_tokens' : must be a positive integer"));
    }
    // toArray() gives an empty array for a missing or mistyped value, which lets the single
    // isEmpty() test cover those cases and a literal [].
    const QJsonArray messages = o.value("messages").toArray();
    if (messages.isEmpty()) {
        return bad(QStringLiteral("'messages' : property 'messages' is missing or empty"));
    }
    for (qsizetype i = 0; i < messages.size(); ++i) {
        // An element that is not an object becomes an empty one, so its role is "" and the role
        // check refuses it. The index in the message counts from 0: a bad role in the second
        // message is reported at 'messages.1'.
        const QJsonObject m = messages[i].toObject();
        const QString where = QStringLiteral("'messages.%1'").arg(i);
        const QString role = m.value("role").toString();
        if (role != QLatin1String("system") && role != QLatin1String("user") &&
            role != QLatin1String("assistant")) {
            return bad(where +
                       QStringLiteral(" : discriminator property 'role' has invalid value"));
        }
        // Content given as an array of parts is refused; an empty string is accepted.
        if (!m.value("content").isString()) {
            return bad(where + QStringLiteral(" : property 'content' must be a string"));
        }
        // Extra members are errors rather than being ignored: a "name" in the first message yields
        // "'messages.0' : property 'name' is unsupported".
        for (auto it = m.begin(); it != m.end(); ++it) {
            if (it.key() != QLatin1String("role") && it.key() != QLatin1String("content")) {
                return bad(where + " : property '" + it.key() + "' is unsupported");
            }
        }
    }
    return std::nullopt;
}

// Expects a request that rejection() has let through, and takes the message texts from it only to
// work out the usage figures.
test::FakeResponse success(const QString& reply, const QJsonObject& request, const QString& model) {
    qint64 prompt_chars = 0;
    for (const QJsonValue& m : request.value("messages").toArray()) {
        prompt_chars += m.toObject().value("content").toString().size();
    }
    // A rough estimate of four UTF-16 units per token, with the added 1 keeping it above zero for
    // empty text. The default reply has 17 characters, so it counts as 17 / 4 + 1 = 5 tokens.
    const qint64 prompt_tokens = prompt_chars / 4 + 1;
    const qint64 completion_tokens = reply.size() / 4 + 1;
    const QJsonObject body{
        {"id", "chatcmpl-" + QUuid::createUuid().toString(QUuid::WithoutBraces)},
        {"object", "chat.completion"},
        {"created", QDateTime::currentSecsSinceEpoch()},
        {"model", model},
        {"choices",
         QJsonArray{QJsonObject{{"index", 0},
                                {"message", QJsonObject{{"role", "assistant"}, {"content", reply}}},
                                {"logprobs", QJsonValue::Null},
                                {"finish_reason", "stop"}}}},
        {"usage", QJsonObject{{"queue_time", 0.02},
                              {"prompt_tokens", prompt_tokens},
                              {"prompt_time", 0.003},
                              {"completion_tokens", completion_tokens},
                              {"completion_time", 0.01},
                              {"total_tokens", prompt_tokens + completion_tokens},
                              {"total_time", 0.013}}},
        {"system_fingerprint", "fp_0000000000"},
        {"x_groq", QJsonObject{{"id", QString::fromLatin1(request_id())}}},
    };
    // json_answer() draws its own id for the x-request-id header, so it differs from the one in
    // x_groq.
    test::FakeResponse r = json_answer(200, json(body));
    add_rate_limit_headers(r);
    return r;
}

// `text` inside a JSON string: each byte as it is, or as a \u escape where JSON needs one or
// `escape_all` asks for every one but letters and digits.
QByteArray json_string_content(const QByteArray& text, bool escape_all) {
    QByteArray out;
    for (const char c : text) {
        // std::isalnum() is undefined for negative values, which a plain char can hold for bytes
        // from 0x80 up, hence the cast.
        const auto u = static_cast<unsigned char>(c);
        const bool plain =
            std::isalnum(u) != 0 || (!escape_all && u >= 0x20 && c != '"' && c != '\\' && u < 0x7f);
        out +=
            plain ? QByteArray(1, c) : "\\u00" + QByteArray::number(u, 16).rightJustified(2, '0');
    }
    return out;
}

// A 401 body that quotes the key it was sent, the way careless services do: whole, with every
// character but letters and digits written as a JSON \u escape (`gsk\u005f...`), then its
// first and last twelve characters as they are.
QByteArray key_echo_body(const QByteArray& key) {
    // Put together by hand because QJsonDocument chooses its own escapes and would write an
    // underscore as it is. A key of twelve characters or fewer appears in full in both the
    // "begins" and the "ends" part.
    return "{\"error\":{\"message\":\"Invalid API Key " + json_string_content(key, true) +
           " (it begins " + json_string_content(key.left(12), false) + " and ends " +
           json_string_content(key.right(12), false) +
           ")\",\"type\":\"invalid_request_error\",\"code\":\"invalid_api_key\"}}";
}

// The reply as a model's tokens: each word with the blanks before it, and each run of other
// characters (punctuation, an emoji) on its own.
QStringList reply_tokens(const QString& reply) {
    QStringList tokens;
    QString token;
    // Starting as blank lets the first character join the empty token, whatever its kind.
    enum class Kind { blank, word, other } last = Kind::blank;
    // Going by code points keeps an emoji that takes two UTF-16 units from being split between
    // tokens.
    for (const uint cp : reply.toUcs4()) {
        const QString c = QString::fromUcs4(reinterpret_cast<const char32_t*>(&cp), 1);
        const Kind kind = QChar::isSpace(cp)                          ? Kind::blank
                          : QChar::isLetterOrNumber(cp) || cp == '\'' ? Kind::word
                                                                      : Kind::other;
        // Pairs not listed start a new token, including a blank after a word and one other
        // character after another, so "?!" makes two tokens. "Paris, obviously." splits into
        // "Paris", ",", " obviously" and ".".
        const bool joins = (kind == Kind::word && last == Kind::word) ||
                           (kind == Kind::word && last == Kind::blank) ||
                           (kind == Kind::other && last == Kind::blank) ||
                           (kind == Kind::blank && last == Kind::blank);
        if (!joins && !token.isEmpty()) {
            tokens << token;
            token.clear();
        }
        token += c;
        last = kind;
    }
    // The loop stores a token only when the next one begins, so the last is still pending here. An
    // empty reply gives an empty list, which the callers have to allow for.
    if (!token.isEmpty()) {
        tokens << token;
    }
    return tokens;
}

// When token `i` of the reply leaves the model.
qint64 token_ms(const ChatScenario& s, qsizetype i) {
    // Token 0 leaves at first_token_ms. With a first token at 200 ms and 50 tokens per second,
    // token 3 leaves at 200 + 3 * 1000 / 50 = 260 ms. A rate of zero or less sends all tokens at
    // the first one's time and avoids dividing by zero.
    return s.first_token_ms +
           (s.tokens_per_s > 0 ? qint64(std::lround(double(i) * 1000.0 / s.tokens_per_s)) : 0);
}

// One server-sent event holding a chat.completion.chunk with `choice`, and `extra` fields.
QByteArray chunk_event(const QString& id, qint64 created, const QString& model,
                       const QJsonObject& choice, const QJsonObject& extra = {}) {
    QJsonObject chunk{
        {"id", id},       {"object", "chat.completion.chunk"},     {"created", created},
        {"model", model}, {"system_fingerprint", "fp_0000000000"}, {"choices", QJsonArray{choice}}};
    // insert() replaces an existing member, so a field in `extra` would win over a standard one of
    // the same name.
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        chunk.insert(it.key(), it.value());
    }
    // The blank line ends the event. Compact JSON has no raw line breaks, so the whole object fits
    // on one data line.
    return "data: " + json(chunk) + "\n\n";
}

// The reply streamed as the service streams it ("stream": true), token by token at the
// model's pace; `failure` (cut_stream, error_mid_stream) breaks it off. Returns the answer
// and what the log says of it.
std::pair<test::FakeResponse, QString> streamed(const QString& reply, const ChatScenario& s,
                                                const Failure* failure) {
    const QStringList tokens = reply_tokens(reply);
    // The id and the creation time are taken once and shared by the chunks, which is how a client
    // knows they belong to one completion.
    const QString id = "chatcmpl-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const qint64 created = QDateTime::currentSecsSinceEpoch();
    const QJsonObject x_groq{{"id", QString::fromLatin1(request_id())}};
    const auto delta = [](const QJsonObject& d, const QJsonValue& finish) {
        return QJsonObject{
            {"index", 0}, {"delta", d}, {"logprobs", QJsonValue::Null}, {"finish_reason", finish}};
    };
    test::FakeResponse r = http_answer(200, "text/event-stream", {});
    r.headers.emplace_back("Cache-Control", "no-cache");
    r.headers.emplace_back("x-request-id", request_id());
    add_rate_limit_headers(r);

    // How many tokens go out: all without a failure, half when after_tokens is negative, otherwise
    // after_tokens capped at the token count. Halving rounds down, so a reply of one token breaks
    // off before any text.
    const qsizetype stop_after = failure == nullptr ? tokens.size()
                                 : failure->after_tokens < 0
                                     ? tokens.size() / 2
                                     : std::min<qsizetype>(failure->after_tokens, tokens.size());
    // Announces the role with empty content. It travels in the same write as the first token, so
    // one read may hold two events and a client must split on blank lines.
    QByteArray first =
        chunk_event(id, created, s.model,
                    delta(QJsonObject{{"role", "assistant"}, {"content", ""}}, QJsonValue::Null),
                    QJsonObject{{"x_groq", x_groq}});
    for (qsizetype i = 0; i < stop_after; ++i) {
        QByteArray event = chunk_event(
            id, created, s.model, delta(QJsonObject{{"content", tokens[i]}}, QJsonValue::Null));
        r.chunks.push_back(
            {std::chrono::milliseconds(token_ms(s, i)), i == 0 ? first + event : event});
    }
    // The time of the last token sent. Without the lower bound, a stream of no tokens would ask
    // for token -1 and end before first_token_ms.
    const qint64 end_ms = token_ms(s, std::max<qsizetype>(0, stop_after - 1));
    // The loop above did not run, so the role event has not been sent yet and goes out alone.
    if (stop_after == 0) {
        r.chunks.push_back({std::chrono::milliseconds(end_ms), first});
    }
    // No finish_reason and no [DONE] are sent, which leaves the client to notice that the stream
    // ended early.
    if (failure != nullptr && failure->action == Failure::Action::cut_stream) {
        r.cut = true;
        return {r, QStringLiteral("200 stream cut after %1 tokens").arg(stop_after)};
    }
    // The error takes the time slot of the token that would have come next, inside a stream whose
    // status was already 200. No [DONE] follows it.
    if (failure != nullptr && failure->action == Failure::Action::error_mid_stream) {
        r.chunks.push_back(
            {std::chrono::milliseconds(token_ms(s, stop_after)),
             "data: " +
                 json(QJsonObject{{"error", QJsonObject{{"message", failure->message},
                                                        {"type", "internal_server_error"}}}}) +
                 "\n\n"});
        return {r, QStringLiteral("200 stream broken off after %1 tokens").arg(stop_after)};
    }
    // handle() passes a failure only for the two actions dealt with above, so here the whole reply
    // has been sent and the full token count holds.
    const qint64 completion_tokens = tokens.size();
    QJsonObject last_groq = x_groq;
    last_groq.insert("usage", QJsonObject{{"completion_tokens", completion_tokens},
                                          {"completion_time", 0.01},
                                          {"total_time", 0.013}});
    // The finishing event and the [DONE] marker share one write, timed with the last token rather
    // than after another token's delay.
    r.chunks.push_back({std::chrono::milliseconds(end_ms),
                        chunk_event(id, created, s.model, delta(QJsonObject{}, "stop"),
                                    QJsonObject{{"x_groq", last_groq}}) +
                            "data: [DONE]\n\n"});
    return {r, QStringLiteral("200 stream of %1 tokens").arg(tokens.size())};
}

QJsonArray soft_problems(const test::FakeRequest& request) {
    QJsonArray problems;
    if (!request.header("Content-Type").startsWith("application/json")) {
        problems.append(QStringLiteral("Content-Type is not application/json"));
    }
    if (!request.header("Accept").contains("application/json")) {
        problems.append(QStringLiteral("Accept does not name application/json"));
    }
    if (request.header("User-Agent").isEmpty()) {
        problems.append(QStringLiteral("no User-Agent"));
    }
    return problems;
}

}  // namespace

// The log is held by reference and must outlive the service.
ChatService::ChatService(ChatScenario scenario, RequestLog& log)
    : m_scenario(std::move(scenario)), m_log(log) {
    // Guarantees at least one reply, which handle() relies on when it takes size() - 1 as the last
    // index.
    if (m_scenario.replies.isEmpty()) {
        m_scenario.replies << QString::fromLatin1(k_default_reply);
    }
}

test::FakeResponse ChatService::handle(const test::FakeRequest& request) {
    // Numbers start at 1 and count rejected and failed requests too, so a scenario's failure
    // numbers refer to arrivals, not to replies given. The counters have no lock, so calls must
    // not overlap.
    const int number = ++m_requests;
    QJsonParseError parse_error;
    const QJsonDocument body = QJsonDocument::fromJson(request.body, &parse_error);
    QJsonObject entry{
        {"service", "chat"},
        {"index", number},
        {"method", QString::fromLatin1(request.method)},
        {"target", QString::fromLatin1(request.target)},
        {"headers", headers_json(request.headers)},
        {"problems", soft_problems(request)},
    };
    // A body that is not a JSON object is logged as text, so malformed input can still be read
    // there.
    entry.insert("body", body.isObject() ? QJsonValue(body.object())
                                         : QJsonValue(QString::fromUtf8(request.body)));

    const bool stream = body.object().value("stream").toBool(false);
    const Failure* failure = failure_for(m_scenario.failures, number);
    const bool breaks_stream =
        failure != nullptr && (failure->action == Failure::Action::cut_stream ||
                               failure->action == Failure::Action::error_mid_stream);
    QString described;
    // Not a pure function: it advances m_answered and may fill `entry` and `described`. It
    // captures locals by reference and must not be kept beyond this call.
    const auto answer = [&]() -> test::FakeResponse {
        if (auto rejected = rejection(request, body, m_scenario)) {
            return *rejected;
        }
        // Rejected requests return before this point and use up no reply. The last reply repeats
        // once the list runs out: with two replies, the first three answered requests get replies
        // 0, 1 and 1.
        const QString reply = m_scenario.replies.value(
            std::min<qsizetype>(m_answered++, m_scenario.replies.size() - 1));
        entry.insert("reply", reply);
        if (stream) {
            auto [streamed_answer, what] =
                streamed(reply, m_scenario, breaks_stream ? failure : nullptr);
            described = what;
            return streamed_answer;
        }
        test::FakeResponse whole = success(reply, body.object(), m_scenario.model);
        // A whole answer is held back until its last token would have been streamed, so four
        // tokens at 50 per second after a 200 ms start arrive at 260 ms.
        whole.delay = std::chrono::milliseconds(
            token_ms(m_scenario, std::max<qsizetype>(0, reply_tokens(reply).size() - 1)));
        return whole;
    };
    test::FakeResponse response;
    if (failure != nullptr && !(breaks_stream && stream)) {
        // A failed request uses up no reply: the one after it gets the same. Broken streams
        // asked for as whole answers break as the whole answers break.
        Failure as_whole = *failure;
        if (failure->action == Failure::Action::cut_stream) {
            as_whole.action = Failure::Action::close_mid_body;
        } else if (failure->action == Failure::Action::error_mid_stream) {
            as_whole.action = Failure::Action::respond;
            as_whole.status = 500;
        }
        // failure_answer() may call `answer`, which moves m_answered on; putting the old value
        // back keeps the reply for the next request.
        const int answered = m_answered;
        response = failure_answer(as_whole, "application/json", usual_error, answer);
        m_answered = answered;
        entry.insert("failure", true);
    } else {
        // Also the way for a stream that is to break midway. Its reply counts as used, since
        // m_answered is not put back here.
        response = answer();
        if (failure != nullptr) {
            entry.insert("failure", true);
        }
    }
    // Applies to a 401 from a failed key check and to a scripted one alike. Only the body changes;
    // status and headers stay.
    if (m_scenario.echo_key && response.status == 401) {
        const QByteArray auth = request.header("Authorization");
        response.body = key_echo_body(auth.startsWith("Bearer ") ? auth.mid(7) : QByteArray());
    }
    entry.insert("answer", described.isEmpty() ? describe(response) : described);
    m_log.write(entry);
    return response;
}

}  // namespace tovrin::fake
