#pragma once

#include <QUrl>

namespace tovrin {

// Whether the URL's host is literally this machine: `localhost`, an IPv4 address in
// 127.0.0.0/8 written as four decimal numbers, or `[::1]`. Only such hosts may be spoken to
// in plain http or ws (a local model server); names that merely resolve to this machine do not
// count, since what they resolve to is not ours to know.
bool is_loopback_host(const QUrl& url);

}  // namespace tovrin
