#pragma once

#include <atomic>

namespace tovrin {

// A flag that both threads may set, clear and test at any moment.
class Flag {
public:
    void set() { m_value.store(true); }
    void clear() { m_value.store(false); }
    bool is_set() const { return m_value.load(); }

private:
    std::atomic<bool> m_value{false};
};

// The three conversation flags shared by the GUI thread and the worker, for the whole run.
struct ConversationFlags {
    Flag started;    // a conversation was started and not stopped
    Flag speaking;   // a reply is being spoken; listening returns "" at once while set
    Flag stop_flag;  // the conversation is to end at the top of its next pass
};

}  // namespace tovrin
