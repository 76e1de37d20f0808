// The HTTP client against loopback peers, friendly and hostile: one connection kept, no
// redirect followed, plain http only to this machine, a stop obeyed at once, every answer
// bounded in time and size whatever the peer sends, and the extra CA added to the system's.
#include "common/http_client.h"
#include "support/fake_https_server.h"
#include "support/test_ca.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpsServer;
using test::FakeRequest;
using test::FakeResponse;
using K = TransportError::Kind;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Under a sanitizer the hostile-peer test gives its watchdog 12 s instead of 3 s and skips the
// time and memory bounds, as instrumentation inflates both.
constexpr bool k_sanitized = true;
#else
constexpr bool k_sanitized = false;
#endif

// Writing 5 to clear_refs makes Linux lower VmHWM to the current resident size, so the next
// peak_rss_kib() covers what happened since this call. The temporary stream is flushed and closed
// at the end of the statement, before the caller goes on.
void reset_peak_rss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Walks the status file word by word until the VmHWM label; the number after it is in KiB. Returns
// -1 when no such label is found.
long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmHWM:") {
            status >> value;
            return value;
        }
    }
    return -1;
}

FakeResponse ok(QByteArray body, QList<QPair<QByteArray, QByteArray>> headers = {}) {
    return FakeResponse{200, "OK", std::move(headers), std::move(body)};
}

// Sets the URL alone; tests that need another method, headers or a body fill them in on the
// returned request.
HttpRequest get(const QUrl& url) {
    HttpRequest request;
    request.url = url;
    return request;
}

// Holds either a response, or a kind with its message, never both. A test can therefore compare
// kind directly: after a success it is empty and equals no K value.
struct Outcome {
    std::optional<HttpResponse> response;
    std::optional<K> kind;
    std::string message;
};

// Turns a TransportError into a value so that tests can compare its kind and text. Other
// exceptions, such as one thrown by a sink, pass through.
Outcome send(HttpSession& session, const HttpRequest& request, const HttpLimits& limits,
             std::stop_token stop = {}, const BodySink& sink = {}) {
    Outcome out;
    try {
        out.response = session.send(request, limits, std::move(stop), sink);
    } catch (const TransportError& e) {
        out.kind = e.kind();
        out.message = e.what();
    }
    return out;
}

