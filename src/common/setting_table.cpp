/*
 * Checks and stores settings one at a time, steered by a constant table that ties each key to a
 * kind and a member of Settings. A caller looks a row up with find_setting, or walks
 * setting_table, and hands it with the raw value to apply_setting. There store parses the value by
 * the row's kind and writes the member only once the value has passed. A refusal comes back as
 * data, and apply_setting turns it into a SettingsError that names the source, the key and,
 * through accepted, the form the key takes.
 */
#include "common/setting_table.h"

#include "common/endpoint.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <array>
#include <charconv>
#include <cstdio>

namespace tovrin {

namespace {

constexpr long long k_hour_ms = 3'600'000;
// A quoted value longer than this is cut: enough to recognise it, too little to flood.
constexpr qsizetype k_quote_limit = 80;
// More than any bundle of CA certificates a person would add.
constexpr qint64 k_max_ca_file = 4 << 20;

// A row's kind must agree with the type of its member, because store picks the type by kind:
// secret, token and text need a std::string, the URL kinds a QUrl, timeout a milliseconds, boolean
// a bool and ca_file a QString. Only timeout rows give limits, as store and accepted read min and
// max for that kind alone. The array size has to follow the number of rows.
const std::array<SettingRow, 19> k_rows = {{
    {"chat_key", "GROQ_API_KEY", nullptr, SettingKind::secret, &Settings::groq_api_key},
    {"chat_url", "TOVRINAI_CHAT_URL", nullptr, SettingKind::https_url, &Settings::chat_url},
    {"chat_model", "TOVRINAI_CHAT_MODEL", nullptr, SettingKind::text, &Settings::chat_model},
    {"chat_connect_timeout_ms", "TOVRINAI_CHAT_CONNECT_TIMEOUT_MS", nullptr, SettingKind::timeout,
     &Settings::chat_connect_timeout, 1, k_hour_ms},
    {"chat_timeout_ms", "TOVRINAI_CHAT_TIMEOUT_MS", nullptr, SettingKind::timeout,
     &Settings::chat_timeout, 1, k_hour_ms},
    {"speech_url", "TOVRINAI_SPEECH_URL", nullptr, SettingKind::https_url, &Settings::speech_url},
    {"speech_key", "TOVRINAI_SPEECH_KEY", nullptr, SettingKind::secret, &Settings::speech_key},
    {"speech_connect_timeout_ms", "TOVRINAI_SPEECH_CONNECT_TIMEOUT_MS", nullptr,
     SettingKind::timeout, &Settings::speech_connect_timeout, 1, k_hour_ms},
    {"speech_timeout_ms", "TOVRINAI_SPEECH_TIMEOUT_MS", nullptr, SettingKind::timeout,
     &Settings::speech_timeout, 1, k_hour_ms},
    {"tts_url", "TOVRINAI_TTS_URL", nullptr, SettingKind::wss_url, &Settings::tts_url},
    {"tts_version", "TOVRINAI_TTS_VERSION", nullptr, SettingKind::token, &Settings::tts_version},
    {"tts_connect_timeout_ms", "TOVRINAI_TTS_CONNECT_TIMEOUT_MS", nullptr, SettingKind::timeout,
     &Settings::tts_connect_timeout, 1, k_hour_ms},
    {"tts_timeout_ms", "TOVRINAI_TTS_TIMEOUT_MS", nullptr, SettingKind::timeout,
     &Settings::tts_timeout, 1, k_hour_ms},
    {"ca_file", "TOVRINAI_CA_FILE", nullptr, SettingKind::ca_file, &Settings::ca_file},
    {"microphone", "TOVRINAI_MICROPHONE", nullptr, SettingKind::text, &Settings::microphone},
    {"speaker", "TOVRINAI_SPEAKER", nullptr, SettingKind::text, &Settings::speaker},
    {"status", "TOVRINAI_STATUS", &CommandLine::status, SettingKind::boolean, &Settings::status},
    {"remember", "TOVRINAI_REMEMBER", nullptr, SettingKind::boolean, &Settings::remember},
    {"fast", "TOVRINAI_FAST", &CommandLine::fast, SettingKind::boolean, &Settings::fast},
}};

// Characters that would change how a terminal shows the rest of a line.
bool is_control(char32_t c) {
    // In order: the C0 controls, DEL with the C1 controls, the bidirectional embeddings and
    // overrides, and the bidirectional isolates.
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

// Refuses the space too, and every byte of a non-ASCII character: such a byte is negative where
// char is signed and at least 0x80 where it is not, so one of the two tests catches it. An empty
// value passes.
bool printable_ascii(std::string_view value) {
    for (const char c : value) {
        if (c <= 0x20 || c >= 0x7f) {
            return false;
        }
    }
    return true;
}

// Valid UTF-8 with no control characters.
bool plain_text(std::string_view value) {
    // Stateless makes a sequence cut short at the end of the value an error; otherwise the decoder
    // would hold it back for a next call.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The type must be QString: the conversion to it is what runs the decoder, and hasError tells
    // nothing before that.
    const QString text = decode(QByteArrayView(value.data(), static_cast<qsizetype>(value.size())));
    if (decode.hasError()) {
        return false;
    }
    for (const char32_t c : text.toUcs4()) {
        if (is_control(c)) {
            return false;
        }
    }
    return true;
}

// Why `path` cannot serve as the extra CA file, if it cannot. Only looks for a PEM certificate:
// the TLS library is not loaded before the application exists, and start-up parses the file
// for real when it makes the clients' TLS configuration.
std::optional<std::string> ca_file_problem(const QString& path) {
    const std::string name = path.toStdString();
    const QFileInfo info(path);
    // A directory or device gets its own message here. A missing path goes on to open, whose error
    // text then says what is wrong.
    if (info.exists() && !info.isFile()) {
        return "cannot read the CA file " + name + ": not a regular file";
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return "cannot read the CA file " + name + ": " + file.errorString().toStdString();
    }
    // Reads no more than k_max_ca_file bytes (4 MiB), so a huge file cannot fill the memory; a
    // certificate that starts beyond that is not found.
    if (!file.read(k_max_ca_file).contains("-----BEGIN CERTIFICATE-----")) {
        return "the CA file " + name + " holds no PEM certificate";
    }
    return std::nullopt;
}

// Its presence in an optional means the value was refused; `why` only adds a reason, which
// apply_setting puts in brackets.
struct Refusal {
    std::string why;  // empty: the value is simply not of the accepted form
};

// The member of `settings` that the row points to, as a reference to assign through. T has to be
// the type the row holds, or std::get throws.
template <typename T>
T& field(Settings& settings, const SettingRow& row) {
    return settings.*std::get<T Settings::*>(row.field);
}

// Parses and stores `value`; a refusal when it is not accepted.
std::optional<Refusal> store(Settings& settings, const SettingRow& row, std::string_view value,
                             const QDir& base) {
    switch (row.kind) {
        case SettingKind::secret:
        case SettingKind::token:
            if (!printable_ascii(value)) {
                return Refusal{};
            }
            field<std::string>(settings, row) = std::string(value);
            return std::nullopt;
        case SettingKind::text:
            if (!plain_text(value)) {
                return Refusal{};
            }
            field<std::string>(settings, row) = std::string(value);
            return std::nullopt;
        case SettingKind::https_url:
        case SettingKind::wss_url: {
            // Both URL kinds share this branch; `web` only picks the pair of schemes, https and
            // http or wss and ws.
            const bool web = row.kind == SettingKind::https_url;
            const QUrl url(QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())),
                           QUrl::StrictMode);
            const QString scheme = url.scheme().toLower();
            if (!url.isValid() || url.host().isEmpty()) {
                return Refusal{};
            }
            if (scheme == QLatin1String(web ? "https" : "wss")) {
                field<QUrl>(settings, row) = url;
                return std::nullopt;
            }
            if (scheme == QLatin1String(web ? "http" : "ws")) {
                // The unencrypted scheme is accepted only for a loopback host. For another host
                // the refusal carries a reason, as the URL itself is well formed.
                if (!is_loopback_host(url)) {
                    return Refusal{std::string("plain ") + (web ? "http" : "ws") +
                                   " to a host that is not this machine"};
                }
                field<QUrl>(settings, row) = url;
                return std::nullopt;
            }
            return Refusal{};
        }
        case SettingKind::timeout: {
            unsigned long long ms = 0;
            const char* end = value.data() + value.size();
            // from_chars skips no blanks and takes no sign for an unsigned type, so " 5" and "-5"
            // fail at once.
            const auto [stop, error] = std::from_chars(value.data(), end, ms);
            if (error == std::errc::result_out_of_range) {
                return Refusal{"out of range"};
            }
            // The number must reach the end of the value: "500ms" parses as 500 but stops at the
            // 'm' and is refused.
            if (error != std::errc() || stop != end) {
                return Refusal{};
            }
            // Both limits are included: with 1 and 3600000, a value of 0 or 3600001 is refused.
            // The limits must not be negative, or the cast would make them huge.
            if (ms < static_cast<unsigned long long>(row.min) ||
                ms > static_cast<unsigned long long>(row.max)) {
                return Refusal{"out of range"};
            }
            field<milliseconds>(settings, row) = milliseconds(static_cast<long long>(ms));
            return std::nullopt;
        }
        case SettingKind::boolean:
            // The words are compared exactly, so "True" or "ON" is refused.
            for (const char* yes : {"1", "true", "yes", "on"}) {
                if (value == yes) {
                    field<bool>(settings, row) = true;
                    return std::nullopt;
                }
            }
            for (const char* no : {"0", "false", "no", "off"}) {
                if (value == no) {
                    field<bool>(settings, row) = false;
                    return std::nullopt;
                }
            }
            return Refusal{};
        case SettingKind::ca_file: {
            // Made absolute now: the working directory may change before the file is read.
            const QString path = QDir::cleanPath(base.absoluteFilePath(
                QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()))));
            if (std::optional<std::string> why = ca_file_problem(path)) {
                return Refusal{*why};
            }
            field<QString>(settings, row) = path;
            return std::nullopt;
        }
    }
    // Every case above returns, so only a kind without a case gets here, and it is refused rather
    // than silently ignored.
    return Refusal{};
}

}  // namespace

