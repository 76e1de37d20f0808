#pragma once

#include <QString>
#include <QUrl>

#include <chrono>
#include <string>

namespace tovrin {

using std::chrono::milliseconds;

// The program's settings, read once at start-up from the environment. Keys and tokens are
// never printed: nothing here has a printing or logging helper on purpose.
struct Settings {
    // Chat completions.
    std::string groq_api_key;                   // GROQ_API_KEY, trimmed; empty when missing
    QUrl chat_url;                              // TOVRINAI_CHAT_URL
    milliseconds chat_connect_timeout{10'000};  // TOVRINAI_CHAT_CONNECT_TIMEOUT_MS
    milliseconds chat_timeout{60'000};          // TOVRINAI_CHAT_TIMEOUT_MS

    // Speech recognition.
    QUrl speech_url;         // TOVRINAI_SPEECH_URL (scheme, host and path; the query is ours)
    std::string speech_key;  // TOVRINAI_SPEECH_KEY
    milliseconds speech_connect_timeout{10'000};  // TOVRINAI_SPEECH_CONNECT_TIMEOUT_MS
    milliseconds speech_timeout{15'000};          // TOVRINAI_SPEECH_TIMEOUT_MS

    // Speech synthesis.
    QUrl tts_url;                              // TOVRINAI_TTS_URL (the query is ours)
    std::string tts_version;                   // TOVRINAI_TTS_VERSION, e.g. 1-143.0.3650.75
    milliseconds tts_connect_timeout{10'000};  // TOVRINAI_TTS_CONNECT_TIMEOUT_MS
    milliseconds tts_timeout{60'000};          // TOVRINAI_TTS_TIMEOUT_MS

    // An extra trusted CA (PEM), added to the system ones. TOVRINAI_CA_FILE.
    QString ca_file;

    // The chat model asked for. TOVRINAI_CHAT_MODEL.
    std::string chat_model = "llama-3.3-70b-versatile";

    // Audio devices by SDL's name; empty: the system's default. TOVRINAI_MICROPHONE,
    // TOVRINAI_SPEAKER.
    std::string microphone;
    std::string speaker;

    // Switches, all off unless asked for. TOVRINAI_STATUS (a status line in the window),
    // TOVRINAI_REMEMBER (the settings screen's choices kept between runs), TOVRINAI_FAST
    // (replies streamed and spoken sentence by sentence).
    bool status = false;
    bool remember = false;
    bool fast = false;

    // The defaults: the real services, no key.
    static Settings defaults();
    // The defaults overridden by whatever the environment sets.
    static Settings from_environment();
};

}  // namespace tovrin
