// The phrase detector on synthetic audio. Each chunk is described by its loudness; the
// samples are +E/-E with the chunk's index written into the signs of its first samples, so
// the RMS is exactly E and every chunk of the phrase can be told from its neighbours.
#include "voice/phrase_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tovrin {
namespace {

using State = PhraseDetector::State;

std::vector<std::int16_t> make_chunk(int energy, int index, int samples) {
    std::vector<std::int16_t> chunk(static_cast<std::size_t>(samples));
    for (int j = 0; j < samples; ++j) {
        const bool negative = j < 24 ? ((index >> j) & 1) != 0 : (j % 2) != 0;
        chunk[static_cast<std::size_t>(j)] = static_cast<std::int16_t>(negative ? -energy : energy);
    }
    return chunk;
}

// A loudness script: runs of chunks, and a loudness that goes on for ever after them.
class Script {
public:
    Script& then(int count, int energy) {
        m_energies.insert(m_energies.end(), static_cast<std::size_t>(count), energy);
        return *this;
    }
    // Speech-like sound: loud, loud, quiet, over and over.
    Script& speech(int count) {
        for (int i = 0; i < count; ++i) {
            m_energies.push_back(k_speech[i % 3]);
        }
        return *this;
    }
    // A floor that rises by `percent` every chunk.
    Script& rising(int count, int from, double percent) {
        for (int i = 0; i < count; ++i) {
            m_energies.push_back(static_cast<int>(from * std::pow(1.0 + percent / 100.0, i)));
        }
        return *this;
    }
    Script& forever(int energy) {
        m_forever = energy;
        return *this;
    }
    int at(int index) const {
        return index < static_cast<int>(m_energies.size())
                   ? m_energies[static_cast<std::size_t>(index)]
                   : m_forever;
    }

private:
    static constexpr int k_speech[3] = {3000, 2500, 40};
    std::vector<int> m_energies;
    int m_forever = 0;
};

struct Outcome {
    State state;
    int read = 0;  // chunks read after calibration
    std::vector<std::int16_t> phrase;
};

Outcome run(const DetectorSettings& settings, const Script& script) {
    PhraseDetector detector(settings);
    int index = 0;
    while (detector.wants_more() && index < 100'000) {
        detector.feed(make_chunk(script.at(index), index, settings.chunk_samples));
        ++index;
    }
    return {detector.state(), index - detector.counts().calibration, detector.take_phrase()};
}

// The samples of chunks [first, first + count) counted from the end of calibration.
std::vector<std::int16_t> expected_phrase(const DetectorSettings& settings, const Script& script,
                                          int first, int count) {
    const int calibration = chunk_counts(settings).calibration;
    std::vector<std::int16_t> samples;
    for (int i = calibration + first; i < calibration + first + count; ++i) {
        const auto chunk = make_chunk(script.at(i), i, settings.chunk_samples);
        samples.insert(samples.end(), chunk.begin(), chunk.end());
    }
    return samples;
}

DetectorSettings at_rate(int rate) {
    DetectorSettings s;
    s.rate = rate;
    return s;
}

TEST(ChunkEnergy, IsTheTruncatedRootMeanSquare) {
    const std::vector<std::int16_t> chunk = {100, -100, 0, 1};
    EXPECT_EQ(chunk_energy(chunk), 70);
    EXPECT_EQ(chunk_energy({}), 0);
    const std::vector<std::int16_t> loudest(1024, -32768);
    EXPECT_EQ(chunk_energy(loudest), 32768);
}

TEST(ChunkCounts, FollowTheListeningSettingsAtEachRate) {
    struct Row {
        int rate;
        ChunkCounts counts;
    };
    const Row rows[] = {
        {16000,
         {.calibration = 15,
          .wait = 31,
          .pause = 32,
          .min_phrase = 5,
          .kept_silence = 24,
          .phrase_limit = 312}},
        {44100,
         {.calibration = 43,
          .wait = 86,
          .pause = 87,
          .min_phrase = 13,
          .kept_silence = 65,
          .phrase_limit = 861}},
        {48000,
         {.calibration = 46,
          .wait = 93,
          .pause = 94,
          .min_phrase = 15,
          .kept_silence = 71,
          .phrase_limit = 937}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rate);
        const ChunkCounts c = chunk_counts(at_rate(row.rate));
        EXPECT_EQ(c.calibration, row.counts.calibration);
        EXPECT_EQ(c.wait, row.counts.wait);
        EXPECT_EQ(c.pause, row.counts.pause);
        EXPECT_EQ(c.min_phrase, row.counts.min_phrase);
        EXPECT_EQ(c.kept_silence, row.counts.kept_silence);
        EXPECT_EQ(c.phrase_limit, row.counts.phrase_limit);
    }
}

TEST(ChunkCounts, RefuseAPauseShorterThanTheKeptSilence) {
    DetectorSettings s;
    s.pause_threshold_ms = 1000;
    EXPECT_THROW(PhraseDetector{s}, std::invalid_argument);
}

TEST(Calibration, SettlesTowardsTheAmbientLevelInOneSecond) {
    struct Row {
        int rate;
        double threshold;
    };
    for (const Row row : {Row{44100, 172.57}, Row{48000, 173.31}, Row{16000, 174.27}}) {
        SCOPED_TRACE(row.rate);
        PhraseDetector detector(at_rate(row.rate));
        for (int i = 0; i < detector.counts().calibration; ++i) {
            EXPECT_EQ(detector.state(), State::calibrating);
            detector.feed(make_chunk(100, i, 1024));
        }
        EXPECT_EQ(detector.state(), State::waiting);
        EXPECT_NEAR(detector.threshold(), row.threshold, 0.005);
    }
}

TEST(Calibration, OneQuietChunkMovesTheThresholdByOneStep) {
    DetectorSettings s = at_rate(44100);
    s.calibration_ms = 0;
    PhraseDetector detector(s);
    ASSERT_EQ(detector.state(), State::waiting);
    detector.feed(make_chunk(100, 0, 1024));
    EXPECT_NEAR(detector.threshold(), 293.54, 0.005);
}

struct Case {
    std::string name;
    Script script;  // the calibration chunks included
    State state;
    int read;       // chunks read after calibration
    int first = 0;  // the phrase: chunks [first, first + count) after calibration
    int count = 0;
};

void check(const DetectorSettings& settings, const Case& c) {
    SCOPED_TRACE(c.name);
    const Outcome got = run(settings, c.script);
    EXPECT_EQ(got.state, c.state);
    EXPECT_EQ(got.read, c.read);
    if (c.state == State::heard) {
        EXPECT_EQ(got.phrase.size(), static_cast<std::size_t>(c.count * settings.chunk_samples));
        EXPECT_TRUE(got.phrase == expected_phrase(settings, c.script, c.first, c.count));
    } else {
        EXPECT_TRUE(got.phrase.empty());
    }
}

// The reference simulations at 44.1 kHz: 43 calibration chunks of loudness 50 take the
// threshold from 300 to 108.85.
TEST(PhraseDetector, ReferenceSimulationsAt44kHz) {
    const int cal = 43;
    struct Row {
        Case adapting;
        Case frozen;
    };
    const Row rows[] = {
        {{"quiet room", Script().then(cal, 50).forever(50), State::timed_out, 86},
         {"quiet room", Script().then(cal, 50).forever(50), State::timed_out, 86}},
        // A steady tone is absorbed while the threshold follows the phrase; frozen, the tone
        // lasts until the pause.
        {{"steady tone", Script().then(cal, 50).then(9, 50).then(100, 3000).forever(50),
          State::heard, 123, 0, 100},
         {"steady tone", Script().then(cal, 50).then(9, 50).then(100, 3000).forever(50),
          State::heard, 197, 0, 174}},
        {{"short burst", Script().then(cal, 50).then(9, 50).then(5, 3000).forever(50),
          State::timed_out, 102},
         {"short burst", Script().then(cal, 50).then(9, 50).then(5, 3000).forever(50),
          State::timed_out, 102}},
        {{"endless speech", Script().then(cal, 50).then(5, 50).speech(5000), State::heard, 867, 0,
          867},
         {"endless speech", Script().then(cal, 50).then(5, 50).speech(5000), State::heard, 867, 0,
          867}},
    };
    for (const auto& row : rows) {
        DetectorSettings s = at_rate(44100);
        check(s, row.adapting);
        s.adapt_during_phrase = false;
        check(s, row.frozen);
    }
}

// The program's own capture: 16 kHz, chunks of 64 ms. Calibration is 15 chunks; then 31
// chunks of waiting, a pause of 33 quiet chunks, 24 kept on either side, at most 312 chunks
// after the one that began the phrase.
TEST(PhraseDetector, ListeningAt16kHz) {
    const int cal = 15;
    const Case cases[] = {
        {"digital silence times out after 2 s", Script().forever(0), State::timed_out, 31},
        // 8 quiet chunks and the first of the sound lead; 15 more of it, then 24 of the 33
        // quiet chunks that ended the phrase.
        {"sound after 0.5 s keeps its silence on both sides",
         Script().then(cal, 50).then(8, 50).speech(16).forever(50), State::heard, 57, 0, 48},
        {"a long lead keeps only 1.5 s of it",
         Script().then(cal, 50).then(29, 50).speech(16).forever(50), State::heard, 78, 6, 63},
        {"25 s of speech is cut after 20 s",
         Script().then(cal, 50).then(3, 50).speech(391).forever(50), State::heard, 316, 0, 316},
        {"a click shorter than 0.3 s is dropped and the wait is over",
         Script().then(cal, 50).then(8, 50).then(4, 3000).forever(50), State::timed_out, 45},
        {"a burst of 0.3 s is a phrase",
         Script().then(cal, 50).then(8, 50).then(6, 3000).forever(50), State::heard, 47, 0, 38},
        {"a slowly rising floor is followed, not heard",
         Script().then(cal, 100).rising(31, 100, 3.0).forever(50), State::timed_out, 31},
        {"speech during calibration is not heard", Script().speech(cal).forever(50),
         State::timed_out, 31},
        {"a steady sound from the start is the ambient level", Script().forever(3000),
         State::timed_out, 31},
        // Calibration set the threshold near the speech level; its loud chunks still trigger
        // at once and the phrase holds only what came after calibration.
        {"speech that goes on past calibration is heard from there",
         Script().speech(cal).speech(30).forever(50), State::heard, 61, 0, 52},
    };
    for (const auto& c : cases) {
        check(at_rate(16000), c);
    }
}

TEST(PhraseDetector, ShorterChunksGiveTheSameTiming) {
    // 512-sample chunks at 16 kHz: the same durations in twice as many chunks.
    DetectorSettings s = at_rate(16000);
    s.chunk_samples = 512;
    const ChunkCounts c = chunk_counts(s);
    EXPECT_EQ(c.calibration, 31);
    EXPECT_EQ(c.wait, 62);
    check(s, {"silence", Script().forever(0), State::timed_out, 62});
}

}  // namespace
}  // namespace tovrin
