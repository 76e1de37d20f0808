#pragma once

#include <string>

namespace tovrin {

// The music stream replies are played on. One piece at a time.
class MusicPlayer {
public:
    virtual ~MusicPlayer() = default;
    // Worker thread. Loads the file as the current piece, replacing any earlier one. Throws.
    virtual void load(const std::string& path) = 0;
    // Worker thread. Plays the loaded piece once. Throws.
    virtual void play_once() = 0;
    // Any thread.
    virtual bool playing() const = 0;
    // Any thread (the GUI's STOP and go home). Stops the music at once; never fails.
    virtual void halt() = 0;
    // Worker thread. Frees the loaded piece, ending its playback if it still plays.
    virtual void free() = 0;
};

}  // namespace tovrin
