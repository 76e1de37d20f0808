#pragma once

// The worker's view of the world. The conversation library knows no widgets, no audio devices
// and no network: voice, ui and chat implement these, and tests use hand-written fakes.

#include <memory>
#include <stop_token>
#include <string>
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

// Callable from any thread: each call is posted to the GUI thread and runs there.
class UiSink {
public:
    virtual ~UiSink() = default;
    virtual void show_text(std::string text) = 0;
    virtual void set_state_label(std::string text, std::string colour) = 0;
};

// What one conversation talks through. Made on the conversation's worker thread, so network
// objects belong to that thread and are reused for the whole conversation.
struct ConversationPorts {
    std::unique_ptr<ChatClient> chat;
    std::unique_ptr<Listener> listener;
    std::unique_ptr<Speaker> speaker;
    std::unique_ptr<UiSink> ui;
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
