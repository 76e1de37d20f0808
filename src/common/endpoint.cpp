/*
 * Decides from a URL's host text alone, with no name lookup, whether it means this machine.
 */
#include "common/endpoint.h"

#include <QStringList>

namespace tovrin {

namespace {

// A decimal number from 0 to 255 with no sign, no leading zero and no other notation.
bool is_octet(const QString& part, int& value) {
    // Three digits at most keep the sum below at 999 or less, so it cannot overflow; "010" is
    // refused for its leading zero.
    if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.front() == u'0')) {
        return false;
    }
    value = 0;
    for (const QChar c : part) {
        if (c < u'0' || c > u'9') {
            return false;
        }
        value = value * 10 + (c.unicode() - u'0');
    }
    return value <= 255;
}

}  // namespace

bool is_loopback_host(const QUrl& url) {
    const QString host = url.host(QUrl::FullyEncoded).toLower();
    if (host == QLatin1String("localhost") || host == QLatin1String("::1")) {
        return true;
    }
    // The count must be exact: 127.0.0.1.example splits into five parts and is refused, however
    // its first four read.
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4) {
        return false;
    }
    int first = 0;
    int other = 0;
    return is_octet(parts[0], first) && first == 127 && is_octet(parts[1], other) &&
           is_octet(parts[2], other) && is_octet(parts[3], other);
}

}  // namespace tovrin
