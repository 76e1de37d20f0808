/*
 * Turns the scenario JSON into a Scenario and stops with an exception at the first value it
 * rejects, so the services start from checked settings. from_json() reads the three sections in
 * turn and hands each failures list to parse_failures(), which has parse_failure() check every
 * entry against the service it was written for. The audio files are loaded during parsing too.
 * Afterwards failure_for() looks up the plan for a request number, and mp3_seconds() works out
 * playing time from the frame headers alone.
 */
#include "e2e/fake_services/scenario.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <array>
#include <stdexcept>
#include <string>

namespace tovrin::fake {

namespace {

// One bit per service, so that a table row can allow an action for several of them; k_http is 3,
// chat and speech together.
enum Service : unsigned { k_chat = 1, k_speech = 2, k_tts = 4, k_http = k_chat | k_speech };

struct ActionName {
    const char* name;
    Failure::Action action;
    unsigned services;
};

// The only link between action names in the JSON and Failure::Action: an enum value without a row
// here is rejected as unknown. The last column must match what the service really plays, since
// parse_failure() relies on it.
constexpr std::array k_actions{
    ActionName{"respond", Failure::Action::respond, k_chat | k_speech | k_tts},
    ActionName{"stall", Failure::Action::stall, k_chat | k_speech | k_tts},
    ActionName{"close", Failure::Action::close, k_chat | k_speech | k_tts},
    ActionName{"close_mid_body", Failure::Action::close_mid_body, k_http},
    ActionName{"huge_body", Failure::Action::huge_body, k_http},
    ActionName{"redirect", Failure::Action::redirect, k_http},
    ActionName{"endless_header", Failure::Action::endless_header, k_http | k_tts},
    ActionName{"endless_chunk_line", Failure::Action::endless_chunk_line, k_http},
    ActionName{"refuse", Failure::Action::refuse, k_tts},
    ActionName{"no_audio", Failure::Action::no_audio, k_tts},
    ActionName{"malformed_frame", Failure::Action::malformed_frame, k_tts},
    ActionName{"no_turn_end", Failure::Action::no_turn_end, k_tts},
    ActionName{"close_mid_stream", Failure::Action::close_mid_stream, k_tts},
    ActionName{"abort_mid_stream", Failure::Action::abort_mid_stream, k_tts},
    ActionName{"endless_status_line", Failure::Action::endless_status_line, k_tts},
    ActionName{"audio_flood", Failure::Action::audio_flood, k_tts},
    ActionName{"cut_stream", Failure::Action::cut_stream, k_chat},
    ActionName{"error_mid_stream", Failure::Action::error_mid_stream, k_chat},
};

constexpr std::array k_frame_kinds{"short", "bad_length", "wrong_path", "empty_audio"};

[[noreturn]] void fail(const QString& where, const QString& what) {
    throw std::runtime_error(("scenario: " + where + ": " + what).toStdString());
}

// A missing value gives an empty list; null, a single string or a list with a non-string in it
// throws.
QStringList strings(const QJsonValue& value, const QString& where) {
    QStringList out;
    if (value.isUndefined()) {
        return out;
    }
    if (!value.isArray()) {
        fail(where, QStringLiteral("must be a list of strings"));
    }
    for (const QJsonValue& v : value.toArray()) {
        if (!v.isString()) {
            fail(where, QStringLiteral("must be a list of strings"));
        }
        out << v.toString();
    }
    return out;
}

// Declared early because parse_failure() needs it for the redirect location.
QString expand_environment(QString text);

// Builds one Failure from its JSON object. `service` is a single Service bit, and `where` only
// prefixes the error text. Without an action the entry counts as "respond".
Failure parse_failure(const QJsonObject& o, unsigned service, const QString& where) {
    Failure f;
    const QString action = o.value("action").toString(QStringLiteral("respond"));
    bool known = false;
    for (const ActionName& a : k_actions) {
        if (action == QLatin1String(a.name)) {
            // For example "cut_stream" in the tts section: k_chat & k_tts is 1 & 4, which is 0, so
            // it is refused at start instead of being ignored at run time.
            if ((a.services & service) == 0) {
                fail(where, "action " + action + " does not apply to this service");
            }
            f.action = a.action;
            known = true;
        }
    }
    if (!known) {
        fail(where, "unknown action " + action);
    }
    // Outside refuse and redirect a missing status stays 0, meaning none was named. That is
    // accepted for actions such as close_mid_body, but respond fails the range check below.
    f.status = o.value("status").toInt(f.action == Failure::Action::refuse     ? 403
                                       : f.action == Failure::Action::redirect ? 307
                                                                               : 0);
    if (f.action == Failure::Action::respond && (f.status < 100 || f.status > 599)) {
        fail(where, QStringLiteral("respond needs a status between 100 and 599"));
    }
    f.reason = o.value("reason").toString().toLatin1();
    const QJsonObject headers = o.value("headers").toObject();
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        f.headers.emplace_back(it.key().toLatin1(), it.value().toString().toLatin1());
    }
    // An object or array is sent as compact JSON, a string as it stands. A missing body or one of
    // another type leaves the optional unset, whereas "" sets it to an empty body.
    const QJsonValue body = o.value("body");
    if (body.isString()) {
        f.body = body.toString().toUtf8();
    } else if (body.isObject()) {
        f.body = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    } else if (body.isArray()) {
        f.body = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    }
    f.size = o.value("size").toInteger(0);
    if (f.action == Failure::Action::huge_body && f.size <= 0) {
        fail(where, QStringLiteral("huge_body needs a size in bytes"));
    }
    f.chunked = o.value("chunked").toBool(false);
    // Expanded before the check for emptiness, so a location made up only of an unset variable is
    // reported as missing.
    f.location = expand_environment(o.value("location").toString()).toUtf8();
    if (f.action == Failure::Action::redirect && f.location.isEmpty()) {
        fail(where, QStringLiteral("redirect needs a location"));
    }
    if (f.action == Failure::Action::audio_flood) {
        // A missing, zero or negative size becomes 1048576 bytes; 1 to 255 is refused below.
        f.size = f.size > 0 ? f.size : 1 << 20;
        if (f.size < 256) {
            fail(where, QStringLiteral("audio_flood frames need at least 256 bytes"));
        }
    }
    f.after_tokens = o.value("after_tokens").toInt(-1);
    // Assigned only when present, so that the default text in Failure survives; `frame` below
    // works the same way.
    if (o.contains("message")) {
        f.message = o.value("message").toString();
    }
    if (o.contains("frame")) {
        f.frame = o.value("frame").toString().toLatin1();
        bool ok = false;
        for (const char* kind : k_frame_kinds) {
            ok = ok || f.frame == kind;
        }
        if (!ok) {
            fail(where, "unknown frame kind " + QString::fromLatin1(f.frame));
        }
    }
    return f;
}

// Maps request numbers to failures. "request" may be one number or a list: {"request": [1, 3],
// "action": "stall"} plans the same failure for the first and third request. A missing or
// non-numeric request reads as 0 and is refused, and when two entries name the same number the
// later one wins.
Failures parse_failures(const QJsonValue& value, unsigned service, const QString& where) {
    Failures out;
    for (const QJsonValue& v : value.toArray()) {
        const QJsonObject o = v.toObject();
        const QJsonValue request = o.value("request");
        QList<int> numbers;
        if (request.isArray()) {
            for (const QJsonValue& n : request.toArray()) {
                numbers << n.toInt();
            }
        } else {
            numbers << request.toInt();
        }
        const Failure f = parse_failure(o, service, where);
        for (int n : numbers) {
            if (n < 1) {
                fail(where, QStringLiteral("request numbers count from 1"));
            }
            out[n] = f;
        }
    }
    return out;
}

// Replaces $NAME and ${NAME} by the environment's value, or by nothing when it is unset. The name
// runs as far as word characters go, so "$DIR_x" asks for DIR_x and "${DIR}_x" for DIR.
QString expand_environment(QString text) {
    static const QRegularExpression var(QStringLiteral(R"(\$\{(\w+)\}|\$(\w+))"));
    QRegularExpressionMatch m;
    qsizetype from = 0;
    while ((m = var.match(text, from)).hasMatch()) {
        const QString name = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
        const QString value = qEnvironmentVariable(name.toLocal8Bit().constData());
        text.replace(m.capturedStart(), m.capturedLength(), value);
        // Continues behind the inserted text: a value that itself contains a $ is not expanded
        // again, and so cannot keep the loop running for ever.
        from = m.capturedStart() + value.size();
    }
    return text;
}

}  // namespace

