/*
 * Finds this process's sockets by listing /proc/self/fd and sets TCP_NODELAY on the TCP ones whose
 * peer has the given port. It reaches only connections that exist during the call, so a later one
 * needs another call. Failures are silent, and the connection then keeps its delay.
 */
#include "common/low_delay.h"

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdlib>

namespace tovrin {

namespace {

bool is_tcp_to_port(int fd, quint16 port) {
    int protocol = 0;
    socklen_t length = sizeof protocol;
    // Fails for a descriptor that is not a socket, such as an open file.
    if (getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) != 0 ||
        protocol != IPPROTO_TCP) {
        return false;
    }
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) {
        return false;
    }
    switch (peer.ss_family) {
        case AF_INET:
            return ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port) == port;
        case AF_INET6:
            return ntohs(reinterpret_cast<const sockaddr_in6&>(peer).sin6_port) == port;
        default:
            return false;
    }
}

}  // namespace

void disable_nagle_to_port(quint16 port) {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return;
    }
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which hold no number, and the descriptor this listing itself uses.
        if (end == entry->d_name || *end != '\0' || fd == own) {
            continue;
        }
        if (is_tcp_to_port(static_cast<int>(fd), port)) {
            const int on = 1;
            setsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
    }
    closedir(dir);
}

}  // namespace tovrin
