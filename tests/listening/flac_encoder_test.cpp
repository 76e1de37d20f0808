// The recording as the recognition service receives it: a complete FLAC file whose
// STREAMINFO says what the upload's content type says.
#include "voice/flac_encoder.h"
#include "listening/flac_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace tovrin {
namespace {

// 2.5 s of a wobbling tone with noise, full scale at the peaks.
std::vector<std::int16_t> speechlike(std::size_t count) {
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 800.0);
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        const double v = 30000.0 * std::sin(2 * std::numbers::pi * 180.0 * t) *
                             std::sin(2 * std::numbers::pi * 3.0 * t) +
                         noise(random);
        samples[i] = static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    return samples;
}

QByteArray as_bytes(const std::vector<std::uint8_t>& file) {
    return {reinterpret_cast<const char*>(file.data()), static_cast<qsizetype>(file.size())};
}

TEST(FlacEncoder, RoundTripsThroughLibFlacsDecoder) {
    // A whole number of 1024-sample chunks, and one that is not.
    for (const std::size_t count : {std::size_t{40'960}, std::size_t{40'001}}) {
        SCOPED_TRACE(count);
        const auto samples = speechlike(count);
        const QByteArray file = as_bytes(encode_flac(samples, 16000));
        ASSERT_TRUE(file.startsWith("fLaC"));
        EXPECT_LT(file.size(), static_cast<qsizetype>(count * 2));  // it did compress

        const test::DecodedFlac decoded = test::decode_flac(file);
        EXPECT_TRUE(decoded.ok);
        EXPECT_EQ(decoded.rate, 16000u);  // as in "audio/x-flac; rate=16000"
        EXPECT_EQ(decoded.channels, 1u);
        EXPECT_EQ(decoded.bits_per_sample, 16u);
        EXPECT_EQ(decoded.total_samples, count);
        EXPECT_TRUE(decoded.md5_set);
        EXPECT_TRUE(decoded.md5_matches);
        EXPECT_TRUE(decoded.samples == samples);
    }
}

TEST(FlacEncoder, KeepsTheCaptureRate) {
    const std::vector<std::int16_t> samples(4410, 1000);
    const auto decoded = test::decode_flac(as_bytes(encode_flac(samples, 44100)));
    EXPECT_EQ(decoded.rate, 44100u);
    EXPECT_TRUE(decoded.samples == samples);
}

}  // namespace
}  // namespace tovrin
