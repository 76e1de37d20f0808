#include "common/settings.h"

#include <cstdlib>
#include <string_view>

namespace tovrin {

namespace {

std::string trimmed(std::string_view s) {
    const auto blank = " \t\r\n\v\f";
    const auto first = s.find_first_not_of(blank);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(blank);
    return std::string(s.substr(first, last - first + 1));
}

const char* env(const char* name) {
    const char* value = std::getenv(name);
    return (value != nullptr && *value != '\0') ? value : nullptr;
}

void read_string(const char* name, std::string& out) {
    if (const char* v = env(name)) {
        out = trimmed(v);
    }
}

void read_url(const char* name, QUrl& out) {
    if (const char* v = env(name)) {
        out = QUrl(QString::fromStdString(trimmed(v)));
    }
}

void read_ms(const char* name, milliseconds& out) {
    if (const char* v = env(name)) {
        char* end = nullptr;
        const long long ms = std::strtoll(v, &end, 10);
        if (end != v && *end == '\0' && ms > 0) {
            out = milliseconds(ms);
        }
    }
}

void read_bool(const char* name, bool& out) {
    if (const char* v = env(name)) {
        const std::string value = trimmed(v);
        for (const char* yes : {"1", "true", "yes", "on"}) {
            if (value == yes) {
                out = true;
            }
        }
        for (const char* no : {"0", "false", "no", "off"}) {
            if (value == no) {
                out = false;
            }
        }
    }
}

}  // namespace

Settings Settings::defaults() {
    Settings s;
    s.chat_url = QUrl(QStringLiteral("https://api.groq.com/openai/v1/chat/completions"));
    s.speech_url = QUrl(QStringLiteral("https://www.google.com/speech-api/v2/recognize"));
    s.speech_key = "AIzaSyBOti4mM-6x9WDnZIjIeyEU21OpBXqWBgw";
    s.tts_url = QUrl(QStringLiteral(
        "wss://speech.platform.bing.com/consumer/speech/synthesize/readaloud/edge/v1"));
    s.tts_version = "1-143.0.3650.75";
    return s;
}

Settings Settings::from_environment() {
    Settings s = defaults();
    read_string("GROQ_API_KEY", s.groq_api_key);
    read_url("TOVRINAI_CHAT_URL", s.chat_url);
    read_ms("TOVRINAI_CHAT_CONNECT_TIMEOUT_MS", s.chat_connect_timeout);
    read_ms("TOVRINAI_CHAT_TIMEOUT_MS", s.chat_timeout);
    read_url("TOVRINAI_SPEECH_URL", s.speech_url);
    read_string("TOVRINAI_SPEECH_KEY", s.speech_key);
    read_ms("TOVRINAI_SPEECH_CONNECT_TIMEOUT_MS", s.speech_connect_timeout);
    read_ms("TOVRINAI_SPEECH_TIMEOUT_MS", s.speech_timeout);
    read_url("TOVRINAI_TTS_URL", s.tts_url);
    read_string("TOVRINAI_TTS_VERSION", s.tts_version);
    read_ms("TOVRINAI_TTS_CONNECT_TIMEOUT_MS", s.tts_connect_timeout);
    read_ms("TOVRINAI_TTS_TIMEOUT_MS", s.tts_timeout);
    read_string("TOVRINAI_CHAT_MODEL", s.chat_model);
    read_string("TOVRINAI_MICROPHONE", s.microphone);
    read_string("TOVRINAI_SPEAKER", s.speaker);
    read_bool("TOVRINAI_STATUS", s.status);
    read_bool("TOVRINAI_REMEMBER", s.remember);
    read_bool("TOVRINAI_FAST", s.fast);
    if (const char* v = env("TOVRINAI_CA_FILE")) {
        s.ca_file = QString::fromLocal8Bit(v);
    }
    return s;
}

}  // namespace tovrin
