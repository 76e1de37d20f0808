#include "common/settings.h"

namespace tovrin {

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

}  // namespace tovrin