// The span views a constant array that lives as long as the program, so callers may keep it and
// pointers to its rows.
std::span<const SettingRow> setting_table() {
    return k_rows;
}

// The row for exactly this key, upper and lower case being different, or null when there is none.
// The pointer stays valid for the whole run.
const SettingRow* find_setting(std::string_view key) {
    for (const SettingRow& row : k_rows) {
        if (key == row.key) {
            return &row;
        }
    }
    return nullptr;
}

std::string accepted(const SettingRow& row) {
    switch (row.kind) {
        case SettingKind::secret:
        case SettingKind::token:
            return "printable ASCII characters without blanks";
        case SettingKind::text:
            return "UTF-8 text without control characters";
        case SettingKind::https_url:
            return "an https:// URL, or http:// to this machine (localhost, 127.0.0.0/8 or [::1])";
        case SettingKind::wss_url:
            return "a wss:// URL, or ws:// to this machine (localhost, 127.0.0.0/8 or [::1])";
        case SettingKind::timeout:
            // The note about the hour appears only when the limit is k_hour_ms; a row with another
            // limit shows just its numbers.
            return "a whole number of milliseconds from " + std::to_string(row.min) + " to " +
                   std::to_string(row.max) + (row.max == k_hour_ms ? " (1 hour)" : "");
        case SettingKind::boolean:
            return "1, true, yes or on, or 0, false, no or off";
        case SettingKind::ca_file:
            return "a readable PEM file holding at least one CA certificate";
    }
    return {};
}

