#pragma once

#include <QString>
#include <QUrl>

#include <chrono>
#include <stdexcept>
#include <string>

namespace tovrin {

using std::chrono::milliseconds;

// The program's settings, built once at start-up from four sources (see settings_loader.h;
// the table of names is setting_table.h). Keys and tokens are never printed: nothing here has a
// printing or logging helper on purpose.
struct Settings {
    // Chat completions.
    std::string groq_api_key;                   // chat_key, GROQ_API_KEY; empty when missing
    QUrl chat_url;                              // chat_url, TOVRINAI_CHAT_URL
    milliseconds chat_connect_timeout{10'000};  // chat_connect_timeout_ms
    milliseconds chat_timeout{60'000};          // chat_timeout_ms

    // Speech recognition.
    QUrl speech_url;         // speech_url (scheme, host and path; the query is ours)
    std::string speech_key;  // speech_key
    milliseconds speech_connect_timeout{10'000};  // speech_connect_timeout_ms
    milliseconds speech_timeout{15'000};          // speech_timeout_ms

    // Speech synthesis.
    QUrl tts_url;                              // tts_url (the query is ours)
    std::string tts_version;                   // tts_version, e.g. 1-143.0.3650.75
    milliseconds tts_connect_timeout{10'000};  // tts_connect_timeout_ms
    milliseconds tts_timeout{60'000};          // tts_timeout_ms

    // An extra trusted CA (PEM), added to the system ones. ca_file.
    QString ca_file;

    // The chat model asked for. chat_model.
    std::string chat_model = "llama-3.3-70b-versatile";

    // Audio devices by SDL's name; empty: the system's default. microphone, speaker.
    std::string microphone;
    std::string speaker;

    // Switches, all off unless asked for: status (a status line in the window), remember (the
    // settings screen's choices kept between runs), fast (replies streamed and spoken sentence
    // by sentence).
    bool status = false;
    bool remember = false;
    bool fast = false;

    // The defaults: the real services, no key.
    static Settings defaults();
    // The defaults overridden by whatever the environment sets, each value checked. Throws
    // SettingsError naming the variable, the setting and what it accepts.
    static Settings from_environment();
};

// A setting that cannot be used. The message names where the value came from (a file and
// line, a variable or an option), the setting, and what the setting accepts; it never holds
// the value of a key.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tovrin