TEST(HttpClient, KeepsItsConnectionAndReadsTheHead) {
    FakeHttpsServer server(
        [](const FakeRequest& r) {
            if (r.method == "HEAD") {
                return FakeResponse{
                    204, "No Content", {{"Date", "Sun, 14 Dec 2025 05:18:42 GMT"}}, {}};
            }
            return ok("{\"echo\":\"" + r.body + "\"}", {{"X-Request-Id", "req_1"}});
        },
        test::server_tls());
    HttpSession session(test::client_trust());
    HttpRequest post = get(server.url("/v1/chat?key=k"));
    post.method = "POST";
    post.headers = {{"Content-Type", "application/json"}, {"User-Agent", "TovrinAI/1.1"}};
    post.body = QByteArray(200'000, 'x');  // large enough to be written in many pieces

    const HttpResponse first = session.send(post, HttpLimits{}, {});
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.reason, "OK");
    // The server wrote X-Request-Id, so this also checks that header lookup ignores case.
    EXPECT_EQ(first.header("x-request-id"), "req_1");
    // The 11 are the characters of {"echo":""} that the server wraps around the 200,000 bytes it
    // received.
    EXPECT_EQ(first.body.size(), 200'000 + 11);
    HttpRequest head = get(server.url("/probe"));
    head.method = "HEAD";
    const HttpResponse second = session.send(head, HttpLimits{}, {});
    EXPECT_EQ(second.status, 204);
    EXPECT_EQ(second.header("Date"), "Sun, 14 Dec 2025 05:18:42 GMT");

    const auto requests = server.requests();
    // ASSERT rather than EXPECT, because the lines below index both entries.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/v1/chat?key=k");
    EXPECT_EQ(requests[0].body, post.body);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // Nothing is asked to be compressed (no body is ever inflated) and no upload waits for a
    // 100 Continue.
    EXPECT_TRUE(requests[0].header("Accept-Encoding").isEmpty());
    EXPECT_TRUE(requests[0].header("Expect").isEmpty());
    EXPECT_EQ(requests[1].method, "HEAD");
    // One session, one connection.
    EXPECT_EQ(server.connections(), 1);
}

TEST(HttpClient, ARedirectComesBackAsAnAnswerAndNothingGoesWhereItPoints) {
    // This peer shows a certificate the session trusts, so a followed redirect would get through
    // and be counted instead of failing in TLS. It is built before the other server, whose answer
    // needs its URL.
    FakeHttpsServer elsewhere([](const FakeRequest&) { return ok("stolen"); }, test::server_tls());
    const QByteArray location = elsewhere.url("/collect").toEncoded();
    FakeHttpsServer server(
        [&](const FakeRequest&) {
            return FakeResponse{307, "Temporary Redirect", {{"Location", location}}, ""};
        },
        test::server_tls());
    HttpSession session(test::client_trust());
    HttpRequest post = get(server.url("/v1"));
    post.method = "POST";
    post.headers = {{"Authorization", "Bearer gsk_secret"}};
    post.body = "the history";

    const HttpResponse response = session.send(post, HttpLimits{}, {});
    EXPECT_EQ(response.status, 307);
    EXPECT_EQ(redirect_host(response, post.url), "127.0.0.1");
    // No connection at all: counting requests alone would miss a client that connected and then
    // stopped.
    EXPECT_EQ(elsewhere.connections(), 0);
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(HttpClient, PlainHttpGoesToThisMachineOnly) {
    FakeHttpsServer plain([](const FakeRequest&) { return ok("local"); }, FakeHttpsServer::Plain{});
    HttpSession session;
    const auto port = QString::number(plain.port());
    EXPECT_EQ(session.send(get(plain.url("/v1")), HttpLimits{}, {}).body, "local");

    // ::ffff:127.0.0.1 reaches the server above, but is not literally this machine: refused
    // before anything is looked up or sent.
    for (const QString& url : {"http://[::ffff:127.0.0.1]:" + port + "/v1",
                               "http://example.com:" + port, "ftp://127.0.0.1:" + port + "/v1"}) {
        SCOPED_TRACE(url.toStdString());
        const Outcome refused = send(session, get(QUrl(url)), HttpLimits{});
        EXPECT_EQ(refused.kind, K::refused) << refused.message;
    }
    // Still the one connection and one request of the allowed exchange above, so the refused URLs
    // never reached this server.
    EXPECT_EQ(plain.connections(), 1);
    EXPECT_EQ(plain.requests().size(), 1u);
}

TEST(HttpClient, AStopAbandonsTheTransferAtOnce) {
    FakeHttpsServer server(
        [](const FakeRequest&) {
            return FakeResponse{200, "OK", {}, {}, FakeResponse::Action::stall};
        },
        test::server_tls());
    HttpSession session(test::client_trust());
    std::stop_source stop;
    // Waits until the server has recorded the request, so the stop arrives in the middle of the
    // transfer and not before it starts.
    std::thread gui([&] {
        while (server.requests().empty()) {
            std::this_thread::sleep_for(2ms);
        }
        stop.request_stop();
    });
    QElapsedTimer clock;
    clock.start();
    const Outcome out =
        send(session, get(server.url("/v1")), HttpLimits{10s, 30s, 1 << 20}, stop.get_token());
    // A std::thread must be joined before it is destroyed, and joining ahead of the checks keeps
    // that true whatever they find.
    gui.join();
    EXPECT_EQ(out.kind, K::abandoned);
    EXPECT_LT(clock.elapsed(), 5000);  // against a 30 s time-out; the wake-up is immediate
}

// ---- hostile peers --------------------------------------------------------------------------

const QByteArray k_chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

FakeResponse slowly(FakeResponse r, std::chrono::milliseconds interval) {
    r.interval = interval;
    return r;
}

// One peer and the exact failure it must cause. With sink set the body is streamed to a BodySink;
// the default lets most rows leave it out.
struct Hostile {
    const char* name;
    FakeResponse answer;
    K kind;
    std::string message;
    bool sink = false;
};

// GoogleTest prints the parameter through this operator when a case fails, giving the name instead
// of a dump of the object's bytes.
std::ostream& operator<<(std::ostream& os, const Hostile& h) {
    return os << h.name;
}

class HostilePeer : public ::testing::TestWithParam<Hostile> {};

// Whatever the peer sends, the exchange ends within its bound with one clear failure, and
// the client's memory grows by far less than the peer sent.
TEST_P(HostilePeer, IsBoundedInTimeAndMemory) {
    const Hostile& h = GetParam();
    FakeHttpsServer server([&](const FakeRequest&) { return h.answer; }, test::server_tls());
    HttpSession session(test::client_trust());
    // The second value bounds the exchange and shows up as "timed out after 1.5 s"; the third caps
    // the body at 1,048,576 bytes, the 1024 KiB of k_body_too_large.
    const HttpLimits limits{2s, 1500ms, 1 << 20};
    std::string streamed;
    int pieces = 0;
    // Counts every piece but keeps little of the text, so the test's own copy does not distort the
    // memory measurement. A piece is added only below 4096 bytes and cut to 4096, so streamed
    // never exceeds 4095 + 4096 = 8191 bytes.
    const BodySink sink = [&](std::string_view piece) {
        ++pieces;
        if (streamed.size() < 4096) {
            streamed.append(piece.substr(0, 4096));
        }
    };

    // Has to be read before the reset, which overwrites the old peak.
    const long rss_before = peak_rss_kib();
    reset_peak_rss();
    QElapsedTimer clock;
    clock.start();
    // Watchdog: twice the exchange's bound (the sanitizers slow every call).
    std::stop_source watchdog;
    // The predicate is always false, so the wait ends on the time limit or on guard's own stop
    // request. At the limit it stops a hanging exchange, which then fails the kind check instead
    // of blocking the run. After a normal end the late stop finds no transfer to abandon. The
    // watchdog source is declared first so that it outlives this thread.
    std::jthread guard([&](std::stop_token done) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait_for(lock, done, k_sanitized ? 12s : 3s, [] { return false; });
        watchdog.request_stop();
    });
    const Outcome out = send(session, get(server.url("/v1")), limits, watchdog.get_token(),
                             h.sink ? sink : BodySink{});
    // Taken before the guard is joined, so that waking and ending that thread does not count.
    const auto elapsed = clock.elapsed();
    guard.request_stop();
    guard.join();

    EXPECT_EQ(out.kind, h.kind) << out.message;
    EXPECT_EQ(out.message, h.message);
    if (!k_sanitized) {
        // The 1500 ms bound of the exchange plus one second of slack.
        EXPECT_LT(elapsed, 1500 + 1000);
        // Taking the smaller value keeps the growth from going negative: 50,000 KiB before and
        // 52,000 after gives 2,000, while 48,000 after gives 0. The limit is 16 MiB.
        EXPECT_LT(peak_rss_kib() - std::min(rss_before, peak_rss_kib()), 16 * 1024);
    }
    if (h.sink) {
        EXPECT_GT(pieces, 1);  // the stream came through as it arrived
    }
}

const std::string k_head_too_large = "the response head is larger than 64 KiB";
const std::string k_body_too_large = "the response is larger than 1024 KiB";

// Rows differ in which bound catches them. Endless status lines, headers and interim answers hit
// the head cap. Chunk extensions are neither head nor body, so time ends them. A chunk size of
// 10000 is hexadecimal, 65,536 bytes: sixteen chunks fill the 1 MiB cap exactly and the next one
// passes it. The trickle brings one byte per 20 ms, about 75 in 1.5 s, so it runs out of time long
// before size. Row names become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Peers, HostilePeer,
    ::testing::Values(
        Hostile{"EndlessHeaderLine",
                test::endless("HTTP/1.1 200 OK\r\nX-Endless: ", QByteArray(16 * 1024, 'a')),
                K::too_large, k_head_too_large},
        Hostile{"EndlessHeaderLines",
                test::endless("HTTP/1.1 200 OK\r\n", "X-Filler: " + QByteArray(1000, 'b') + "\r\n"),
                K::too_large, k_head_too_large},
        Hostile{"EndlessStatusLine", test::endless("HTTP/1.1 200 ", QByteArray(16 * 1024, 'c')),
                K::too_large, k_head_too_large},
        Hostile{"EndlessInterimAnswers",
                test::endless("", "HTTP/1.1 100 Continue\r\nX-Filler: ddd\r\n\r\n"), K::too_large,
                k_head_too_large},
        Hostile{"EndlessChunkSizeDigits", test::endless(k_chunked_head, QByteArray(16 * 1024, '0')),
                K::other,
                "the response is malformed (Too long hexadecimal number in chunked-encoding)"},
        Hostile{"EndlessChunkExtension",
                test::endless(k_chunked_head + "1;", QByteArray(16 * 1024, 'e')), K::timeout,
                "timed out after 1.5 s"},
        Hostile{"FiftyMegabytesAnnounced",
                test::endless("HTTP/1.1 200 OK\r\nContent-Length: 52428800\r\n\r\n",
                              QByteArray(0x10000, 'f')),
                K::too_large, k_body_too_large},
        Hostile{"EndlessChunks",
                test::endless(k_chunked_head, "10000\r\n" + QByteArray(0x10000, 'g') + "\r\n"),
                K::too_large, k_body_too_large},
        Hostile{"EndlessChunksToTheSink",
                test::endless(k_chunked_head, "10000\r\n" + QByteArray(0x10000, 'h') + "\r\n"),
                K::too_large, k_body_too_large, true},
        Hostile{"ATrickleToTheSink", slowly(test::endless(k_chunked_head, "1\r\ni\r\n"), 20ms),
                K::timeout, "timed out after 1.5 s", true}),
    [](const ::testing::TestParamInfo<Hostile>& p) { return std::string(p.param.name); });

