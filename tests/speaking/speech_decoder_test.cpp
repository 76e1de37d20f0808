// The speech decoder on the test reply (MP3, 24 kHz mono, as the voice sends it): however the
// bytes arrive, the same samples come out, as long as the reply itself, in the device's format.
#include "voice/speech_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tovrin {
namespace {

// Decodes one MP3 file through SpeechDecoder in pieces of several sizes and compares the samples,
// then checks input with junk in front and input that is all junk. decode() slices the loaded
// bytes, feeds them in order to a new decoder and adds what finish() returns.
// TOVRIN_TEST_AUDIO_DIR must name the folder of the audio file before the tests run.
std::vector<unsigned char> read_file(const std::string& name) {
    std::ifstream in(std::string(std::getenv("TOVRIN_TEST_AUDIO_DIR")) + "/" + name,
                     std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// `piece` must be above zero, or the loop would never advance. The last slice is whatever remains.
std::vector<std::int16_t> decode(const std::vector<unsigned char>& mp3, std::size_t piece,
                                 PcmFormat device) {
    SpeechDecoder decoder(device);
    std::vector<std::int16_t> out;
    for (std::size_t at = 0; at < mp3.size(); at += piece) {
        const std::size_t n = std::min(piece, mp3.size() - at);
        const auto some = decoder.feed({mp3.data() + at, n});
        out.insert(out.end(), some.begin(), some.end());
    }
    const auto rest = decoder.finish();
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

TEST(SpeechDecoder, TheSameSamplesHoweverTheBytesArrive) {
    const auto mp3 = read_file("reply.mp3");
    ASSERT_GT(mp3.size(), 1000u);
    // 48 kbit/s at 24 kHz: frames of 144 bytes, each 576 samples (24 ms).
    ASSERT_EQ(mp3.size() % 144, 0u);
    const double seconds = double(mp3.size() / 144) * 0.024;
    for (const PcmFormat device : {PcmFormat{44100, 2}, PcmFormat{48000, 1}, PcmFormat{24000, 1}}) {
        SCOPED_TRACE(std::to_string(device.rate) + " Hz, " + std::to_string(device.channels));
        const auto whole = decode(mp3, mp3.size(), device);
        // Samples are interleaved, so 88200 of them at 44100 Hz stereo make one second.
        const double decoded = double(whole.size()) / device.channels / device.rate;
        EXPECT_NEAR(decoded, seconds, 0.002);
        // 144 matches the frame length, while 7 does not divide it, so those cuts fall at shifting
        // places within the frames.
        for (const std::size_t piece : {1u, 7u, 144u, 1000u}) {
            SCOPED_TRACE(piece);
            EXPECT_EQ(decode(mp3, piece, device), whole);
        }
    }
}

TEST(SpeechDecoder, SkipsBytesThatAreNoMp3) {
    const auto mp3 = read_file("reply.mp3");
    std::vector<unsigned char> dirty(300 + mp3.size(), 0x55);
    std::copy(mp3.begin(), mp3.end(), dirty.begin() + 300);
    const PcmFormat device{44100, 2};
    const auto clean = decode(mp3, mp3.size(), device);
    // Pieces of 100 bytes make the first three feeds pure filler.
    const auto skipped = decode(dirty, 100, device);
    // Allows 4608 samples, or 2304 per channel, about 52 ms at 44100 Hz.
    EXPECT_NEAR(double(skipped.size()), double(clean.size()), 2.0 * 1152 * 2);

    SpeechDecoder nothing(device);
    const std::vector<unsigned char> text(5000, 'x');
    EXPECT_TRUE(nothing.feed(text).empty());
    EXPECT_TRUE(nothing.finish().empty());
}

}  // namespace
}  // namespace tovrin
