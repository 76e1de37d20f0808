#pragma once

#include <SDL.h>

namespace tovrin {

// SDL keeps per-thread state (its error text, which many calls set even on success) for every
// thread that calls it, and frees it only for threads SDL made itself. Conversation workers
// come and go, so each frees its own as it ends: call this on a worker before calling SDL.
inline void release_sdl_state_at_thread_end() {
    struct SdlThreadState {
        ~SdlThreadState() { SDL_TLSCleanup(); }
    };
    thread_local SdlThreadState state;
    (void)state;
}

}  // namespace tovrin