TEST(HttpClient, ABodySinkGetsA2xxBodyPieceByPieceAndAnythingElseStaysInTheAnswer) {
    // Four chunks of seven bytes, the length of "data: x", closed by the zero-size chunk in tail.
    // The 30 ms interval keeps the chunks apart, so the sink is expected to be called once for
    // each.
    FakeResponse events = slowly(test::endless(k_chunked_head, "7\r\ndata: x\r\n"), 30ms);
    events.repeat = 4;
    events.tail = "0\r\n\r\n";
    // The handler reads this by reference, so it is changed only between exchanges, with no
    // request under way.
    bool refuse = false;
    FakeHttpsServer server(
        [&](const FakeRequest&) {
            return refuse ? FakeResponse{429, "Too Many Requests", {}, "{\"error\":{}}"} : events;
        },
        test::server_tls());
    HttpSession session(test::client_trust());
    std::vector<std::string> pieces;
    const BodySink sink = [&](std::string_view piece) { pieces.emplace_back(piece); };

    const HttpResponse streamed = session.send(get(server.url("/v1")), HttpLimits{}, {}, sink);
    EXPECT_EQ(streamed.status, 200);
    EXPECT_TRUE(streamed.body.isEmpty());
    EXPECT_EQ(pieces, std::vector<std::string>(4, "data: x"));

    refuse = true;
    pieces.clear();
    const HttpResponse refused = session.send(get(server.url("/v1")), HttpLimits{}, {}, sink);
    EXPECT_EQ(refused.status, 429);
    // A refusal's body must stay in the response even though a sink was given, so that the caller
    // can read the error.
    EXPECT_EQ(refused.body, "{\"error\":{}}");
    EXPECT_TRUE(pieces.empty());

    // What the sink throws ends the transfer and comes out of send().
    refuse = false;
    const BodySink fussy = [](std::string_view) { throw std::runtime_error("not an event"); };
    // The inner catch checks the text, then rethrows so that EXPECT_THROW can check the type. The
    // text shows that the sink's own exception came out and not some transport failure.
    EXPECT_THROW(
        {
            try {
                session.send(get(server.url("/v1")), HttpLimits{}, {}, fussy);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "not an event");
                throw;
            }
        },
        std::runtime_error);
}

