#pragma once

#include "voice/music_player.h"
#include "voice/pcm_output.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct _Mix_Music;

namespace tovrin {

// The speech file's bytes, read without blocking on whatever stands at `path`: it is opened
// without waiting (a FIFO or a device planted there fails at once) and must be a regular file,
// not empty, of at most k_max_speech_bytes. Throws std::runtime_error "cannot load the speech
// file: <why>". Any thread; holds no lock.
std::vector<unsigned char> read_speech_file(const std::string& path);

// The SDL2_mixer audio output: the default output device with the mixer's default settings,
// opened once at start-up and kept for the run. Its music stream is the program's one
// MusicPlayer; every call into the mixer is serialised, so a halt from the GUI thread may
// come while the worker polls or frees. The lock is never held across file I/O: load() reads
// the speech file into memory first (read_speech_file) and the mixer plays it from there, so
// halt() waits at most for a call into the mixer.
// In fast mode the same stream plays queued PCM instead (PcmOutput): a hook on the mixer's
// music takes it from a queue guarded by a lock of its own, held only to copy samples.
class AudioOutput final : public MusicPlayer, public PcmOutput {
public:
    // Opens the device: the system's default, or the playback device SDL calls `speaker`.
    // Throws std::runtime_error naming the cause when it cannot be opened (a `speaker` SDL does
    // not know included).
    static std::unique_ptr<AudioOutput> open(const std::string& speaker = {});
    ~AudioOutput() override;
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    void load(const std::string& path) override;
    void play_once() override;
    bool playing() const override;
    void halt() override;
    void free() override;

    PcmFormat begin_stream() override;
    void queue(std::span<const std::int16_t> samples) override;
    Progress progress() const override;
    void end_stream() override;

private:
    struct Stream;

    AudioOutput();
    void free_locked();

    mutable std::mutex m_mutex;
    _Mix_Music* m_music = nullptr;
    std::vector<unsigned char> m_bytes;  // what m_music plays from; kept while it lives
    std::unique_ptr<Stream> m_stream;    // shared with the mixer's thread through its hook
};

}  // namespace tovrin
