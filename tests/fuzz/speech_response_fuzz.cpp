// Any body the recognition service may send: the transcript parser either gives text or a
// RecognitionError, never a crash or another exception.
#include "voice/speech_recognizer.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        (void)tovrin::recognition_transcript(body);
    } catch (const tovrin::RecognitionError&) {
    }
    return 0;
}
