#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tovrin {

// The WebSocket origin the service expects: the browser's read-aloud extension.
inline constexpr std::string_view k_tts_origin =
    "chrome-extension://jdiccldimpdaibmpdkjnbmckianbfold";

// A time in the style of JavaScript's Date.toString() in UTC, as the browser stamps its
// messages: "Sun Dec 14 2025 05:18:42 GMT+0000 (Coordinated Universal Time)".
std::string js_timestamp(std::int64_t unix_ms);

// The browser's User-Agent for a Sec-MS-GEC-Version such as "1-143.0.3650.75": the same major
// version (143) in the Chrome and Edge parts. nullopt when the version is not of that shape.
std::optional<std::string> tts_user_agent(std::string_view version);

// The first message of a synthesis: the audio format, MP3 at 24 kHz, 48 kbit/s, mono.
QByteArray speech_config_message(std::string_view timestamp);

// The second message: the SSML document, tagged with its request id (32 hex digits).
QByteArray ssml_message(std::string_view request_id, std::string_view timestamp,
                        std::string_view ssml);

// The `Path` header of a text message from the service ("turn.end", ...), or "" when the
// message has none.
QByteArray text_message_path(const QByteArray& message);

// A binary message from the service that breaks the frame rules.
class MalformedFrame : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The MP3 bytes of one binary audio message; empty for the end-of-stream marker (no
// Content-Type, no payload). Throws MalformedFrame (a short frame, a header block longer than
// the frame, a path other than "audio", a wrong content type, audio/mpeg with no bytes).
QByteArray audio_payload(const QByteArray& frame);

}  // namespace tovrin
