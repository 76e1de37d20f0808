// The program as main() builds it, where its own defaults are what is proved: >>BACK locks
// START for four seconds, and STOP and >>BACK silence the audio output at once while a reply
// plays (SDL's dummy driver), not at the worker's next look.
#include "robustness/rig.h"
#include "support/wait_until.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QPushButton>
#include <QTest>

#include <SDL_mixer.h>
#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using test::Attempt;

TEST(Program, BackLocksStartForFourSeconds) {
    test::ProgramRig::Options as_main;
    as_main.as_main = true;
    test::ProgramRig rig(
        Settings::from_environment(), [](int) { return Attempt::hold; }, as_main);
    rig.click("btn");
    auto* start = rig.window().widget().findChild<QPushButton*>(QStringLiteral("btn"));
    QElapsedTimer clock;
    clock.start();
    rig.click("btn4");
    ASSERT_FALSE(start->isEnabled());
    // A busy machine can only make the lockout end later than it should, never sooner.
    const auto limit = test::k_sanitized ? 20s : 6s;
    ASSERT_TRUE(test::wait_until([&] { return start->isEnabled(); }, limit))
        << "START still locked " << clock.elapsed() << " ms after >>BACK";
    EXPECT_GE(clock.elapsed(), 3500);
    EXPECT_LE(clock.elapsed(), std::chrono::milliseconds(limit).count());
    EXPECT_EQ(start->text(), "START TOVRINAI");
}

class Halting : public ::testing::TestWithParam<const char*> {};

TEST_P(Halting, SilencesTheReplyAtOnce) {
    QJsonObject scenario = test::base_scenario();
    QJsonObject tts = scenario.value("tts").toObject();
    tts.insert("audio", qEnvironmentVariable("TOVRIN_TEST_AUDIO_DIR") + "/long.mp3");
    scenario.insert("tts", tts);
    test::FakeServices services(scenario);
    // The real pauses, so that the worker looks at the flags only every 0.1 s while playing.
    test::ProgramRig::Options real_pauses;
    real_pauses.pause_scale = 1.0;
    test::ProgramRig rig(
        test::settings_for(services),
        [](int attempt) { return attempt == 1 ? Attempt::phrase : Attempt::hold; }, real_pauses);
    rig.click("btn");
    ASSERT_TRUE(test::wait_until([] { return Mix_PlayingMusic() == 1; }, 20s))
        << "the reply never played";
    QTest::qWait(150);
    ASSERT_EQ(Mix_PlayingMusic(), 1);

    rig.click(GetParam());
    EXPECT_EQ(Mix_PlayingMusic(), 0) << GetParam() << " left the reply playing";
    QTest::qWait(300);
    EXPECT_EQ(Mix_PlayingMusic(), 0);
}

INSTANTIATE_TEST_SUITE_P(StopAndBack, Halting, ::testing::Values("btn5", "btn4"),
                         [](const auto& p) {
                             return std::string(p.param) == "btn5" ? "Stop" : "Back";
                         });

}  // namespace
}  // namespace tovrin
