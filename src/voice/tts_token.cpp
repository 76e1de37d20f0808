#include "voice/tts_token.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QTime>

#include <array>
#include <charconv>

namespace tovrin {

namespace {

// Seconds from 1601-01-01 (the Windows file-time epoch) to 1970-01-01.
constexpr std::int64_t k_windows_epoch_offset = 11'644'473'600;
constexpr std::int64_t k_window_seconds = 300;
constexpr std::int64_t k_ticks_per_second = 10'000'000;

constexpr std::array<std::string_view, 7> k_days = {"Mon", "Tue", "Wed", "Thu",
                                                    "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 12> k_months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::optional<int> number(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string sec_ms_gec(std::int64_t unix_seconds) {
    std::int64_t t = unix_seconds + k_windows_epoch_offset;
    t -= t % k_window_seconds;
    t *= k_ticks_per_second;
    const QByteArray hashed = QByteArray::number(static_cast<qlonglong>(t)) +
                              QByteArray(k_trusted_client_token.data(),
                                         static_cast<qsizetype>(k_trusted_client_token.size()));
    return QCryptographicHash::hash(hashed, QCryptographicHash::Sha256)
        .toHex()
        .toUpper()
        .toStdString();
}

std::int64_t ClockSkew::service_seconds(std::int64_t local_ms) const {
    const std::int64_t corrected = local_ms + ms();
    // Floor, not truncation: a clock before 1970 must still round down.
    return corrected >= 0 ? corrected / 1000 : -((-corrected + 999) / 1000);
}

ClockSkew& ClockSkew::process() {
    static ClockSkew skew;
    return skew;
}

std::optional<std::int64_t> parse_http_date(std::string_view text) {
    // IMF-fixdate: "Www, DD Mmm YYYY HH:MM:SS GMT", exactly 29 characters.
    if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
        text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
        return std::nullopt;
    }
    bool known_day = false;
    for (const auto day : k_days) {
        known_day = known_day || day == text.substr(0, 3);
    }
    int month = 0;
    for (int i = 0; i < 12; ++i) {
        if (k_months[static_cast<std::size_t>(i)] == text.substr(8, 3)) {
            month = i + 1;
        }
    }
    const auto day = number(text.substr(5, 2));
    const auto year = number(text.substr(12, 4));
    const auto hour = number(text.substr(17, 2));
    const auto minute = number(text.substr(20, 2));
    const auto second = number(text.substr(23, 2));
    if (!known_day || month == 0 || !day || !year || !hour || !minute || !second) {
        return std::nullopt;
    }
    const QDate date(*year, month, *day);
    const QTime time(*hour, *minute, *second);
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    return QDateTime(date, time, Qt::UTC).toSecsSinceEpoch();
}

}  // namespace tovrin
