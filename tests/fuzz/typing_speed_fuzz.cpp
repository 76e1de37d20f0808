// Anything typed into the typing-speed entry: the delay is always the default or a value of
// at most 100, and a plain number up to 100 stands as typed.
#include "ui/typing_speed.h"

#include <QString>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const int speed = tovrin::speed_from_entry(text);
    if (speed > tovrin::k_max_speed) {
        __builtin_trap();
    }
    // A sign and up to four ASCII digits, nothing else: the number itself.
    const QString t = text.trimmed();
    const qsizetype digits_from = (t.startsWith(u'+') || t.startsWith(u'-')) ? 1 : 0;
    bool plain = t.size() > digits_from && t.size() - digits_from <= 4;
    for (qsizetype i = digits_from; plain && i < t.size(); ++i) {
        plain = t[i] >= u'0' && t[i] <= u'9';
    }
    if (plain) {
        const int value = t.toInt();
        if (value <= tovrin::k_max_speed && speed != value) {
            __builtin_trap();
        }
    }
    return 0;
}
