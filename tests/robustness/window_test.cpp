// START and >>BACK pressed 200 times as fast as the window takes them (the START lockout at
// 0), against the whole program: one worker at most ever listens, no widget is left behind,
// every superseded worker's thread ends, and the last START's conversation is heard and answered.
#include "robustness/rig.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QJsonArray>
#include <QLabel>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tovrin
