#pragma once

#include <QtGlobal>

namespace tovrin {

// Turns Nagle's algorithm off on every TCP connection of this process whose peer listens on
// `port`. QNetworkAccessManager keeps its sockets to itself and leaves Nagle on; it writes a
// request in several pieces, so every piece of a large upload (a phrase's FLAC) after the first
// would sit in the kernel until the server's delayed ACK, some 40 ms.
void disable_nagle_to_port(quint16 port);

}  // namespace tovrin
