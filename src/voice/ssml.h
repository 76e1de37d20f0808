#pragma once

#include "voice/voice_table.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

// The most escaped text the speech service takes in one request; longer replies are split.
inline constexpr std::size_t k_max_chunk_bytes = 4096;

// The text the service may read: control characters other than tab, line feed and carriage
// return become spaces (the service fails on them), then `&`, `<` and `>` are escaped so that
// nothing in a reply can change the document it is placed in.
std::string speakable_text(std::string_view text);

// Splits escaped text into pieces of at most `limit` bytes: at the last line break, else the
// last space, else the longest whole-UTF-8 prefix, never inside an entity such as `&amp;`.
// Each piece is trimmed; blank pieces are dropped, so blank text gives no pieces at all.
std::vector<std::string> split_text(std::string_view escaped,
                                    std::size_t limit = k_max_chunk_bytes);

// The long voice name the browser sends: "en-US-ChristopherNeural" becomes
// "Microsoft Server Speech Text to Speech Voice (en-US, ChristopherNeural)". A name that is not
// of that shape is kept as it is.
std::string long_voice_name(std::string_view name);

// Whether the rate ("+25%") and pitch ("-5Hz") are in the service's signed forms.
bool valid_rate(std::string_view rate);
bool valid_pitch(std::string_view pitch);

// The one-line SSML document that speaks `escaped_chunk` (a piece from split_text) in `voice`.
std::string ssml_document(const Voice& voice, std::string_view escaped_chunk);

}  // namespace tovrin
