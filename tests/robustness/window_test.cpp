// START and >>BACK pressed 200 times as fast as the window takes them (the START lockout at
// 0), against the whole program: one worker at most ever listens, no widget is left behind,
// every superseded worker's thread ends, and the last START's conversation is heard and answered.
// And STOP and >>BACK pressed while the speech file is something that never finishes opening.
#include "robustness/rig.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QJsonArray>
#include <QLabel>

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

constexpr int k_presses = 200;

int count_starting_with(const std::vector<std::string>& lines, std::string_view prefix) {
    return static_cast<int>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

TEST(PressStorm, ManyStartsLeaveOneConversationAndNothingBehind) {
    QJsonObject scenario = test::base_scenario();
    QJsonArray transcripts;
    for (int i = 0; i < 2000; ++i) {
        transcripts.append(QString::fromLatin1(test::k_phrase));
    }
    QJsonObject speech = scenario.value("speech").toObject();
    speech.insert("transcripts", transcripts);
    scenario.insert("speech", speech);
    test::FakeServices services(scenario);
    test::ProgramRig rig(test::settings_for(services), [](int) { return test::Attempt::phrase; });
    QWidget& window = rig.window().widget();

    // The first conversation, answered once, makes the picture label and whatever Qt and SDL
    // keep for the run; from then on nothing should add up.
    const std::string answer = std::string("Kalvex: ") + test::k_reply;
    rig.click("btn");
    ASSERT_TRUE(test::wait_until([&] {
        const auto lines = rig.console().lines();
        return std::find(lines.begin(), lines.end(), answer) != lines.end();
    }));
    rig.click("btn4");
    ASSERT_TRUE(rig.app().runner().wait_idle(20s));
    const auto objects = window.findChildren<QObject*>().size();
    const auto widgets = QApplication::allWidgets().size();
    const int threads = test::process_state().threads;

    for (int i = 1; i < k_presses; ++i) {
        rig.click("btn");
        rig.click("btn4");
    }
    rig.click("btn");

    // The last conversation runs: it hears the phrase and answers.
    const auto answered_after_last_start = [&] {
        const auto lines = rig.console().lines();
        const auto last_start =
            std::find_if(lines.rbegin(), lines.rend(),
                         [](const std::string& l) { return l.starts_with("started:"); });
        return std::find(lines.rbegin(), last_start, answer) != last_start;
    };
    ASSERT_TRUE(test::wait_until(answered_after_last_start, 30s));
    rig.window().stop();
    ASSERT_TRUE(rig.app().runner().wait_idle(20s));

    EXPECT_EQ(rig.microphone().most_open_at_once(), 1);
    const auto lines = rig.console().lines();
    EXPECT_EQ(count_starting_with(lines, "started: False thread alive: "), k_presses + 1);
    EXPECT_EQ(count_starting_with(lines, "started: True"), 0);
    EXPECT_EQ(window.findChildren<QObject*>().size(), objects);
    EXPECT_EQ(QApplication::allWidgets().size(), widgets);
    EXPECT_EQ(window.findChildren<QLabel*>(QStringLiteral("label5")).size(), 1);
    // Every superseded conversation's thread has ended.
    EXPECT_TRUE(test::wait_until([&] { return test::process_state().threads <= threads; }, 10s))
        << test::process_state().threads << " threads, " << threads << " before";
}

// Stands in for the voice: where the speech file should be, it leaves a FIFO that nobody
// writes, as a hostile or broken neighbour might plant between synthesis and playback.
class FifoSynthesiser final : public Synthesiser {
public:
    explicit FifoSynthesiser(std::atomic<bool>& planted) : m_planted(planted) {}
    void smth(const std::string&, const Voice&, const std::filesystem::path& file) override {
        std::filesystem::remove(file);
        if (::mkfifo(file.c_str(), 0600) != 0) {
            throw std::runtime_error("cannot make the FIFO");
        }
        m_planted = true;
    }

private:
    std::atomic<bool>& m_planted;
};

struct StuckFileCase {
    const char* name;
    const char* button;  // STOP or >>BACK
};

class StuckSpeechFile : public ::testing::TestWithParam<StuckFileCase> {};

// The speech file is a FIFO: the pass fails with one line instead of hanging on it, and STOP
// and >>BACK return at once. Were the pass stuck on the FIFO, holding what halting the music
// waits for, the button would freeze the window: a watchdog then opens the FIFO for writing,
// which lets everything go on, and the test fails on the time the pass and the press took.
TEST_P(StuckSpeechFile, StopAndBackNeverWaitOnIt) {
    test::FakeServices services(test::base_scenario());
    std::atomic<bool> planted{false};
    test::ProgramRig::Options options;
    options.synthesiser = [&planted](std::stop_token) {
        return std::make_unique<FifoSynthesiser>(planted);
    };
    test::ProgramRig rig(
        test::settings_for(services),
        [](int attempt) { return attempt == 1 ? test::Attempt::phrase : test::Attempt::hold; },
        options);
    const std::string fifo = rig.dir().toStdString() + "/voice.mp3";
    std::jthread watchdog([&fifo](std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        if (!cv.wait_for(lock, stop, 20s, [] { return false; })) {
            while (!stop.stop_requested()) {
                const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0) {
                    ::close(writer);
                }
                std::this_thread::sleep_for(50ms);
            }
        }
    });

    rig.click("btn");
    ASSERT_TRUE(test::wait_until([&] { return planted.load(); }, 10s));
    const bool failed_at_once = rig.microphone().wait_holding(2, 10s);
    QElapsedTimer press;
    press.start();
    rig.click(GetParam().button);
    const qint64 press_ms = press.elapsed();
    EXPECT_TRUE(failed_at_once) << "the pass waited on the FIFO";
    EXPECT_LT(press_ms, 2000) << GetParam().name << " waited on the speech file";
    rig.microphone().release();
    EXPECT_TRUE(rig.app().runner().wait_idle(30s));
    watchdog.request_stop();

    EXPECT_EQ(rig.pass_lines(),
              (std::vector<std::string>{std::string("YOU: ") + test::k_phrase,
                                        std::string("Kalvex: ") + test::k_reply,
                                        "cannot load the speech file: voice.mp3 is not a regular "
                                        "file"}));
}

INSTANTIATE_TEST_SUITE_P(Buttons, StuckSpeechFile,
                         ::testing::Values(StuckFileCase{"Stop", "btn5"},
                                           StuckFileCase{"Back", "btn4"}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tovrin