// Either stores the value or throws SettingsError and leaves `settings` as it was, since store
// assigns only after its checks. `base` matters for the ca_file kind alone, where a relative path
// is resolved against it.
void apply_setting(Settings& settings, const SettingRow& row, std::string_view value,
                   const std::string& source, const QDir& base) {
    const std::optional<Refusal> refusal = store(settings, row, value, base);
    if (!refusal) {
        return;
    }
    std::string message = source + ": " + row.key;
    // A refused secret may still be a real key with a stray character, so its text must not reach
    // the message.
    if (row.kind == SettingKind::secret) {
        message += " (its value is not shown)";
    } else {
        message += " = " + quote_value(value);
    }
    message += " is not accepted";
    if (!refusal->why.empty()) {
        message += " (" + refusal->why + ")";
    }
    message += "; " + std::string(row.key) + " takes " + accepted(row);
    throw SettingsError(message);
}

// The value in double quotes, for use in a message. Bytes that are not valid UTF-8 show as U+FFFD,
// since fromUtf8 replaces them.
std::string quote_value(std::string_view value) {
    const QString text = QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
    std::string out = "\"";
    qsizetype count = 0;
    for (const char32_t c : text.toUcs4()) {
        // Counts characters of the value, not bytes or printed columns: an escape such as \x0A
        // counts as one. The 81st character is replaced by the dots, and the closing quote still
        // follows.
        if (++count > k_quote_limit) {
            out += "...";
            break;
        }
        // Quotes and backslashes get a backslash in front, so that a typed \x0A, shown as \\x0A,
        // cannot be taken for an escaped newline.
        if (is_control(c) || c == U'"' || c == U'\\') {
            if (c == U'"' || c == U'\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else {
                char escape[12];
                std::snprintf(escape, sizeof escape, c < 0x100 ? "\\x%02X" : "\\u%04X",
                              static_cast<unsigned>(c));
                out += escape;
            }
            continue;
        }
        out += QString::fromUcs4(&c, 1).toStdString();
    }
    return out + "\"";
}

}  // namespace tovrin
