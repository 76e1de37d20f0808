#include "conversation/worker.h"

#include "conversation/personalities.h"
#include "conversation/switch_commands.h"
#include "conversation/text.h"

#include <exception>

namespace tovrin {

namespace {

struct Pass {
    Chosen& chosen;
    Console& console;
    ConversationPorts& ports;
    History& ch;

    void run() {
        const std::string text = ports.listener->listen();
        if (text.empty()) {
            return;
        }
        if (const SwitchGroup* group = match_switch(text)) {
            chosen = group->persona;
            ch = {{"system", std::string(prompt_for(group->persona))}};
            ports.ui->set_state_label(std::string(group->label), std::string(group->colour));
            return;
        }
        ch.push_back({"user", text});
        const std::string reply = ports.chat->complete(ch);
        ch.push_back({"assistant", reply});
        console.line("Kalvex: " + ascii_only(reply));
        ports.ui->show_text("TovrinAI: " + reply);
        ports.speaker->speak(reply);
    }
};

}  // namespace

History starting_history(Persona p) {
    return {{"system", std::string(prompt_for(p))}, {"system", std::string(k_formatting_rule)}};
}

void run_worker(ConversationFlags& flags, Chosen& chosen, Console& console,
                ConversationPorts& ports, std::stop_token stop) {
    History ch = starting_history(chosen);
    while (!flags.stop_flag.is_set() && !stop.stop_requested()) {
        try {
            Pass{chosen, console, ports, ch}.run();
        } catch (const std::exception& e) {
            // A superseded conversation leaves quietly: its failure is only its abandonment.
            if (!stop.stop_requested()) {
                console.line(e.what());
            }
        } catch (...) {
            if (!stop.stop_requested()) {
                console.line("unexpected failure");
            }
        }
    }
}

}  // namespace tovrin
