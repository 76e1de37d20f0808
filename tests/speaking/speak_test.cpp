// `speak` with a fake player, synthesiser and sleeper: the order and length of every pause,
// STOP at each moment, every way out clearing `speaking`, and each persona's voice.
#include "voice/speak.h"
#include "speaking/speak_fakes.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <stop_token>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

// Runs ReplySpeaker against fakes that log into one shared timeline, so its calls and pauses can
// be compared as a single ordered list without real waiting. Playback ends because the fake
// sleeper moves on the clock that the fake player reads: each 100 ms poll brings the end of the
// reply nearer. Tests bring in STOP, a superseded conversation or a failure through the fakes'
// callbacks and switches, and the callbacks run on the test's own thread in the middle of a call.
// A Rig holds everything one speaker needs.
struct Rig {
    explicit Rig(std::chrono::milliseconds length = 350ms)
        : file(std::filesystem::path(dir.path().toStdString()) / "voice.mp3"),
          player(timeline, length),
          sleeper(timeline, flags, file),
          synthesiser(timeline, flags),
          speaker(SpeakDeps{flags, chosen, player, synthesiser, sleeper, file, stop.get_token()}) {}

    // Declared first because `file` is built from its path. It is also destroyed last, and removes
    // the folder with whatever is still in it.
    QTemporaryDir dir;
    std::filesystem::path file;
    // The timeline and the flags must stay above the fakes, which keep references to them, and the
    // speaker stays last because it is built from all the others.
    test::Timeline timeline;
    ConversationFlags flags;
    Chosen chosen{Persona::normal};
    // Its token tells the speaker that the conversation is superseded, separately from
    // `stop_flag`. A requested stop cannot be taken back, so a rig used for that serves no further
    // reply.
    std::stop_source stop;
    test::FakePlayer player;
    test::RecordingSleeper sleeper;
    test::FakeSynthesiser synthesiser;
    ReplySpeaker speaker;
};

TEST(Speak, SynthesisesPausesPlaysPollsFreesPausesDeletesPauses) {
    Rig rig(350ms);
    rig.speaker.speak("Paris, obviously.");

    // The reply lasts 350 ms, so the player still reports playing after 0, 100, 200 and 300 ms and
    // no longer after 400, which gives four polls.
    EXPECT_EQ(rig.timeline.events,
              (Events{"smth", "sleep 500", "load", "play", "sleep 100", "sleep 100", "sleep 100",
                      "sleep 100", "free", "sleep 300", "sleep 1000"}));
    EXPECT_EQ(rig.player.loaded_text, "speech of Paris, obviously.");
    EXPECT_TRUE(rig.synthesiser.speaking_during);
    // `speaking` has to hold through every pause, including the last one after the file is gone,
    // and is clear only once speak() returns.
    for (const auto& pause : rig.sleeper.pauses) {
        EXPECT_TRUE(pause.speaking) << pause.length.count();
    }
    // Deleting the file logs no event, so what the sleeper saw during each pause is the evidence
    // of when it happened. Pauses 0 to 4 are the 500 ms one and the four polls.
    EXPECT_TRUE(rig.sleeper.pauses.at(5).file_exists);   // during the 0.3 s pause
    EXPECT_FALSE(rig.sleeper.pauses.at(6).file_exists);  // deleted before the 1 s pause
    EXPECT_FALSE(rig.flags.speaking.is_set());
}