// A missing section reads as an empty object and takes the defaults. The audio is loaded in any
// case, so even a scenario for chat alone needs a readable MP3.
Scenario Scenario::from_json(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (!doc.isObject()) {
        fail(QStringLiteral("file"), "not a JSON object: " + error.errorString());
    }
    const QJsonObject root = doc.object();
    Scenario s;

    const QJsonObject chat = root.value("chat").toObject();
    s.chat.replies = strings(chat.value("replies"), QStringLiteral("chat.replies"));
    s.chat.api_key = chat.value("api_key").toString();
    s.chat.key_required = chat.value("key_required").toBool(true);
    // Passes the member's own initial value as the fallback, which keeps the default model in one
    // place, the struct.
    s.chat.model = chat.value("model").toString(s.chat.model);
    s.chat.plain_http = chat.value("plain_http").toBool(false);
    s.chat.echo_key = chat.value("echo_key").toBool(false);
    s.chat.failures = parse_failures(chat.value("failures"), k_chat, QStringLiteral("chat"));
    s.chat.first_token_ms = chat.value("first_token_ms").toInt(0);
    s.chat.tokens_per_s = chat.value("tokens_per_s").toDouble(0);

    const QJsonObject speech = root.value("speech").toObject();
    s.speech.transcripts = strings(speech.value("transcripts"), "speech.transcripts");
    s.speech.failures = parse_failures(speech.value("failures"), k_speech, "speech");
    s.speech.answer_ms = speech.value("answer_ms").toInt(0);

    const QJsonObject tts = root.value("tts").toObject();
    const QJsonValue audio = tts.value("audio");
    if (audio.isArray()) {
        for (const QString& path : strings(audio, QStringLiteral("tts.audio"))) {
            s.tts.audio_paths << expand_environment(path);
        }
    } else {
        s.tts.audio_paths << expand_environment(
            audio.toString(QStringLiteral("${TOVRIN_TEST_AUDIO_DIR}/reply.mp3")));
    }
    // Only an explicit empty list gets here, as any other form adds one path.
    if (s.tts.audio_paths.isEmpty()) {
        fail(QStringLiteral("tts.audio"), QStringLiteral("names no file"));
    }
    s.tts.frames = tts.value("frames").toInt(4);
    s.tts.frame_ms = tts.value("frame_ms").toInt(0);
    s.tts.first_audio_ms = tts.value("first_audio_ms").toInt(0);
    s.tts.speed = tts.value("speed").toDouble(0);
    s.tts.characters_per_s = tts.value("characters_per_s").toDouble(0);
    if (s.tts.frames < 1) {
        fail(QStringLiteral("tts.frames"), QStringLiteral("must be at least 1"));
    }
    s.tts.clock_offset_s = tts.value("clock_offset_s").toInteger(0);
    s.tts.version = tts.value("version").toString();
    s.tts.failures = parse_failures(tts.value("failures"), k_tts, QStringLiteral("tts"));
    // Fills audio in the order of audio_paths, so that an index means the same file in both.
    // Reading now makes a bad path stop the start and not a later synthesis.
    for (const QString& path : s.tts.audio_paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            fail(QStringLiteral("tts.audio"), "cannot read " + path);
        }
        s.tts.audio << file.readAll();
        if (s.tts.audio.back().isEmpty()) {
            fail(QStringLiteral("tts.audio"), path + " is empty");
        }
    }
    return s;
}

