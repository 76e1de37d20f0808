#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrin {

// The speech service's public client token, sent with every connection and mixed into the
// Sec-MS-GEC token.
inline constexpr std::string_view k_trusted_client_token = "6A5AA1D4EAFF4E9FB37E23D68491D6F4";

// The Sec-MS-GEC token for the service's clock reading `unix_seconds`: SHA-256 over the Windows
// file time of the enclosing five-minute window followed by the client token, as 64 upper-case
// hex digits. Pure integer arithmetic; the token changes every five minutes.
std::string sec_ms_gec(std::int64_t unix_seconds);

// How far the service's clock is ahead of ours, in milliseconds. The service refuses a token
// made from a clock that is off by more than its window; after such a refusal the client learns
// the service's time and every later token, on any thread, uses the correction.
class ClockSkew {
public:
    std::int64_t ms() const { return m_ms.load(); }
    // The service said it was `service_ms` when our clock read `local_ms`.
    void learn(std::int64_t service_ms, std::int64_t local_ms) {
        m_ms.store(service_ms - local_ms);
    }
    // The service clock as corrected so far, in whole seconds.
    std::int64_t service_seconds(std::int64_t local_ms) const;

    // The correction shared by the whole program.
    static ClockSkew& process();

private:
    std::atomic<std::int64_t> m_ms{0};
};

// An HTTP `Date` header ("Sun, 14 Dec 2025 05:18:42 GMT") as Unix seconds, or nullopt when it
// is not in that form.
std::optional<std::int64_t> parse_http_date(std::string_view text);

}  // namespace tovrin
