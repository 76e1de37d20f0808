// The chat client's own cost per request: building the body and parsing the reply, and a
// whole request over a warm TLS connection to a zero-latency loopback fake.
//   TOVRIN_TEST_CA_DIR=<dir made by tests/support/make-test-ca.sh> build/bench/chat_bench
#include "chat/chat_client.h"
#include "support/fake_https_server.h"
#include "support/test_ca.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

using namespace tovrin;

// Gives 2 system messages, a user and assistant pair per exchange, and a closing user question: 2
// * exchanges + 3 messages, so 10 exchanges make 23.
History conversation(int exchanges) {
    History h{{"system", std::string(400, 'p')}, {"system", std::string(150, 'r')}};
    for (int i = 0; i < exchanges; ++i) {
        h.push_back({"user", "what is the capital of france, and why is it that one"});
        h.push_back({"assistant", std::string(600, 'a')});
    }
    h.push_back({"user", "and the one of italy"});
    return h;
}

const QByteArray k_reply =
    R"({"id":"chatcmpl-1","object":"chat.completion","created":1765689522,"model":)"
    R"("llama-3.3-70b-versatile","choices":[{"index":0,"message":{"role":"assistant","content":)"
    R"("Rome, obviously, and it has been for a very long time \ud83d\ude0e."},"logprobs":null,)"
    R"("finish_reason":"stop"}],"usage":{"total_tokens":66}})";

// The history is built before the timed loop, so only making the body and reading the reply are
// measured.
void BM_BuildBodyAndParseReply(benchmark::State& state) {
    const History h = conversation(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(chat_request_body(h));
        benchmark::DoNotOptimize(chat_reply_content(k_reply));
    }
}
// Histories of 5, 23 and 103 messages show how the cost grows with the conversation while the
// reply stays the same.
BENCHMARK(BM_BuildBodyAndParseReply)->Arg(1)->Arg(10)->Arg(50);

// The server is declared first, so it is destroyed last and outlives the client that talks to it.
void BM_WarmRequestRoundTrip(benchmark::State& state) {
    test::FakeHttpsServer server(
        [](const test::FakeRequest&) {
            return test::FakeResponse{200, "OK", {{"Content-Type", "application/json"}}, k_reply};
        },
        test::server_tls());
    ChatService service(ChatConfig{"gsk_bench", server.url("/v1/chat/completions"),
                                   test::client_trust(), HttpLimits{}});
    auto client = service.open_session({});
    const History h = conversation(10);
    // Without this request the first timed iteration would also pay for connecting and the TLS
    // handshake.
    client->complete(h);  // warm the connection
    for (auto _ : state) {
        benchmark::DoNotOptimize(client->complete(h));
    }
    // A figure above 1 tells the reader that the requests did not all share the warmed connection.
    state.counters["connections"] = server.connections();
}
// Wall time is used because time spent waiting for the loopback reply would not show as this
// thread's CPU time.
BENCHMARK(BM_WarmRequestRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
