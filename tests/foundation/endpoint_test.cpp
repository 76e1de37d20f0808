/*
 * Feeds is_loopback_host a table of URLs, each parsed by QUrl first, so the verdict falls on the
 * host as QUrl normalises it; look-alike names, neighbouring addresses and a missing host must all
 * give false.
 */
#include "common/endpoint.h"

#include <gtest/gtest.h>

namespace {

TEST(Endpoint, OnlyHostsThatAreLiterallyThisMachineCountAsLoopback) {
    const struct {
        const char* url;
        bool loopback;
    } cases[] = {
        {"http://localhost:8080/v1/chat/completions", true},
        {"http://LOCALHOST/x", true},
        {"http://127.0.0.1:11434/v1", true},
        {"ws://127.255.3.9/tts", true},
        {"http://[::1]:8080/", true},
        {"https://api.example.com/", false},
        {"http://localhost.example.com/", false},
        {"http://128.0.0.1/", false},
        {"http://10.0.0.1/", false},
        {"http://127.0.0.1.example.com/", false},
        // URLs reach the clients as QUrl writes them, and it writes these as 127.0.0.1.
        {"http://127.1/", true},
        {"http://0x7f.0.0.1/", true},
        {"http://[::ffff:127.0.0.1]/", false},
        {"http:///no-host", false},
    };
    for (const auto& c : cases) {
        // The streamed URL names the failing row, and EXPECT lets the later rows run.
        EXPECT_EQ(tovrin::is_loopback_host(QUrl(QString::fromLatin1(c.url))), c.loopback) << c.url;
    }
}

}  // namespace
