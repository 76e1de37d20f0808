#pragma once

// Server-sent events (text/event-stream) as a pure function of the bytes that arrive: no
// network, no clock. The chat service streams its replies this way.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

// One dispatched event: its `event:` name ("" when the stream named none) and its data, the
// `data:` lines joined by "\n".
struct ServerEvent {
    std::string type;
    std::string data;
    bool operator==(const ServerEvent&) const = default;
};

// An event far larger than any chat chunk: a broken or hostile peer.
class EventTooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads an event stream fed in pieces split anywhere (inside a line, inside a "\r\n", inside
// a UTF-8 sequence): lines end with "\r\n", "\n" or "\r"; a blank line dispatches the event;
// lines starting with ":" are comments; `id:` and `retry:` are ignored; one space after the
// colon is dropped; a leading byte-order mark is skipped. Any thread, one at a time.
class EventStreamReader {
public:
    // The most one event (its pending line and data together) may hold.
    static constexpr std::size_t k_max_event_bytes = 1 << 20;

    // The events completed by `bytes`, in order. Throws EventTooLarge when an event grows
    // past k_max_event_bytes; the reader is of no further use then.
    std::vector<ServerEvent> feed(std::string_view bytes);

    // Whether part of an event has been read and not dispatched: a stream that ends now was
    // cut inside an event.
    bool mid_event() const;

private:
    void end_line(std::vector<ServerEvent>& out);

    std::string m_line;
    std::string m_type;
    std::string m_data;
    bool m_has_data = false;
    bool m_after_cr = false;     // the last byte ended a line with "\r": a "\n" next belongs to it
    bool m_started = false;      // past the optional byte-order mark
    std::size_t m_bom_seen = 0;  // bytes of the mark matched so far
};

}  // namespace tovrin
