/*
 * Reduces text to its ASCII bytes for the worker's console line.
 */
#include "conversation/text.h"

namespace tovrin {

std::string ascii_only(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, the byte 0xC3 is -61 and would pass without the cast.
        if (static_cast<unsigned char>(c) < 0x80) {
            out += c;
        }
    }
    return out;
}

}  // namespace tovrin
