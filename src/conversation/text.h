#pragma once

#include <string>
#include <string_view>

namespace tovrin {

// The text with every non-ASCII character removed. Every byte of a multi-byte UTF-8 sequence
// is at or above 0x80, so whole characters go and no stray byte is left; bytes that are not
// valid UTF-8 go too.
std::string ascii_only(std::string_view text);

}  // namespace tovrin
