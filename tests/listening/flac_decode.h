#pragma once

#include <QByteArray>

#include <cstdint>
#include <string>
#include <vector>

namespace tovrin::test {

// What libFLAC's own decoder makes of a FLAC file held in memory.
struct DecodedFlac {
    bool ok = false;  // the whole stream decoded without error
    unsigned rate = 0;
    unsigned channels = 0;
    unsigned bits_per_sample = 0;
    std::uint64_t total_samples = 0;  // as STREAMINFO states it
    bool md5_set = false;             // STREAMINFO carries an MD5
    bool md5_matches = false;         // and the decoded audio has that MD5
    std::vector<std::int16_t> samples;
};

DecodedFlac decode_flac(const QByteArray& file);

}  // namespace tovrin::test
