#pragma once

// The worker's view of the world. The conversation library knows no widgets, no audio devices
// and no network: voice, ui and chat implement these, and tests use hand-written fakes.

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

struct Message {
    std::string role;  // "system", "user" or "assistant"
    std::string content;
    bool operator==(const Message&) const = default;
};
using History = std::vector<Message>;

// Worker thread. Blocks until the reply is complete; throws std::exception with a message fit
// for the console on any failure.
class ChatClient {
public:
    virtual ~ChatClient() = default;
    virtual std::string complete(const History& history) = 0;

    // Worker thread. The same request, with the reply streamed: `on_piece` gets each piece of
    // text as it arrives, in order, and the call returns when the reply is complete. Throws
    // like complete(), also after some pieces have been handed over (a reply cut short); those
    // pieces stay handed over. A client that cannot stream hands over the whole reply at once.
    virtual void stream_reply(const History& history,
                              const std::function<void(std::string_view piece)>& on_piece) {
        if (const std::string reply = complete(history); !reply.empty()) {
            on_piece(reply);
        }
    }
};

// Worker thread. One listening attempt: the recognised text, or "" when nothing was heard or
// understood. Throws on a missing or failing microphone.
class Listener {
public:
    virtual ~Listener() = default;
    virtual std::string listen() = 0;
};

// Worker thread. Returns when the reply has been spoken, stopped or skipped; throws when
// synthesis or playback fails.
class Speaker {
public:
    virtual ~Speaker() = default;
    virtual void speak(const std::string& reply) = 0;
};

// Worker thread. Speaks a reply while it is still arriving, sentence by sentence: begin()
// as the chat request goes out, add() with each piece of the reply, finish() once it has
// ended (or broken off). One reply at a time.
class StreamingSpeaker {
public:
    virtual ~StreamingSpeaker() = default;
    // A reply is on its way. Skips the whole reply when `stop_flag` is set. Never blocks.
    virtual void begin() = 0;
    // The next piece of the reply. Never waits for the network or the audio.
    virtual void add(std::string_view piece) = 0;
    // No more pieces will come. Returns when what was said has been spoken, stopped or
    // skipped, and the pauses after it have passed; at once when nothing was to be said.
    // Throws the first synthesis or playback failure of the reply, after the pauses.
    virtual void finish() = 0;
};

// What the window's status line (when it is switched on) says TovrinAI is doing, or why it
// is not answering. The ports report these where the state changes; the worker never does.
enum class Status {
    // What it is doing.
    calibrating,  // measuring the room before listening
    listening,    // waiting for the user to speak
    hearing,      // a phrase has started
    recognising,  // the phrase is with the speech-recognition service
    thinking,     // the chat service is answering
    speaking,     // the reply is being spoken
    // Why it is not answering.
    no_microphone,
    speech_unreachable,
    not_understood,
    chat_key,      // no chat key, or the service refused it
    rate_limited,  // detail: the wait the service asked for, in seconds, if it gave one
    too_long,      // the conversation no longer fits the chat service's allowance
    chat_failing,
    voice_failing,
};

struct StatusUpdate {
    Status status;
    std::string detail;
};

// Callable from any thread: each call is posted to the GUI thread and runs there.
class UiSink {
public:
    virtual ~UiSink() = default;
    virtual void show_text(std::string text) = 0;
    // Goes on typing the reply that show_text began: `more` is typed after what it was given,
    // at the typing delay in force, in order. Fast mode types a reply as it arrives this way.
    virtual void append_text(std::string more) = 0;
    virtual void set_state_label(std::string text, std::string colour) = 0;
    // Ignored unless the status line is switched on.
    virtual void set_status(StatusUpdate) {}
};

// What one conversation talks through. Made on the conversation's worker thread, so network
// objects belong to that thread and are reused for the whole conversation.
struct ConversationPorts {
    std::unique_ptr<ChatClient> chat;
    std::unique_ptr<Listener> listener;
    std::unique_ptr<Speaker> speaker;
    std::unique_ptr<UiSink> ui;
    // Fast mode: replies are streamed and spoken while they arrive. Null in classic mode.
    std::unique_ptr<StreamingSpeaker> streaming_speaker{};
};

// Makes the ports of a new conversation. `stop` is the conversation's own token: it is
// requested when a newer START supersedes the conversation, and then the ports stop
// listening at the next chunk, abandon network waits, never speak and post nothing.
class PortFactory {
public:
    virtual ~PortFactory() = default;
    virtual ConversationPorts open(std::stop_token stop) = 0;
};

}  // namespace tovrin
