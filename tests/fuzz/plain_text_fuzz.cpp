// Any bytes a peer may send into a console or diagnostic line: what is shown is valid UTF-8
// with no control, no bidirectional override or isolate, shown the same way again, and text
// that was already plain comes out unchanged.
#include "common/plain_text.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool unsafe(uint cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

// Whether `text` is valid UTF-8 free of what the terminal would act on, judged by Qt's own
// decoder, not ours.
bool plain(const std::string& text) {
    const QByteArray bytes = QByteArray::fromStdString(text);
    const QString decoded = QString::fromUtf8(bytes);
    if (decoded.toUtf8() != bytes) {
        return false;
    }
    for (const uint cp : decoded.toUcs4()) {
        if (unsafe(cp)) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string given(reinterpret_cast<const char*>(data), size);
    const std::string shown = tovrin::plain_text(given);
    if (!plain(shown) || tovrin::plain_text(shown) != shown) {
        std::abort();
    }
    if (plain(given) && shown != given) {
        std::abort();
    }
    return 0;
}
