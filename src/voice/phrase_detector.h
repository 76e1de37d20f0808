#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace tovrin {

// How one listening attempt hears: the capture format and the listening settings. Durations
// are whole milliseconds; the detector turns them into chunk counts at the capture rate, so
// every duration is audio time, never wall-clock time.
struct DetectorSettings {
    int rate = 16000;          // samples per second
    int chunk_samples = 1024;  // samples per chunk
    int calibration_ms = 1000;
    int timeout_ms = 2000;             // longest wait for speech; 0 waits for ever
    int pause_threshold_ms = 2000;     // silence that ends a phrase
    int non_speaking_ms = 1500;        // silence kept on either side of the phrase
    int phrase_time_limit_ms = 20000;  // longest phrase; 0 has no limit
    int phrase_threshold_ms = 300;     // shorter bursts (clicks, pops) are discarded
    double start_threshold = 300.0;
    double dynamic_ratio = 1.5;     // the threshold tends towards this multiple of the level
    double dynamic_damping = 0.15;  // weight the old threshold keeps after one second
    // The threshold follows every chunk of a phrase too, loud or quiet, so a steady noise
    // that rises after calibration is absorbed instead of holding the phrase open.
    bool adapt_during_phrase = true;
};

// The settings as chunk counts.
struct ChunkCounts {
    int calibration;   // chunks measured before listening
    int wait;          // chunks read while waiting before the wait times out
    int pause;         // a phrase ends after pause + 1 quiet chunks
    int min_phrase;    // shortest accepted phrase, trailing quiet chunks not counted
    int kept_silence;  // quiet chunks kept before and after the phrase
    int phrase_limit;  // longest phrase, the triggering chunk not counted
};

// Throws std::invalid_argument when the settings cannot be listened with (a rate or chunk
// that is not positive, a pause shorter than the kept silence, a negative duration).
ChunkCounts chunk_counts(const DetectorSettings& settings);

// The loudness of a chunk: the integer part of its root mean square; 0 for an empty chunk.
int chunk_energy(std::span<const std::int16_t> chunk);

// One listening attempt as a pure state machine over captured chunks: ambient-noise
// calibration, the wait for speech, then the phrase until a long enough pause or the phrase
// limit. A speech/silence threshold follows the ambient level as it goes. Knows no device
// and no clock; any thread, one at a time.
class PhraseDetector {
public:
    enum class State {
        calibrating,  // measuring the ambient noise; these chunks are not kept
        waiting,      // for speech to begin
        phrase,       // recording the phrase
        timed_out,    // no speech began in time: nothing was heard
        heard         // a phrase is ready
    };

    explicit PhraseDetector(const DetectorSettings& settings);

    State state() const { return m_state; }
    bool wants_more() const { return m_state != State::timed_out && m_state != State::heard; }
    double threshold() const { return m_threshold; }
    const ChunkCounts& counts() const { return m_counts; }

    // Takes the next captured chunk. Only while wants_more().
    void feed(std::vector<std::int16_t> chunk);

    // The phrase with its kept silence, once heard: the concatenated chunks.
    std::vector<std::int16_t> take_phrase();

private:
    void adapt(int energy);
    void begin_waiting();
    void check_next_read();
    void end_phrase();

    DetectorSettings m_settings;
    ChunkCounts m_counts;
    double m_damping_per_chunk;
    double m_threshold;
    State m_state = State::calibrating;
    int m_calibrated = 0;     // calibration chunks read
    long m_elapsed = 0;       // chunks read since calibration, across discarded bursts
    long m_phrase_start = 0;  // m_elapsed when the phrase began
    int m_pause_count = 0;    // quiet chunks in a row within the phrase
    int m_phrase_count = 0;   // chunks read in the phrase phase
    std::deque<std::vector<std::int16_t>> m_frames;
};

}  // namespace tovrin
