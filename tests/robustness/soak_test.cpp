// A soak of the whole program: many exchanges (1000, or TOVRIN_SOAK_EXCHANGES) against the
// fake services with faults of every service and of the microphone mixed in at random (fixed
// seed), persona switches, and the conversation restarted now and then. The console and every
// chat request's history are exactly what the plan says, and the process holds as much memory,
// as many open files and as many threads after the last exchange as after the 50th.
#include "conversation/personalities.h"
#include "robustness/rig.h"
#include "support/wait_until.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>

namespace tovrin {

// Readable histories in failure messages.
void PrintTo(const Message& m, std::ostream* os) {
    *os << m.role << ": " << m.content;
}

namespace {

using namespace std::chrono_literals;
using test::Attempt;

// How much the process may have grown from the 50th exchange to the last: resident memory, and
// what is allocated, beyond the console lines the test itself keeps (two short lines an
// exchange, at most 160 bytes).
constexpr long k_rss_margin_kib = 2 * 1024;
constexpr long k_heap_margin_kib = 128;
constexpr long k_kept_lines_bytes_per_exchange = 160;
constexpr int k_fd_margin = 0;
constexpr int k_thread_margin = 0;

// At least 2: the process is measured after the first half (at most 50) and after the last.
int exchanges() {
    const char* n = std::getenv("TOVRIN_SOAK_EXCHANGES");
    return n != nullptr && std::atoi(n) > 0 ? std::max(2, std::atoi(n)) : 1000;
}

// A fault planned for one request, and the console line it gives ("" for none).
struct Planned {
    const char* failure;  // the failure's JSON, without "request"
    std::string line;
};

const std::vector<Planned> k_speech_faults{
    {R"("status":500)", ""},
    {R"("status":429,"headers":{"retry-after":"7"})", ""},
    {R"("status":403)", ""},
    {R"("status":200,"body":"<html>Bad Gateway</html>")", ""},
    {R"("action":"close_mid_body")", ""},
    {R"("action":"huge_body","size":2097152)", ""},
};

const std::vector<Planned> k_chat_faults{
    {R"("status":401)", "chat request failed: HTTP 401: Invalid API Key"},
    {R"("status":413)",
     "chat request failed: HTTP 413: Request too large for model `llama-3.3-70b-versatile` in "
     "organization `org_fake` service tier `on_demand` on tokens per minute (TPM): Limit 12000, "
     "Requested 14137, please reduce your message size and try again."},
    {R"("status":429,"headers":{"retry-after":"7"})",
     "chat request failed: HTTP 429: Rate limit reached for model `llama-3.3-70b-versatile` in "
     "organization `org_fake` service tier `on_demand` on tokens per minute (TPM): Limit 12000, "
     "Used 11390, Requested 4351. Please try again in 1s. (retry after 7 s)"},
    {R"("status":500)", "chat request failed: HTTP 500: Internal Server Error"},
    {R"("status":503)", "chat request failed: HTTP 503: Service Unavailable"},
    {R"("status":200,"body":"{\"choices\": [")", "chat request failed: malformed response"},
    {R"("action":"close_mid_body")",
     "chat request failed: the server closed the connection mid-response"},
    {R"("action":"huge_body","size":2097152)",
     "chat request failed: the response is larger than 1024 KiB"},
};

const std::string k_malformed = "speech synthesis failed: malformed audio from the service: ";
const std::string k_closed =
    "speech synthesis failed: the service closed the connection before the speech was complete";
const std::vector<Planned> k_tts_faults{
    {R"("status":429)", "speech synthesis failed: the service refused the connection (HTTP 429)"},
    {R"("status":500)", "speech synthesis failed: the service refused the connection (HTTP 500)"},
    {R"("action":"no_audio")", "speech synthesis failed: no audio received"},
    {R"("action":"malformed_frame","frame":"short")",
     k_malformed + "an audio frame shorter than its length field"},
    {R"("action":"malformed_frame","frame":"bad_length")",
     k_malformed + "an audio frame whose header runs past its end"},
    {R"("action":"malformed_frame","frame":"wrong_path")",
     k_malformed + "a binary frame that is not audio"},
    {R"("action":"malformed_frame","frame":"empty_audio")", k_malformed + "an empty audio frame"},
    {R"("action":"close_mid_stream")", k_closed},
    {R"("action":"abort_mid_stream")", k_closed},
};
const std::string k_refused_twice =
    "speech synthesis failed: the service refused the connection twice (HTTP 403), even on its "
    "own clock; the TOVRINAI_TTS_VERSION setting may be out of date";

const std::vector<Planned> k_microphone_faults{
    {"no_device", "cannot open the microphone: no capture device"},
    {"fails", "the microphone stopped working"},
};

enum class Kind {
    answered,
    unheard,
    speech_fails,
    chat_fails,
    tts_fails,
    tts_refused_once,
    tts_refused_twice,
    switch_back,
    microphone_fails,
};

// The microphone's attempts that are no exchange: the conversation is ended there (back home
// while the worker listens) and started again once its worker has left.
enum class Pause { none, restart };

// The whole run, planned in advance: what each service does with each request, what the
// microphone does in each attempt, and what the console and the chat service must see.
struct Plan {
    QJsonObject scenario;
    std::vector<Attempt> attempts;  // by attempt, from 1 (index 0 unused)
    std::vector<Pause> pauses;      // by attempt: why it holds
    std::vector<std::string> lines;
    std::vector<History> chat_requests;
};

Plan make_plan(int n, const std::set<int>& restarts) {
    std::mt19937 random(20251214);
    std::discrete_distribution<int> pick({72, 4, 5, 7, 5, 2, 1, 2, 2});
    const auto any = [&](std::size_t size) {
        return static_cast<std::size_t>(
            std::uniform_int_distribution<std::size_t>(0, size - 1)(random));
    };

    Plan plan;
    plan.attempts.push_back(Attempt::hold);
    plan.pauses.push_back(Pause::none);
    plan.lines = {"RUNNING UPDATED CODE", "started: False thread alive: None"};
    QJsonArray transcripts;
    QJsonArray replies;
    QJsonArray speech_failures;
    QJsonArray chat_failures;
    QJsonArray tts_failures;
    int speech_requests = 0;
    int chat_requests = 0;
    int tts_requests = 0;
    const auto fail = [](QJsonArray& list, int request, const char* failure) {
        list.append(QJsonDocument::fromJson(QByteArray("{\"request\":") +
                                            QByteArray::number(request) + "," + failure + "}")
                        .object());
    };
    const std::string prompt(prompt_for(Persona::normal));
    History history{{"system", prompt}, {"system", std::string(k_formatting_rule)}};

    for (int e = 1; e <= n; ++e) {
        // The exchanges before a restart are answered, so that the process is in the same
        // state at each.
        const Kind kind = restarts.count(e) > 0 ? Kind::answered : static_cast<Kind>(pick(random));
        const std::string question = "question " + std::to_string(e);
        const std::string answer = "answer " + std::to_string(e);

        if (kind == Kind::microphone_fails) {
            const Planned& f = k_microphone_faults[any(k_microphone_faults.size())];
            plan.attempts.push_back(f.failure == std::string("no_device") ? Attempt::no_device
                                                                          : Attempt::fails);
            plan.pauses.push_back(Pause::none);
            plan.lines.push_back(f.line);
            continue;
        }
        plan.attempts.push_back(Attempt::phrase);
        plan.pauses.push_back(Pause::none);
        ++speech_requests;
        if (kind == Kind::speech_fails) {
            fail(speech_failures, speech_requests,
                 k_speech_faults[any(k_speech_faults.size())].failure);
            continue;
        }
        if (kind == Kind::unheard) {
            transcripts.append("");
            continue;
        }
        if (kind == Kind::switch_back) {
            transcripts.append("go back to normal");
            plan.lines.push_back("YOU: go back to normal");
            history = {{"system", prompt}};
            continue;
        }
        transcripts.append(QString::fromStdString(question));
        plan.lines.push_back("YOU: " + question);
        history.push_back({"user", question});
        plan.chat_requests.push_back(history);
        ++chat_requests;
        if (kind == Kind::chat_fails) {
            const Planned& f = k_chat_faults[any(k_chat_faults.size())];
            fail(chat_failures, chat_requests, f.failure);
            plan.lines.push_back(f.line);
            continue;
        }
        replies.append(QString::fromStdString(answer));
        history.push_back({"assistant", answer});
        plan.lines.push_back("Kalvex: " + answer);
        ++tts_requests;
        if (kind == Kind::tts_fails) {
            const Planned& f = k_tts_faults[any(k_tts_faults.size())];
            fail(tts_failures, tts_requests, f.failure);
            plan.lines.push_back(f.line);
        } else if (kind == Kind::tts_refused_once) {
            fail(tts_failures, tts_requests++, R"("action":"refuse")");
        } else if (kind == Kind::tts_refused_twice) {
            fail(tts_failures, tts_requests++, R"("action":"refuse")");
            fail(tts_failures, tts_requests, R"("action":"refuse")");
            plan.lines.push_back(k_refused_twice);
        }

        if (restarts.count(e) > 0) {
            plan.attempts.push_back(Attempt::hold);
            plan.pauses.push_back(Pause::restart);
            plan.lines.push_back("started: False thread alive: False");
            history = {{"system", prompt}, {"system", std::string(k_formatting_rule)}};
        }
    }
    plan.scenario = test::base_scenario();
    const auto set = [&](const char* service, const char* key, const QJsonArray& value) {
        QJsonObject part = plan.scenario.value(QLatin1String(service)).toObject();
        part.insert(QLatin1String(key), value);
        plan.scenario.insert(QLatin1String(service), part);
    };
    set("speech", "transcripts", transcripts);
    set("speech", "failures", speech_failures);
    set("chat", "replies", replies);
    set("chat", "failures", chat_failures);
    set("tts", "failures", tts_failures);
    return plan;
}

History history_of(const QJsonObject& chat_entry) {
    History h;
    for (const QJsonValue& m : chat_entry["body"]["messages"].toArray()) {
        h.push_back({m["role"].toString().toStdString(), m["content"].toString().toStdString()});
    }
    return h;
}

std::string first_difference(const std::vector<std::string>& got,
                             const std::vector<std::string>& want) {
    for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
        const std::string g = i < got.size() ? got[i] : "(none)";
        const std::string w = i < want.size() ? want[i] : "(none)";
        if (g != w) {
            return "line " + std::to_string(i + 1) + ": got \"" + g + "\", expected \"" + w + "\"";
        }
    }
    return "";
}

std::string describe(const test::ProcessState& s) {
    return std::to_string(s.rss_kib) + " KiB resident, " + std::to_string(s.heap_kib) +
           " KiB allocated, " + std::to_string(s.fds) + " open files, " +
           std::to_string(s.threads) + " threads";
}

TEST(Soak, ManyExchangesWithFaultsKeepTheirHistoryAndTheirSize) {
    const int n = exchanges();
    // Restarts after the 50th exchange, the last, and a few between; the process is measured
    // at each, while no conversation runs.
    const int first_measure = std::min(50, n / 2);
    std::set<int> restarts{first_measure, n};
    for (int at = 100; at < n; at += 100) {
        restarts.insert(at);
    }
    const Plan plan = make_plan(n, restarts);
    test::FakeServices services(plan.scenario);
    test::ProgramRig rig(test::settings_for(services), [&plan](int attempt) {
        return attempt < static_cast<int>(plan.attempts.size()) ? plan.attempts[attempt]
                                                                : Attempt::hold;
    });

    QElapsedTimer clock;
    clock.start();
    rig.click("btn");
    std::vector<test::ProcessState> measured;
    for (std::size_t attempt = 1; attempt < plan.attempts.size(); ++attempt) {
        if (plan.pauses[attempt] == Pause::none) {
            continue;
        }
        ASSERT_TRUE(rig.microphone().wait_holding(static_cast<int>(attempt), 120s))
            << "attempt " << attempt << ": " << first_difference(rig.console().lines(), plan.lines);
        // Back home while the worker listens; once it has left (its thread too), the process
        // is measured and START pressed again.
        rig.click("btn4");
        rig.microphone().release_current();
        ASSERT_TRUE(rig.app().runner().wait_idle(20s));
        QTest::qWait(100);
        measured.push_back(test::process_state());
        rig.click("btn");
    }
    const auto took = clock.elapsed();
    const auto seconds = static_cast<double>(took) / 1000.0;
    std::printf("[ soak     ] %d exchanges in %.1f s (%.1f ms each)\n", n, seconds,
                seconds * 1000.0 / n);

    const auto lines = rig.console().lines();
    EXPECT_EQ(lines, plan.lines) << first_difference(lines, plan.lines);

    const auto asked = services.log("chat");
    ASSERT_EQ(asked.size(), plan.chat_requests.size());
    for (std::size_t i = 0; i < asked.size(); ++i) {
        ASSERT_EQ(history_of(asked[i]), plan.chat_requests[i]) << "chat request " << i + 1;
    }

    ASSERT_GE(measured.size(), 2u);
    for (std::size_t i = 0; i < measured.size(); ++i) {
        std::printf("[ soak     ] restart %zu: %s\n", i + 1, describe(measured[i]).c_str());
    }
    const test::ProcessState& after_first = measured.front();
    const test::ProcessState& at_end = measured.back();
    const std::string change = describe(after_first) + " -> " + describe(at_end);
    std::printf("[ soak     ] after exchange %d, then %d: %s\n", first_measure, n, change.c_str());
    if (!test::k_sanitized) {
        EXPECT_LE(at_end.rss_kib - after_first.rss_kib, k_rss_margin_kib) << change;
        EXPECT_LE(at_end.heap_kib - after_first.heap_kib,
                  k_heap_margin_kib + k_kept_lines_bytes_per_exchange * n / 1024)
            << change;
    }
    EXPECT_LE(std::abs(at_end.fds - after_first.fds), k_fd_margin) << change;
    EXPECT_LE(std::abs(at_end.threads - after_first.threads), k_thread_margin) << change;
}

}  // namespace
}  // namespace tovrin
