#include "voice/phrase_detector.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace tovrin {

namespace {

constexpr int k_unlimited = std::numeric_limits<int>::max();

// Whole chunks that fit in `ms`: a limit of `ms` lets this many chunks be read.
int chunks_within(long long ms, const DetectorSettings& s) {
    return static_cast<int>(ms * s.rate / (1000LL * s.chunk_samples));
}

// Chunks needed to cover `ms`, rounding up.
int chunks_covering(long long ms, const DetectorSettings& s) {
    const long long per = 1000LL * s.chunk_samples;
    return static_cast<int>((ms * s.rate + per - 1) / per);
}

}  // namespace

ChunkCounts chunk_counts(const DetectorSettings& s) {
    if (s.rate <= 0 || s.chunk_samples <= 0) {
        throw std::invalid_argument("the capture rate and chunk size must be positive");
    }
    if (s.calibration_ms < 0 || s.timeout_ms < 0 || s.phrase_time_limit_ms < 0 ||
        s.phrase_threshold_ms < 0 || s.non_speaking_ms < 0 ||
        s.pause_threshold_ms < s.non_speaking_ms) {
        // Trimming the trailing silence must never reach into the phrase.
        throw std::invalid_argument(
            "the pause that ends a phrase must be at least the silence kept around it");
    }
    return ChunkCounts{
        .calibration = chunks_within(s.calibration_ms, s),
        .wait = s.timeout_ms == 0 ? k_unlimited : chunks_within(s.timeout_ms, s),
        .pause = chunks_covering(s.pause_threshold_ms, s),
        .min_phrase = chunks_covering(s.phrase_threshold_ms, s),
        .kept_silence = chunks_covering(s.non_speaking_ms, s),
        .phrase_limit =
            s.phrase_time_limit_ms == 0 ? k_unlimited : chunks_within(s.phrase_time_limit_ms, s),
    };
}

int chunk_energy(std::span<const std::int16_t> chunk) {
    if (chunk.empty()) {
        return 0;
    }
    double sum = 0.0;
    for (const std::int16_t s : chunk) {
        sum += static_cast<double>(s) * s;
    }
    return static_cast<int>(std::sqrt(sum / static_cast<double>(chunk.size())));
}

PhraseDetector::PhraseDetector(const DetectorSettings& settings)
    : m_settings(settings),
      m_counts(chunk_counts(settings)),
      // Raising the damping to the chunk's duration makes the speed of adaptation per second
      // independent of the chunk size.
      m_damping_per_chunk(std::pow(settings.dynamic_damping,
                                   static_cast<double>(settings.chunk_samples) / settings.rate)),
      m_threshold(settings.start_threshold) {
    if (m_counts.calibration == 0) {
        begin_waiting();
    }
}

void PhraseDetector::adapt(int energy) {
    const double target = energy * m_settings.dynamic_ratio;
    m_threshold = m_threshold * m_damping_per_chunk + target * (1.0 - m_damping_per_chunk);
}

void PhraseDetector::feed(std::vector<std::int16_t> chunk) {
    if (!wants_more()) {
        throw std::logic_error("the phrase detector is done with this attempt");
    }
    const int energy = chunk_energy(chunk);
    switch (m_state) {
        case State::calibrating:
            adapt(energy);
            if (++m_calibrated >= m_counts.calibration) {
                begin_waiting();
            }
            return;
        case State::waiting:
            ++m_elapsed;
            m_frames.push_back(std::move(chunk));
            if (static_cast<int>(m_frames.size()) > m_counts.kept_silence) {
                m_frames.pop_front();
            }
            if (energy > m_threshold) {
                m_state = State::phrase;
                m_phrase_start = m_elapsed;
                m_pause_count = 0;
                m_phrase_count = 0;
            } else {
                // Only quiet chunks teach the wait what the room sounds like.
                adapt(energy);
            }
            check_next_read();
            return;
        case State::phrase:
            ++m_elapsed;
            m_frames.push_back(std::move(chunk));
            ++m_phrase_count;
            m_pause_count = energy > m_threshold ? 0 : m_pause_count + 1;
            if (m_pause_count > m_counts.pause) {
                end_phrase();
                return;
            }
            if (m_settings.adapt_during_phrase) {
                adapt(energy);
            }
            check_next_read();
            return;
        case State::timed_out:
        case State::heard:
            return;
    }
}

void PhraseDetector::begin_waiting() {
    m_state = State::waiting;
    m_frames.clear();
    check_next_read();
}

// The limits are checked before a chunk is read, as elapsed audio time.
void PhraseDetector::check_next_read() {
    if (m_state == State::waiting && m_counts.wait != k_unlimited &&
        m_elapsed + 1 > m_counts.wait) {
        m_state = State::timed_out;
        m_frames.clear();
    } else if (m_state == State::phrase && m_counts.phrase_limit != k_unlimited &&
               m_elapsed - m_phrase_start + 1 > m_counts.phrase_limit) {
        ++m_elapsed;  // the limit counts as the time of the chunk that was not read
        end_phrase();
    }
}

void PhraseDetector::end_phrase() {
    m_phrase_count -= m_pause_count;
    if (m_phrase_count < m_counts.min_phrase) {
        // A click or a pop. Audio time goes on, so a discarded burst shortens the wait left.
        begin_waiting();
        return;
    }
    for (int extra = m_pause_count - m_counts.kept_silence; extra > 0; --extra) {
        m_frames.pop_back();
    }
    m_state = State::heard;
}

std::vector<std::int16_t> PhraseDetector::take_phrase() {
    std::vector<std::int16_t> samples;
    if (m_state != State::heard) {
        return samples;
    }
    std::size_t total = 0;
    for (const auto& f : m_frames) {
        total += f.size();
    }
    samples.reserve(total);
    for (const auto& f : m_frames) {
        samples.insert(samples.end(), f.begin(), f.end());
    }
    m_frames.clear();
    return samples;
}

}  // namespace tovrin
