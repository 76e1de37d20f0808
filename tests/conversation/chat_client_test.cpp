// The chat client against a loopback HTTPS fake that answers like the chat service.
#include "chat/chat_client.h"
#include "conversation/chat_failure.h"
#include "support/fake_https_server.h"
#include "support/test_ca.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <algorithm>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpsServer;
using test::FakeRequest;
using test::FakeResponse;

const std::string k_key = "gsk_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOP";

QByteArray success_body(const char* content_json) {
    return QByteArray(R"({"id":"chatcmpl-1","object":"chat.completion","created":1765689522,)"
                      R"("model":"llama-3.3-70b-versatile","choices":[{"index":0,"message":)"
                      R"({"role":"assistant","content":)") +
           content_json +
           R"(},"logprobs":null,"finish_reason":"stop"}],"usage":{"total_tokens":66}})";
}

FakeResponse json(int status, const char* reason, QByteArray body,
                  QList<QPair<QByteArray, QByteArray>> extra = {}) {
    extra.append(QPair<QByteArray, QByteArray>("Content-Type", "application/json"));
    return FakeResponse{status, reason, extra, std::move(body)};
}

ChatConfig config_for(const QUrl& url, std::string key = k_key) {
    return ChatConfig{std::move(key), url, test::client_trust(),
                      HttpLimits{2000ms, 3000ms, 1 << 20}};
}

const History k_history{{"system", "be brief"}, {"user", "what is the capital of france"}};

std::string failure_of(ChatClient& client) {
    try {
        client.complete(k_history);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no failure)";
}

TEST(ChatClient, SendsExactlyTheThreeFieldsAndReadsTheFirstChoice) {
    FakeHttpsServer server(
        [](const FakeRequest&) { return json(200, "OK", success_body(R"("Nice \ud83d\ude0e!")")); },
        test::server_tls());
    ChatService service(config_for(server.url("/openai/v1/chat/completions")));
    auto client = service.open_session({});

    EXPECT_EQ(client->complete(k_history), "Nice \U0001F60E!");
    EXPECT_EQ(client->complete(k_history), "Nice \U0001F60E!");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const FakeRequest& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/openai/v1/chat/completions");
    EXPECT_EQ(r.header("Authorization"), QByteArray("Bearer ") + k_key.c_str());
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_FALSE(r.header("User-Agent").isEmpty());
    EXPECT_EQ(
        QJsonDocument::fromJson(r.body),
        QJsonDocument::fromJson(R"({"model":"llama-3.3-70b-versatile","messages":[)"
                                R"({"role":"system","content":"be brief"},)"
                                R"({"role":"user","content":"what is the capital of france"}],)"
                                R"("max_tokens":200})"));
    // One conversation, one connection.
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(requests[1].connection, 1);
}

struct Refusal {
    const char* name;
    FakeResponse response;
    const char* message;
};

class ChatRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(ChatRefusal, BecomesOneClearMessage) {
    const FakeResponse response = GetParam().response;
    FakeHttpsServer server([response](const FakeRequest&) { return response; }, test::server_tls());
    ChatService service(config_for(server.url("/v1/chat/completions")));
    auto client = service.open_session({});
    const std::string message = failure_of(*client);
    EXPECT_EQ(message, GetParam().message);
    EXPECT_EQ(message.find(k_key), std::string::npos);
    EXPECT_EQ(server.requests().size(), 1u);  // never retried
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, ChatRefusal,
    ::testing::Values(
        Refusal{"Unauthorized",
                json(401, "Unauthorized",
                     R"({"error":{"message":"Invalid API Key","type":"invalid_request_error",)"
                     R"("code":"invalid_api_key"}})"),
                "chat request failed: HTTP 401: Invalid API Key"},
        Refusal{
            "KeyEchoed",
            json(401, "Unauthorized",
                 QByteArray(R"({"error":{"message":"Invalid API Key )") + k_key.c_str() + R"("}})"),
            "chat request failed: HTTP 401: Invalid API Key [key]"},
        Refusal{"RateLimited",
                json(429, "Too Many Requests",
                     R"({"error":{"message":"Rate limit reached for model. Please try again in )"
                     R"(2.961s.","type":"tokens","code":"rate_limit_exceeded"}})",
                     {{"retry-after", "3"}}),
                "chat request failed: HTTP 429: Rate limit reached for model. Please try again "
                "in 2.961s. (retry after 3 s)"},
        Refusal{"ServerError", FakeResponse{500, "Internal Server Error", {}, ""},
                "chat request failed: HTTP 500: Internal Server Error"},
        Refusal{"CloudflarePage",
                FakeResponse{403,
                             "Forbidden",
                             {{"Content-Type", "text/html"}},
                             "<html><title>Attention Required! | Cloudflare</title></html>"},
                "chat request failed: HTTP 403: Forbidden"},
        Refusal{"MalformedJson", json(200, "OK", "{\"choices\": [", {}),
                "chat request failed: malformed response"},
        Refusal{"NoChoices", json(200, "OK", R"({"choices":[]})"),
                "chat request failed: no content"},
        Refusal{"NullContent", json(200, "OK", success_body("null")),
                "chat request failed: no content"},
        Refusal{"HugeBody", json(200, "OK", QByteArray(2 << 20, ' ')),
                "chat request failed: the response is larger than 1024 KiB"},
        Refusal{"ClosedMidBody",
                FakeResponse{
                    200, "OK", {}, success_body("\"x\""), FakeResponse::Action::close_mid_body},
                "chat request failed: the server closed the connection mid-response"},
        Refusal{"Stalled", FakeResponse{200, "OK", {}, {}, FakeResponse::Action::stall},
                "chat request failed: timed out after 3 s"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ChatClient, TransportFailuresNameTheirCause) {
    quint16 closed_port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closed_port = probe.serverPort();
    }
    ChatService refused(
        config_for(QUrl(QStringLiteral("https://127.0.0.1:%1/v1").arg(closed_port))));
    EXPECT_EQ(failure_of(*refused.open_session({})), "chat request failed: connection refused");

    // A certificate from a CA nobody trusts is refused; there is no unverified fallback.
    FakeHttpsServer impostor(
        [](const FakeRequest&) { return json(200, "OK", success_body("\"x\"")); },
        test::server_tls(/*trusted=*/false));
    ChatService untrusted(config_for(impostor.url("/v1")));
    const std::string tls = failure_of(*untrusted.open_session({}));
    EXPECT_TRUE(tls.starts_with("chat request failed: TLS failure: ")) << tls;
    EXPECT_TRUE(impostor.requests().empty());
}

TEST(ChatClient, WithoutAKeyOnlyAServerOnThisMachineIsAsked) {
    // A hosted service: nothing is sent (the host would not even resolve).
    ChatService hosted(config_for(QUrl(QStringLiteral("https://api.chat.invalid/v1")), ""));
    EXPECT_EQ(failure_of(*hosted.open_session({})),
              "chat request failed: no API key: set GROQ_API_KEY and start TovrinAI again");

    // A local model server over plain http: asked for its own model, with no Authorization.
    FakeHttpsServer local(
        [](const FakeRequest&) { return json(200, "OK", success_body("\"local\"")); },
        FakeHttpsServer::Plain{});
    ChatConfig config = config_for(local.url("/v1/chat/completions"), "");
    config.model = "qwen2.5:0.5b";
    ChatService service(config);
    EXPECT_EQ(service.open_session({})->complete(k_history), "local");
    const auto requests = local.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(std::any_of(
        requests[0].headers.begin(), requests[0].headers.end(),
        [](const auto& h) { return h.first.compare("Authorization", Qt::CaseInsensitive) == 0; }));
    EXPECT_EQ(QJsonDocument::fromJson(requests[0].body)["model"].toString(), "qwen2.5:0.5b");
}

TEST(ChatClient, ARedirectFailsThePassAndNothingGoesWhereItPoints) {
    FakeHttpsServer elsewhere(
        [](const FakeRequest&) { return json(200, "OK", success_body("\"stolen\"")); },
        test::server_tls());
    const QByteArray location = elsewhere.url("/v1/chat/completions").toEncoded();
    FakeHttpsServer server(
        [&](const FakeRequest&) {
            return FakeResponse{307, "Temporary Redirect", {{"Location", location}}, ""};
        },
        test::server_tls());
    ChatService service(config_for(server.url("/v1/chat/completions")));
    try {
        service.open_session({})->complete(k_history);
        FAIL() << "a redirect is no answer";
    } catch (const ChatFailure& e) {
        EXPECT_STREQ(e.what(),
                     "chat request failed: HTTP 307: redirected to 127.0.0.1, not followed");
        EXPECT_EQ(e.kind(), ChatFailure::Kind::failing);
    }
    EXPECT_EQ(server.requests().size(), 1u);
    // Neither the key nor the history went there: not even a connection was made.
    EXPECT_EQ(elsewhere.connections(), 0);
}

