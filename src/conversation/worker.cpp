#include "conversation/worker.h"

#include "conversation/personalities.h"
#include "conversation/switch_commands.h"
#include "conversation/text.h"

#include <exception>
#include <string>
#include <string_view>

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

// Fast mode's pass: the same steps, with the reply streamed. Each piece is typed and handed to
// the voice as it arrives; the reply is printed and kept once the stream has ended, and the
// pass waits until it has been spoken. A stream that breaks off after some text keeps that
// text as the reply (what was typed and heard), then fails with its own line.
struct StreamedPass {
    Chosen& chosen;
    Console& console;
    ConversationPorts& ports;
    History& ch;
    std::stop_token stop;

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
        StreamingSpeaker& voice = *ports.streaming_speaker;
        std::string reply;
        std::exception_ptr broke_off;
        voice.begin();
        try {
            ports.chat->stream_reply(ch, [&](std::string_view piece) {
                if (reply.empty()) {
                    ports.ui->show_text("TovrinAI: " + std::string(piece));
                } else {
                    ports.ui->append_text(std::string(piece));
                }
                reply += piece;
                voice.add(piece);
            });
        } catch (...) {
            broke_off = std::current_exception();
        }
        if (broke_off && (reply.empty() || stop.stop_requested())) {
            voice.finish();  // nothing was said
            std::rethrow_exception(broke_off);
        }
        ch.push_back({"assistant", reply});
        console.line("Kalvex: " + ascii_only(reply));
        if (reply.empty()) {
            ports.ui->show_text("TovrinAI: ");
        }
        try {
            voice.finish();
        } catch (...) {
            if (broke_off) {
                print(broke_off);  // both failures have their line
            }
            throw;
        }
        if (broke_off) {
            std::rethrow_exception(broke_off);
        }
    }

    void print(const std::exception_ptr& failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            console.line(e.what());
        } catch (...) {
            console.line("unexpected failure");
        }
    }
};

}  // namespace

History starting_history(Persona p) {
    return {{"system", std::string(prompt_for(p))}, {"system", std::string(k_formatting_rule)}};
}

void run_worker(ConversationFlags& flags, Chosen& chosen, Console& console,
                ConversationPorts& ports, std::stop_token stop) {
    History ch = starting_history(chosen);
    // Fast mode, chosen once for the conversation by the ports it was given.
    const bool streamed = ports.streaming_speaker != nullptr;
    while (!flags.stop_flag.is_set() && !stop.stop_requested()) {
        try {
            if (streamed) {
                StreamedPass{chosen, console, ports, ch, stop}.run();
            } else {
                Pass{chosen, console, ports, ch}.run();
            }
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
