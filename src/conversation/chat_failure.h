#pragma once

#include <stdexcept>
#include <string>

namespace tovrin {

// A chat request that failed: its console line (what()), and what kind of failure it was, so
// that the window can tell the user what to do about it.
class ChatFailure : public std::runtime_error {
public:
    enum class Kind {
        no_key,        // no API key is set
        key_rejected,  // the service refused the key (HTTP 401)
        rate_limited,  // HTTP 429; retry_after() holds the wait the service gave, if any
        too_long,      // HTTP 413: the conversation no longer fits the service's allowance
        failing,       // anything else: unreachable, time-outs, server errors, bad answers
    };

    ChatFailure(Kind kind, const std::string& line, std::string retry_after = {})
        : std::runtime_error(line), m_kind(kind), m_retry_after(std::move(retry_after)) {}

    Kind kind() const { return m_kind; }
    // The service's own wait in seconds, as it wrote it ("3", "2.961"), or "".
    const std::string& retry_after() const { return m_retry_after; }

private:
    Kind m_kind;
    std::string m_retry_after;
};

}  // namespace tovrin