TEST(Speak, StopDuringPlaybackEndsWithinOnePollThenDeletesAndPauses) {
    Rig rig(10s);
    rig.sleeper.during = [&](std::size_t pause) {
        // The callback counts from 1: pause 1 is the 500 ms one and pause 2 the first poll. "halt"
        // is therefore logged after the second "sleep 100", and no third poll follows although the
        // reply lasts 10 s.
        if (pause == 3) {  // the second poll: STOP from the GUI thread
            rig.flags.stop_flag.set();
            rig.player.halt();
        }
    };
    rig.speaker.speak("A long answer.");

    EXPECT_EQ(rig.timeline.events,
              (Events{"smth", "sleep 500", "load", "play", "sleep 100", "sleep 100", "halt", "free",
                      "sleep 300", "sleep 1000"}));
    // at() counts from 0, unlike the callback: index 3 is the 300 ms pause and index 4 the final
    // second.
    EXPECT_TRUE(rig.sleeper.pauses.at(3).file_exists);
    EXPECT_FALSE(rig.sleeper.pauses.at(4).file_exists);
    EXPECT_TRUE(rig.sleeper.pauses.at(4).speaking);
    EXPECT_FALSE(rig.flags.speaking.is_set());
}

TEST(Speak, StopDuringSynthesisStillLoadsAndPlaysButTheFirstPollEndsIt) {
    Rig rig(10s);
    // Only the flag is set and nobody halts the player, which would go on playing for 10 s. The
    // flag alone must end the loop, and before its first pause, so no "sleep 100" is expected.
    rig.synthesiser.during = [&] { rig.flags.stop_flag.set(); };
    rig.speaker.speak("Too late to stop the voice.");

    EXPECT_EQ(rig.timeline.events,
              (Events{"smth", "sleep 500", "load", "play", "free", "sleep 300", "sleep 1000"}));
    EXPECT_FALSE(std::filesystem::exists(rig.file));
    EXPECT_FALSE(rig.flags.speaking.is_set());
}

TEST(Speak, EveryWayOutLeavesSpeakingClear) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> arrange;
        const char* failure;  // the propagated message, or nullptr
        Events events;
    };
    // The rows show how far each way out gets. A failed load is followed by neither "free" nor the
    // closing pauses, while a failed play is still followed by "free". STOP during loading lets
    // the reply run on to its closing pauses, but superseding it during synthesis ends it right
    // after "smth".
    const Case cases[] = {
        {"stop flag already set", [](Rig& r) { r.flags.stop_flag.set(); }, nullptr, {}},
        {"conversation already superseded", [](Rig& r) { r.stop.request_stop(); }, nullptr, {}},
        {"synthesis fails",
         [](Rig& r) { r.synthesiser.failure = "speech synthesis failed: no audio received"; },
         "speech synthesis failed: no audio received",
         {"smth"}},
        {"no file after synthesis",
         [](Rig& r) { r.synthesiser.writes = false; },
         nullptr,
         {"smth"}},
        // STOP (flag and halt, from the GUI thread) while the file loads: it is still
        // played, and the first test of the playback ends it, before any poll's pause.
        {"stopped while the file loads",
         [](Rig& r) {
             // play_once() marks the fake as playing again, which undoes this halt, so it is the
             // flag that ends the playback.
             r.player.during_load = [&r] {
                 r.flags.stop_flag.set();
                 r.player.halt();
             };
         },
         nullptr,
         {"smth", "sleep 500", "load", "halt", "play", "free", "sleep 300", "sleep 1000"}},
        {"the file cannot be loaded",
         [](Rig& r) { r.player.fail_load = true; },
         "cannot load the speech file: broken",
         {"smth", "sleep 500", "load"}},
        {"the file cannot be played",
         [](Rig& r) { r.player.fail_play = true; },
         "cannot play the speech file: broken",
         {"smth", "sleep 500", "load", "play", "free"}},
        {"superseded while synthesising",
         [](Rig& r) { r.synthesiser.during = [&r] { r.stop.request_stop(); }; },
         nullptr,
         {"smth"}},
        {"superseded, synthesis abandoned",
         [](Rig& r) {
             // The fake runs `during` before it throws, so the stop is already requested when the
             // failure arrives. That is why this row expects no message, unlike "synthesis fails".
             r.synthesiser.during = [&r] { r.stop.request_stop(); };
             r.synthesiser.failure = "speech synthesis failed: abandoned";
         },
         nullptr,
         {"smth"}},
        {"superseded while playing",
         [](Rig& r) {
             r.sleeper.during = [&r](std::size_t n) {
                 // Pause 2 is the first poll, so exactly one "sleep 100" is logged. The token
                 // alone ends the playback here, with no halt.
                 if (n == 2) {
                     r.stop.request_stop();
                 }
             };
         },
         nullptr,
         {"smth", "sleep 500", "load", "play", "sleep 100", "free", "sleep 300", "sleep 1000"}},
    };
    for (const auto& c : cases) {
        Rig rig(10s);
        // Set beforehand so that the two rows that return before synthesis must clear it too;
        // starting from clear, they would pass without doing anything.
        rig.flags.speaking.set();  // e.g. left set by go home
        c.arrange(rig);
        std::string failure;
        try {
            rig.speaker.speak("Hello.");
        } catch (const std::runtime_error& e) {
            failure = e.what();
        }
        // `failure` stays empty when nothing is thrown, and a null expectation is compared as the
        // empty string.
        EXPECT_EQ(failure, c.failure ? c.failure : "") << c.name;
        EXPECT_EQ(rig.timeline.events, c.events) << c.name;
        EXPECT_FALSE(rig.flags.speaking.is_set()) << c.name;
        if (!c.events.empty()) {
            EXPECT_TRUE(rig.synthesiser.speaking_during) << c.name;
        }
    }
}