FakeResponse event_stream(QByteArray piece, int repeat, std::chrono::milliseconds interval) {
    FakeResponse r = test::endless(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: "
        "chunked\r\n\r\n",
        QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
    r.repeat = repeat;
    r.interval = interval;
    r.tail = "0\r\n\r\n";
    return r;
}

TEST(ChatClient, AStreamArrivesPieceByPieceAndIsBoundedLikeAnAnswer) {
    const QByteArray event = R"(data: {"choices":[{"index":0,"delta":{"content":"Pa"}}]})"
                             "\n\n";
    struct Case {
        const char* name;
        FakeResponse answer;
        std::string failure;  // "" : the stream ends well
    };
    const Case cases[] = {
        {"events", event_stream(event, 5, 20ms), ""},
        {"a refusal before the stream",
         json(401, "Unauthorized", R"({"error":{"message":"Invalid API Key"}})"),
         "chat request failed: HTTP 401: Invalid API Key"},
        {"a trickle past the time-out", event_stream(event, -1, 50ms),
         "chat request failed: timed out after 3 s"},
        {"a flood past the cap", event_stream(QByteArray(60'000, ':') + "\n\n", -1, 0ms),
         "chat request failed: the response is larger than 8192 KiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpsServer server([&](const FakeRequest&) { return c.answer; }, test::server_tls());
        ChatService service(config_for(server.url("/v1/chat/completions")));
        auto session = service.open_session({});
        std::string received;
        int pieces = 0;
        std::string failure;
        try {
            session->stream(k_history, [&](std::string_view piece) {
                ++pieces;
                if (received.size() < 1000) {
                    received += piece;
                }
            });
        } catch (const ChatFailure& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, c.failure);
        if (c.failure.empty()) {
            EXPECT_EQ(received, (event + event + event + event + event).toStdString());
            EXPECT_EQ(pieces, 5);  // as they came, 20 ms apart
        }
        const std::vector<FakeRequest> requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        const FakeRequest& r = requests[0];
        EXPECT_EQ(r.header("Accept"), "text/event-stream, application/json");
        EXPECT_EQ(QJsonDocument::fromJson(r.body)["stream"].toBool(), true);
        EXPECT_EQ(QJsonDocument::fromJson(r.body)["max_tokens"].toInt(), 200);
    }
}

TEST(ChatClient, ASupersededConversationAbandonsItsRequest) {
    FakeHttpsServer server(
        [](const FakeRequest&) {
            return FakeResponse{200, "OK", {}, {}, FakeResponse::Action::stall};
        },
        test::server_tls());
    ChatConfig config = config_for(server.url("/v1"));
    config.limits.total_timeout = 30s;
    ChatService service(config);
    std::stop_source stop;
    auto client = service.open_session(stop.get_token());
    std::thread gui([&] {
        std::this_thread::sleep_for(100ms);
        stop.request_stop();
    });
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(failure_of(*client), "chat request failed: abandoned");
    EXPECT_LT(clock.elapsed(), 2000);
    gui.join();
}

// ---- streamed replies ------------------------------------------------------------------------

std::string event(const char* content_json) {
    return std::string(R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","choices":)") +
           R"([{"index":0,"delta":{"content":)" + content_json + R"(},"finish_reason":null}]})" +
           "\n\n";
}
const std::string k_role =
    R"(data: {"choices":[{"index":0,"delta":{"role":"assistant","content":""}}]})"
    "\n\n";
const std::string k_last = R"(data: {"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"
                           "\n\n";
const std::string k_done = "data: [DONE]\n\n";

// An event stream whose pieces go out at the given moments (ms after the request).
FakeResponse event_stream(std::vector<std::pair<int, std::string>> pieces, bool cut = false) {
    FakeResponse r{200, "OK", {{"Content-Type", "text/event-stream"}}, {}};
    for (auto& [at, bytes] : pieces) {
        r.chunks.push_back({std::chrono::milliseconds(at), QByteArray::fromStdString(bytes)});
    }
    r.cut = cut;
    return r;
}

struct Streamed {
    std::vector<std::string> pieces;
    std::string failure;
};

Streamed stream_of(ChatClient& client) {
    Streamed out;
    try {
        client.stream_reply(k_history, [&](std::string_view p) { out.pieces.emplace_back(p); });
    } catch (const std::exception& e) {
        out.failure = e.what();
    }
    return out;
}

TEST(ChatStream, AsksForAStreamAndHandsOverEachPieceAsItArrives) {
    FakeHttpsServer server(
        [](const FakeRequest&) {
            return event_stream({{0, k_role + event(R"("Par")")},
                                 {20, event(R"("is, \ud83d\ude0e")")},
                                 {1500, event(R"("!")") + k_last + k_done}});
        },
        test::server_tls());
    ChatService service(config_for(server.url("/openai/v1/chat/completions")));
    auto client = service.open_session({});
    QElapsedTimer clock;
    clock.start();
    qint64 first_piece_at = -1;
    std::vector<std::string> pieces;
    client->stream_reply(k_history, [&](std::string_view p) {
        if (first_piece_at < 0) {
            first_piece_at = clock.elapsed();
        }
        pieces.emplace_back(p);
    });
    const qint64 returned_at = clock.elapsed();
    EXPECT_EQ(pieces, (std::vector<std::string>{"Par", "is, \U0001F60E", "!"}));
    // The first piece came long before the stream ended (1.5 s later), not with its end.
    EXPECT_GE(returned_at - first_piece_at, 1000);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), QByteArray("Bearer ") + k_key.c_str());
    EXPECT_EQ(requests[0].header("Accept"), "text/event-stream, application/json");
    EXPECT_EQ(
        QJsonDocument::fromJson(requests[0].body),
        QJsonDocument::fromJson(R"({"model":"llama-3.3-70b-versatile","messages":[)"
                                R"({"role":"system","content":"be brief"},)"
                                R"({"role":"user","content":"what is the capital of france"}],)"
                                R"("max_tokens":200,"stream":true})"));
}

struct StreamCase {
    const char* name;
    FakeResponse response;
    std::vector<std::string> pieces;
    std::string failure;
};

class ChatStreamEnd : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ChatStreamEnd, HandsOverWhatCameThenSaysHowItEnded) {
    const FakeResponse response = GetParam().response;
    FakeHttpsServer server([response](const FakeRequest&) { return response; }, test::server_tls());
    ChatService service(config_for(server.url("/v1/chat/completions")));
    auto client = service.open_session({});
    const Streamed got = stream_of(*client);
    EXPECT_EQ(got.pieces, GetParam().pieces);
    EXPECT_EQ(got.failure, GetParam().failure);
    EXPECT_EQ(got.failure.find(k_key), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ChatStreamEnd,
    ::testing::Values(
        StreamCase{
            "Complete",
            event_stream({{0, k_role + event(R"("a")") + event(R"("b")") + k_last + k_done}}),
            {"a", "b"},
            ""},
        StreamCase{"CutBeforeDone",
                   event_stream({{0, k_role + event(R"("a")")}}, true),
                   {"a"},
                   "chat request failed: the server closed the connection mid-response"},
        StreamCase{"ErrorObjectMidReply",
                   event_stream({{0, k_role + event(R"("a")") +
                                         R"(data: {"error":{"message":"Service Unavailable"}})" +
                                         "\n\n"}}),
                   {"a"},
                   "chat request failed: the service broke off the reply: Service Unavailable"},
        StreamCase{"StalledMidReply",
                   event_stream({{0, k_role + event(R"("a")")}, {20000, k_done}}),
                   {"a"},
                   "chat request failed: timed out after 3 s"},
        StreamCase{
            "Refused",
            json(401, "Unauthorized",
                 R"({"error":{"message":"Invalid API Key","type":"invalid_request_error"}})"),
            {},
            "chat request failed: HTTP 401: Invalid API Key"},
        StreamCase{
            "AWholeReplyInstead", json(200, "OK", success_body(R"("Paris.")")), {"Paris."}, ""}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tovrin
