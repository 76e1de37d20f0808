/*
 * Cuts a byte stream into lines and gathers their fields into events. feed() walks the bytes and
 * calls end_line() at each line end, which stores a field or, on a blank line, dispatches the
 * event. Everything unfinished stays in the members, so the next call resumes where the last piece
 * stopped.
 */
#include "chat/event_stream.h"

namespace tovrin {

namespace {

constexpr std::string_view k_bom = "\xEF\xBB\xBF";

}  // namespace

std::vector<ServerEvent> EventStreamReader::feed(std::string_view bytes) {
    std::vector<ServerEvent> out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (!m_started) {
            if (c == k_bom[m_bom_seen]) {
                m_started = ++m_bom_seen == k_bom.size();
                continue;
            }
            // Not a mark after all: what looked like its start is content.
            m_started = true;
            m_line.append(k_bom.substr(0, m_bom_seen));
        }
        // Without this the "\n" of a "\r\n" would count as a second, blank line and dispatch the
        // event after its first field.
        if (c == '\n' && m_after_cr) {
            m_after_cr = false;
            continue;
        }
        m_after_cr = c == '\r';
        if (c == '\n' || c == '\r') {
            end_line(out);
            continue;
        }
        m_line += c;
        if (m_line.size() + m_data.size() > k_max_event_bytes) {
            throw EventTooLarge("an event larger than " + std::to_string(k_max_event_bytes / 1024) +
                                " KiB");
        }
    }
    return out;
}

bool EventStreamReader::mid_event() const {
    return !m_line.empty() || m_has_data || !m_type.empty();
}

void EventStreamReader::end_line(std::vector<ServerEvent>& out) {
    if (m_line.empty()) {
        if (m_has_data) {
            // Each data line appended a "\n", so there is one to remove: lines "a" and "b" are
            // held as "a\nb\n" and leave as "a\nb".
            m_data.pop_back();  // the "\n" after the last data line
            out.push_back({std::move(m_type), std::move(m_data)});
        }
        // A name with no data dispatches nothing and must not carry over to the next event.
        m_type.clear();
        m_data.clear();
        m_has_data = false;
        return;
    }
    if (m_line.front() != ':') {
        const std::size_t colon = m_line.find(':');
        const std::string_view line = m_line;
        // With no colon, the whole line is the field name and its value is empty.
        const std::string_view field = line.substr(0, colon);
        std::string_view value =
            colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
        if (value.starts_with(' ')) {
            value.remove_prefix(1);
        }
        if (field == "data") {
            m_data.append(value);
            m_data += '\n';
            m_has_data = true;
        } else if (field == "event") {
            m_type.assign(value);
        }
    }
    m_line.clear();
}

}  // namespace tovrin