TEST(Speak, EachPersonaSpeaksInItsOwnVoiceRateAndPitch) {
    const Voice christopher{"en-US-ChristopherNeural", "+25%", "-5Hz"};
    const std::pair<Persona, Voice> cases[] = {
        {Persona::normal, christopher},
        {Persona::meanie, christopher},
        {Persona::ass, christopher},
        {Persona::hungry, christopher},
        {Persona::stupid, christopher},
        {Persona::fasttalker, {"en-US-ChristopherNeural", "+200%", "+100Hz"}},
        {Persona::depressed, {"en-US-EricNeural", "+1%", "-20Hz"}},
        {Persona::philosophical, {"en-US-EricNeural", "-5%", "-5Hz"}},
        {Persona::zesty, {"en-US-AriaNeural", "+30%", "-10Hz"}},
        {Persona::tung_tung, {"en-US-GuyNeural", "+20%", "+40Hz"}},
    };
    // A reply of 0 ms is over at the first check, so there are no polls. One rig serves all
    // personas, since nothing here stops it.
    Rig rig(0ms);
    for (const auto& [persona, voice] : cases) {
        rig.chosen = persona;  // read at every reply: a switch takes effect on the next one
        rig.speaker.speak("Hi.");
        EXPECT_EQ(rig.synthesiser.voices.back(), voice) << persona_key(persona);
    }
}

TEST(Speak, OnlyAsciiReachesTheVoiceSoAnEmojiReplyIsEmpty) {
    Rig rig(0ms);
    rig.speaker.speak("Caf\u00e9 time \U0001F621 \u2713!");
    rig.speaker.speak("\U0001F621\U0001F389");
    // Only the non-ASCII characters go; the blanks on both sides of the emoji stay, hence two
    // before the "!". A reply left empty is still handed to the synthesiser.
    EXPECT_EQ(rig.synthesiser.texts, (std::vector<std::string>{"Caf time  !", ""}));
}

TEST(Speak, AnEarlierRepliesFileIsNeverPlayedForAReplyThatFails) {
    Rig rig;
    std::ofstream(rig.file) << "the previous reply";
    rig.synthesiser.failure = "speech synthesis failed: nothing to say";
    EXPECT_THROW(rig.speaker.speak("\U0001F621"), std::runtime_error);
    // The fake throws before it writes or touches the file, so only speak() can have removed the
    // old one.
    EXPECT_FALSE(std::filesystem::exists(rig.file));
    EXPECT_EQ(rig.timeline.events, Events{"smth"});
}

}  // namespace
}  // namespace tovrin