// The pointer refers into `failures` and is valid only as long as that map keeps the entry.
const Failure* failure_for(const Failures& failures, int number) {
    const auto it = failures.find(number);
    return it == failures.end() ? nullptr : &it->second;
}

// Goes from frame header to frame header and adds up samples divided by sample rate, without
// decoding. Bytes that are not a usable header, such as a tag in front, are stepped over one at a
// time.
double mp3_seconds(const QByteArray& mp3) {
    // Bit rates (kbit/s) of layer III by MPEG version (1; 2 and 2.5), sample rates by version.
    static constexpr int k_rates_v1[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                           112, 128, 160, 192, 224, 256, 320, 0};
    static constexpr int k_rates_v2[16] = {0,  8,  16, 24,  32,  40,  48,  56,
                                           64, 80, 96, 112, 128, 144, 160, 0};
    static constexpr int k_samples_v1[4] = {44100, 48000, 32000, 0};
    double seconds = 0;
    qsizetype at = 0;
    // Plain char may be signed, and then 0xFF would read as -1 and never match the sync byte.
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(mp3[i]); };
    while (at + 4 <= mp3.size()) {
        // A header starts with eleven set bits, 0xFF and the top three of the next byte; the layer
        // bits under 0x06 must read 01, which stands for layer III. 0xFF 0xFB passes.
        if (byte(at) != 0xFF || (byte(at + 1) & 0xE0) != 0xE0 || (byte(at + 1) & 0x06) != 0x02) {
            ++at;  // not the header of a layer III frame
            continue;
        }
        const int version = (byte(at + 1) >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
        const int rate_index = byte(at + 2) >> 4;
        const int bitrate = (version == 3 ? k_rates_v1[rate_index] : k_rates_v2[rate_index]) * 1000;
        int rate = k_samples_v1[(byte(at + 2) >> 2) & 3];
        // The lower versions use half and a quarter of the MPEG-1 rates: 44100 gives 22050 and
        // 11025.
        rate = version == 3 ? rate : version == 2 ? rate / 2 : rate / 4;
        // Version 1 is reserved, and a 0 from the tables marks an index with no usable rate.
        // Leaving here also keeps the divisions below from dividing by zero.
        if (version == 1 || bitrate == 0 || rate == 0) {
            ++at;
            continue;
        }
        const int samples = version == 3 ? 1152 : 576;
        const int padding = (byte(at + 2) >> 1) & 1;
        // Jumps to the next header. MPEG-1 at 128 kbit/s and 44100 Hz: 1152 / 8 * 128000 / 44100
        // is 417 bytes, 418 with padding, for about 0.026 s of sound. The multiplication must come
        // before the division by the rate, or the integer result loses precision.
        at += samples / 8 * bitrate / rate + padding;
        seconds += double(samples) / rate;
    }
    return seconds;
}

}  // namespace tovrin::fake
