/*
 * Opens two loopback connections to different listening ports, turns Nagle's algorithm off for one
 * port, and reads TCP_NODELAY back from both client sockets to see that only the one connected to
 * that port changed.
 */
#include "common/low_delay.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

bool nagle_off(const QTcpSocket& socket) {
    int on = 0;
    socklen_t length = sizeof on;
    EXPECT_EQ(getsockopt(static_cast<int>(socket.socketDescriptor()), IPPROTO_TCP, TCP_NODELAY, &on,
                         &length),
              0);
    return on != 0;
}

struct Listener {
    QTcpServer server;
    QTcpSocket client;
    Listener() {
        // Port 0 lets the system pick a free port, so serverPort() is known only after listen().
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        EXPECT_TRUE(client.waitForConnected(5000));
    }
};

TEST(LowDelay, OnlyConnectionsToThePortLoseNagle) {
    Listener target;
    Listener other;
    ASSERT_FALSE(nagle_off(target.client));
    ASSERT_FALSE(nagle_off(other.client));

    tovrin::disable_nagle_to_port(target.server.serverPort());

    EXPECT_TRUE(nagle_off(target.client));
    EXPECT_FALSE(nagle_off(other.client));
}

}  // namespace
