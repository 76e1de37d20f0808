#pragma once

#include "common/console.h"
#include "conversation/flags.h"
#include "conversation/persona.h"
#include "conversation/ports.h"

#include <stop_token>

namespace tovrin {

// The history every conversation starts with: the persona's prompt, then the formatting rule.
History starting_history(Persona p);

// The conversation worker. Worker thread; returns when it finds `stop_flag` set at the top of
// a pass, or when `stop` is requested because a newer conversation superseded this one.
// Each pass listens, then either switches persona or asks the chat service, prints, posts and
// speaks the reply. A failing pass prints its message and the next pass begins. With a
// streaming speaker among the ports (fast mode) every reply is streamed: typed and spoken
// while it arrives, printed when it has ended.
void run_worker(ConversationFlags& flags, Chosen& chosen, Console& console,
                ConversationPorts& ports, std::stop_token stop);

}  // namespace tovrin
