// Any message the speech service may send, as a binary audio frame and as a text message:
// parsing gives bytes, a path or MalformedFrame, never a crash or another exception.
#include "voice/tts_messages.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray message(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const QByteArray payload = tovrin::audio_payload(message);
        if (payload.size() > message.size()) {
            __builtin_trap();
        }
    } catch (const tovrin::MalformedFrame&) {
    }
    (void)tovrin::text_message_path(message);
    return 0;
}