// ---- trust ----------------------------------------------------------------------------------

// Runs a command and returns its exit code. fork() and exec() rather than QProcess: Qt 6.4
// starts a child in a way ThreadSanitizer does not see, and it then refuses every later thread.
int run(std::vector<std::string> command) {
    // The pointers lead into the strings of command, which is taken by value so that they are
    // writable, and which must not change before the exec.
    std::vector<char*> argv;
    for (std::string& word : command) {
        argv.push_back(word.data());
    }
    // execvp finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    // The argument array is complete before the fork, so the child has nothing left to allocate.
    // If the exec fails the child leaves with 127 through _exit, which skips the parent's exit
    // handlers and buffered output.
    const pid_t child = ::fork();
    if (child == 0) {
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // A failed fork, a failed wait and a child ended by a signal all give -1, which no exit code
    // can equal.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

TEST(HttpClient, TheExtraCaIsAddedToTheSystemsNeverInstead) {
    // Two servers: one signed by a CA the (stand-in) system store trusts, one by the CA the
    // extra file names.
    FakeHttpsServer system_signed([](const FakeRequest&) { return ok("a"); }, test::server_tls());
    FakeHttpsServer extra_signed([](const FakeRequest&) { return ok("b"); },
                                 test::server_tls(/*trusted=*/false));
    const QString test_ca = test::test_ca_file();
    const QString extra_ca = test::test_ca_dir() + "/untrusted-ca.pem";
    QTemporaryDir system_dir;
    ASSERT_TRUE(QFile::copy(test_ca, system_dir.filePath("system-ca.pem")));
    // OpenSSL looks up certificates in a directory by names made from a hash of the subject;
    // rehash creates those links, and without them system-ca.pem would not be found.
    ASSERT_EQ(run({"openssl", "rehash", system_dir.path().toStdString()}), 0);
    const std::string bundle = test_ca.toStdString();
    const std::string directory = system_dir.path().toStdString();

    // Opens a new session for each call, so no connection kept from an earlier trust setting can
    // answer.
    const auto reaches = [&](const HttpTrust& trust, const FakeHttpsServer& server) {
        HttpSession session(trust);
        const Outcome out = send(session, get(server.url("/")), HttpLimits{2s, 5s, 1 << 20});
        // Only a TLS failure counts as "not trusted". A time-out or a refused connection fails the
        // test here instead of passing for an expected false.
        EXPECT_TRUE(out.response || out.kind == K::tls) << out.message;
        return out.response.has_value();
    };
    struct Row {
        const char* what;
        HttpTrust trust;
        bool system_signed;
        bool extra_signed;
    };
    const Row rows[] = {
        {"system bundle and extra CA", HttpTrust::with_system(bundle, "", extra_ca), true, true},
        {"system directory and extra CA", HttpTrust::with_system("", directory, extra_ca), true,
         true},
        {"system bundle alone", HttpTrust::with_system(bundle, "", {}), true, false},
        {"system directory alone", HttpTrust::with_system("", directory, {}), true, false},
        {"the real system store", HttpTrust(), false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(reaches(row.trust, system_signed), row.system_signed);
        EXPECT_EQ(reaches(row.trust, extra_signed), row.extra_signed);
    }

    HttpSession untrusting(HttpTrust::with_system(bundle, "", {}));
    const Outcome refused = send(untrusting, get(extra_signed.url("/")), HttpLimits{});
    EXPECT_EQ(refused.message, "TLS failure: unable to get local issuer certificate");
    // A CA file that cannot be used must fail when the trust is built, before any connection:
    // first a missing file, then one that exists but holds a key.
    EXPECT_THROW(HttpTrust::system_and(test::test_ca_dir() + "/missing.pem"), std::runtime_error);
    EXPECT_THROW(HttpTrust::system_and(test::test_ca_dir() + "/server.key"), std::runtime_error);
}

// ---- what is parsed by hand -------------------------------------------------------------------

TEST(HttpHead, StatusAndHeaderLines) {
    EXPECT_EQ(parse_status_line("HTTP/1.1 429 Too Many Requests\r\n")->status, 429);
    EXPECT_EQ(parse_status_line("HTTP/1.1 429 Too Many Requests\r\n")->reason, "Too Many Requests");
    EXPECT_EQ(parse_status_line("HTTP/1.1 200\r\n")->reason, "");
    EXPECT_EQ(parse_status_line("HTTP/2 204 \r\n")->status, 204);
    // The code must have exactly three digits and be at least 100, and the line must begin with
    // HTTP/.
    for (const char* bad : {"HTTP/1.1 20 OK", "HTTP/1.1 2000 OK", "HTTP/1.1 099 x", "HTTP/1.1",
                            "ICY 200 OK", "X-Header: HTTP/1.1 200 OK", ""}) {
        EXPECT_FALSE(parse_status_line(bad)) << bad;
    }
    const auto h = parse_header_line("Retry-After:   7 \r\n");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->first, "Retry-After");
    EXPECT_EQ(h->second, "7");
    // An empty value is valid and differs from a line that does not parse, which yields no result
    // at all.
    EXPECT_EQ(parse_header_line("Empty:\r\n")->second, "");
    // In order: an empty name, a missing colon, a space inside the name, and a line starting with
    // a tab.
    for (const char* bad : {": value", "no colon", "Bad Name: x", "\tFolded: x"}) {
        EXPECT_FALSE(parse_header_line(bad)) << bad;
    }
}

TEST(HttpHead, TheHostARedirectPointsTo) {
    const QUrl from(QStringLiteral("https://api.example/openai/v1/chat?key=secret"));
    const auto to = [&](const QByteArray& location) {
        HttpResponse r;
        r.status = 307;
        r.headers = {{"Location", location}};
        return redirect_host(r, from);
    };
    EXPECT_EQ(to("https://evil.example/steal"), "evil.example");
    // Without a scheme the location takes that of the request; the host comes back in lower case
    // and without its port.
    EXPECT_EQ(to("//Evil.Example:8443/x"), "evil.example");
    // A path alone resolves against the request's URL, so the host stays the same.
    EXPECT_EQ(to("/elsewhere"), "api.example");
    // The bytes c3 bc are ü in UTF-8, and the host is returned in its ASCII form. The c is written
    // as \x63 because a plain c would be read as one more digit of the escape before it.
    EXPECT_EQ(to("https://b\xc3\xbc\x63her.example/"), "xn--bcher-kva.example");
    EXPECT_EQ(to("http://[::1]:9/"), "::1");
    EXPECT_EQ(to(""), "");
    EXPECT_EQ(redirect_host(HttpResponse{}, from), "");
}

}  // namespace
}  // namespace tovrin
