// The conversation worker driven by hand-written fakes: what it sends, prints, posts and
// speaks, pass by pass.
#include "conversation/worker.h"
#include "conversation/personalities.h"
#include "support/recording_console.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <stdexcept>

namespace tovrin {
namespace {

// Hears the scripted utterances one per pass; sets stop_flag once they run out, as STOP would.
// An utterance may also be an action run during listening.
struct ScriptedListener final : Listener {
    // Held by reference to the same flags object the worker is given, so setting stop_flag here is
    // what ends the loop in run_worker.
    ConversationFlags& flags;
    // Each entry is called when its turn to be heard comes, so it can return text, throw as a
    // broken microphone would, or change flags in the middle of a pass.
    std::deque<std::function<std::string()>> script;
    explicit ScriptedListener(ConversationFlags& f) : flags(f) {}
    std::string listen() override {
        if (script.empty()) {
            // Without this, run() would not return after the last utterance. The empty string
            // makes the pass do nothing more, and the flag is then seen at the top of the next
            // one.
            flags.stop_flag.set();
            return "";
        }
        // Taken off the queue before it is called, so an entry that throws is used up as well and
        // the next pass moves on to the one after it.
        auto next = std::move(script.front());
        script.pop_front();
        return next();
    }
};

// A streamed answer: its pieces, then the failure it breaks off with ("" when it ends well).
struct Streamed {
    std::vector<std::string> pieces;
    std::string failure;
    // An empty function is skipped, and one set on a stream without pieces does not run at all.
    std::function<void()> during{};  // runs after the first piece
};

struct FakeChat final : ChatClient {
    // Copies, one per request, so a history that grows later does not change what an earlier entry
    // recorded. Both ways of asking record here, which lets classic and fast runs be compared.
    std::vector<History> requests;
    std::deque<std::function<std::string()>> answers;
    std::deque<Streamed> streams;
    std::string complete(const History& h) override {
        requests.push_back(h);
        // A test has to queue one answer for each utterance that reaches the chat, because front()
        // on an empty deque is undefined.
        auto next = std::move(answers.front());
        answers.pop_front();
        return next();
    }
    void stream_reply(const History& h,
                      const std::function<void(std::string_view)>& on_piece) override {
        requests.push_back(h);
        // Moved out and popped before anything is delivered, so a stream that ends by throwing is
        // still consumed. The views handed to on_piece point into this local and die with it.
        const Streamed next = std::move(streams.front());
        streams.pop_front();
        for (std::size_t i = 0; i < next.pieces.size(); ++i) {
            on_piece(next.pieces[i]);
            // Runs between the first and second piece: with "good" and "bye", a stop flag set here
            // falls after "good" has arrived and before "bye" does.
            if (i == 0 && next.during) {
                next.during();
            }
        }
        // Thrown after the pieces are delivered, so an empty list with a failure acts as a request
        // that failed before any text, and a filled one as a reply cut short.
        if (!next.failure.empty()) {
            throw std::runtime_error(next.failure);
        }
    }
};

// Records what the worker hands the voice, in order, as one string per call.
struct FakeStreamingSpeaker final : StreamingSpeaker {
    std::vector<std::string> calls;
    std::string failure;  // what finish() throws, if anything
    void begin() override { calls.push_back("begin"); }
    void add(std::string_view piece) override { calls.push_back("add " + std::string(piece)); }
    void finish() override {
        // Recorded before the throw, so a test can see that finish() was reached even when it
        // fails.
        calls.push_back("finish");
        if (!failure.empty()) {
            throw std::runtime_error(failure);
        }
    }
};

struct FakeSpeaker final : Speaker {
    std::vector<std::string> spoken;
    void speak(const std::string& reply) override { spoken.push_back(reply); }
};

struct FakeUi final : UiSink {
    std::vector<std::string> shown;  // show_text, with any append_text after it joined on
    std::vector<std::pair<std::string, std::string>> labels;
    void show_text(std::string text) override { shown.push_back(std::move(text)); }
    // Needs a show_text before it, since back() on an empty vector is undefined. A reply typed in
    // three pieces therefore ends up as one entry in shown.
    void append_text(std::string more) override { shown.back() += more; }
    void set_state_label(std::string text, std::string colour) override {
        labels.emplace_back(std::move(text), std::move(colour));
    }
};

// The fixture keeps raw pointers to fakes that ports owns, so tests can script them and read them
// back. They stay valid as long as ports holds those objects.
class WorkerTest : public ::testing::Test {
protected:
    ConversationFlags flags;
    // Outlives a single run(), so a persona switched to in one conversation is still chosen when
    // the next one starts.
    Chosen chosen{Persona::normal};
    test::RecordingConsole console;
    ScriptedListener* listener = nullptr;
    FakeChat* chat = nullptr;
    FakeSpeaker* speaker = nullptr;
    FakeUi* ui = nullptr;
    ConversationPorts ports;
    std::stop_source stop;

    WorkerTest() {
        auto l = std::make_unique<ScriptedListener>(flags);
        auto c = std::make_unique<FakeChat>();
        auto s = std::make_unique<FakeSpeaker>();
        auto u = std::make_unique<FakeUi>();
        // The raw pointers must be taken before the moves below, which leave the unique_ptrs null.
        listener = l.get();
        chat = c.get();
        speaker = s.get();
        ui = u.get();
        // No streaming speaker is set here, so tests run in classic mode unless they call fast().
        ports = {std::move(c), std::move(l), std::move(s), std::move(u)};
    }

    void hears(std::string text) {
        listener->script.emplace_back([text] { return text; });
    }
    void answers(std::string reply) {
        chat->answers.emplace_back([reply] { return reply; });
    }
    void fails(std::string message) {
        // The return type is spelled out because the body only throws: it would otherwise be
        // deduced as void, which does not fit a function returning a string.
        chat->answers.emplace_back(
            [message]() -> std::string { throw std::runtime_error(message); });
    }
    // Runs on the test's own thread and returns once the worker leaves, so the checks after it
    // need no waiting. Calling it again starts a new conversation with the same chosen, console
    // and ports.
    void run() { run_worker(flags, chosen, console, ports, stop.get_token()); }

    // Fast mode: the same ports with a streaming speaker.
    FakeStreamingSpeaker* fast() {
        auto s = std::make_unique<FakeStreamingSpeaker>();
        FakeStreamingSpeaker* raw = s.get();
        // Must happen before run(). The classic speaker stays in ports beside it, which lets a
        // test check that it was not used.
        ports.streaming_speaker = std::move(s);
        return raw;
    }
    void streams(std::vector<std::string> pieces, std::string failure = {}) {
        chat->streams.push_back({std::move(pieces), std::move(failure)});
    }
};

// Second message of a fresh conversation, right after the persona's prompt. A switch drops it.
const Message k_rule{"system", std::string(k_formatting_rule)};
Message system(Persona p) {
    return {"system", std::string(prompt_for(p))};
}

TEST_F(WorkerTest, AReplyIsPrintedShownAndSpoken) {
    hears("what is the capital of france");
    answers("Paris \U0001F60E! caf\u00e9");
    run();

    ASSERT_EQ(chat->requests.size(), 1u);
    EXPECT_EQ(
        chat->requests[0],
        (History{system(Persona::normal), k_rule, {"user", "what is the capital of france"}}));
    // The console line loses the emoji and the accented letter, leaving "Paris ! caf", while the
    // window and the voice get the reply unchanged.
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Kalvex: Paris ! caf"});
    EXPECT_EQ(ui->shown, std::vector<std::string>{"TovrinAI: Paris \U0001F60E! caf\u00e9"});
    EXPECT_EQ(speaker->spoken, std::vector<std::string>{"Paris \U0001F60E! caf\u00e9"});
}

TEST_F(WorkerTest, TheHistoryGrowsWithEveryAnsweredUtterance) {
    hears("one");
    hears("");  // nothing heard: no request, nothing printed
    hears("two");
    answers("first");
    answers("second");
    run();

    // Three utterances but two requests, as the empty one is skipped. It leaves no trace in the
    // history below either.
    ASSERT_EQ(chat->requests.size(), 2u);
    EXPECT_EQ(chat->requests[1], (History{system(Persona::normal),
                                          k_rule,
                                          {"user", "one"},
                                          {"assistant", "first"},
                                          {"user", "two"}}));
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"Kalvex: first", "Kalvex: second"}));
}

TEST_F(WorkerTest, ASwitchReplacesTheHistoryAndGivesNoReply) {
    hears("hello");
    // Mixed case and a trailing word: the phrase is recognised inside the utterance, whatever its
    // capitals.
    hears("Change Personality To Fast Talker now");
    hears("how are you");
    answers("hi");
    answers("GREAT");
    run();

    EXPECT_EQ(chosen, Persona::fasttalker);
    EXPECT_EQ(ui->labels,
              (std::vector<std::pair<std::string, std::string>>{{"FAST TALKER", "#ffff00"}}));
    ASSERT_EQ(chat->requests.size(), 2u);
    // The earlier conversation and the formatting rule are gone after a switch.
    EXPECT_EQ(chat->requests[1], (History{system(Persona::fasttalker), {"user", "how are you"}}));
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"Kalvex: hi", "Kalvex: GREAT"}));
    // Three utterances, two replies spoken: the switch itself is silent.
    EXPECT_EQ(speaker->spoken.size(), 2u);
}

TEST_F(WorkerTest, GoingBackToNormalWhileNormalStillResets) {
    hears("one");
    hears("go back to normal");
    hears("two");
    answers("a");
    answers("b");
    run();

    // The label is posted although the persona was already normal, so the switch is not skipped
    // when nothing changes.
    EXPECT_EQ(ui->labels,
              (std::vector<std::pair<std::string, std::string>>{{"NORMAL", "#ffffff"}}));
    // "one", its answer "a" and the formatting rule are gone, so this history has two messages
    // where an unreset one would have five.
    EXPECT_EQ(chat->requests[1], (History{system(Persona::normal), {"user", "two"}}));
}

TEST_F(WorkerTest, ANewConversationStartsWithTheCurrentPersonaAndTheRule) {
    hears("change your personality to zesty");
    run();
    // The listener set the flag when the first script ran out. Left set, it would end the second
    // run at the top of its first pass, before "hey" is heard.
    flags.stop_flag.clear();
    hears("hey");
    answers("slay");
    run();

    // The rule is back, unlike in the history right after a switch: starting a conversation adds
    // it, switching persona does not.
    EXPECT_EQ(chat->requests.back(), (History{system(Persona::zesty), k_rule, {"user", "hey"}}));
}

TEST_F(WorkerTest, AFailedRequestIsPrintedAndLeavesItsUserMessage) {
    hears("one");
    hears("two");
    fails("chat request failed: HTTP 401: Invalid API Key");
    answers("ok");
    run();

    EXPECT_EQ(
        console.lines(),
        (std::vector<std::string>{"chat request failed: HTTP 401: Invalid API Key", "Kalvex: ok"}));
    // The failed turn adds no assistant message, so two user messages follow each other.
    EXPECT_EQ(chat->requests[1],
              (History{system(Persona::normal), k_rule, {"user", "one"}, {"user", "two"}}));
    EXPECT_EQ(ui->shown, std::vector<std::string>{"TovrinAI: ok"});
}

TEST_F(WorkerTest, AListeningFailureIsPrintedAndTheNextPassRuns) {
    // Pushed straight into the script because hears() can only return text.
    listener->script.emplace_back(
        []() -> std::string { throw std::runtime_error("cannot open the microphone: none"); });
    hears("still here");
    answers("yes");
    run();

    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{"cannot open the microphone: none", "Kalvex: yes"}));
}

TEST_F(WorkerTest, StopIsSeenOnlyAtTheTopOfAPass) {
    // STOP pressed while the utterance is being heard: the pass still runs to its end.
    listener->script.emplace_back([this] {
        // Set inside the pass, after the check at its top, so the chat is still asked and
        // "goodbye" still comes out.
        flags.stop_flag.set();
        return std::string("last words");
    });
    hears("never heard");
    answers("goodbye");
    run();

    EXPECT_EQ(console.lines(), std::vector<std::string>{"Kalvex: goodbye"});
    EXPECT_EQ(ui->shown, std::vector<std::string>{"TovrinAI: goodbye"});
    EXPECT_EQ(speaker->spoken.size(), 1u);  // speaking itself returns at once once stopped
    // "never heard" is still queued, which shows that no further pass began.
    EXPECT_EQ(listener->script.size(), 1u);
}

TEST_F(WorkerTest, ASupersededConversationLeavesQuietly) {
    hears("question");
    chat->answers.emplace_back([this]() -> std::string {
        // Requested before the throw, so the worker finds itself superseded when it handles the
        // error. The same exception without the stop request would print a line.
        stop.request_stop();  // a newer START while the request is in flight
        throw std::runtime_error("chat request failed: abandoned");
    });
    hears("never heard");
    run();

    EXPECT_TRUE(console.lines().empty());
    EXPECT_TRUE(ui->shown.empty());
    EXPECT_EQ(listener->script.size(), 1u);
}

// ---- fast mode --------------------------------------------------------------------------------

TEST_F(WorkerTest, FastModeTypesAndSpeaksEachPieceAsItArrivesAndPrintsTheReplyOnce) {
    FakeStreamingSpeaker* voice = fast();
    hears("what is the capital of france");
    streams({"Paris ", "\U0001F60E! ", "caf\u00e9"});
    run();

    ASSERT_EQ(chat->requests.size(), 1u);
    EXPECT_EQ(
        chat->requests[0],
        (History{system(Persona::normal), k_rule, {"user", "what is the capital of france"}}));
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Kalvex: Paris ! caf"});
    EXPECT_EQ(ui->shown, std::vector<std::string>{"TovrinAI: Paris \U0001F60E! caf\u00e9"});
    // The voice gets the pieces as they came, emoji included, between one begin and one finish.
    // Only the console text is cut down.
    EXPECT_EQ(voice->calls, (std::vector<std::string>{"begin", "add Paris ", "add \U0001F60E! ",
                                                      "add caf\u00e9", "finish"}));
    EXPECT_TRUE(speaker->spoken.empty());
}

// The same conversation, classic and fast: the same console lines, requests and typed texts.
TEST(FastMode, GivesTheClassicLinesHistoryAndTextForTheSameReplies) {
    struct Run {
        std::vector<std::string> lines;
        std::vector<History> requests;
        std::vector<std::string> shown;
        std::vector<std::pair<std::string, std::string>> labels;
    };
    // Builds new flags, ports and scripts on each call, so nothing carries over from the classic
    // run to the streamed one.
    const auto converse = [](bool streamed) {
        ConversationFlags flags;
        Chosen chosen{Persona::normal};
        test::RecordingConsole console;
        auto listener = std::make_unique<ScriptedListener>(flags);
        auto chat = std::make_unique<FakeChat>();
        auto ui = std::make_unique<FakeUi>();
        // Four utterances but three answers below: the switch consumes none, so "two" gets the
        // second reply and "three" the failure.
        for (const char* heard : {"one", "change personality to fast talker", "two", "three"}) {
            listener->script.emplace_back([heard] { return std::string(heard); });
        }
        const std::vector<std::vector<std::string>> replies{{"First. ", "Second ", "\U0001F60E"},
                                                            {"LOUD!"}};
        for (const auto& pieces : replies) {
            std::string whole;
            for (const auto& p : pieces) {
                whole += p;
            }
            // Both queues are filled with the same reply, whole and in pieces. Each mode draws
            // from its own and leaves the other untouched.
            chat->answers.emplace_back([whole] { return whole; });
            chat->streams.push_back({pieces, ""});
        }
        chat->answers.emplace_back(
            []() -> std::string { throw std::runtime_error("chat request failed: HTTP 429"); });
        chat->streams.push_back({{}, "chat request failed: HTTP 429"});
        FakeChat* chat_raw = chat.get();
        FakeUi* ui_raw = ui.get();
        ConversationPorts ports{std::move(chat), std::move(listener),
                                std::make_unique<FakeSpeaker>(), std::move(ui)};
        if (streamed) {
            ports.streaming_speaker = std::make_unique<FakeStreamingSpeaker>();
        }
        // The stop source is a temporary that nobody asks to stop, so its token never reports a
        // stop and the run ends through the listener's flag.
        run_worker(flags, chosen, console, ports, std::stop_source().get_token());
        // Copied out here because the fakes behind the raw pointers are destroyed with ports when
        // the lambda returns.
        return Run{console.lines(), chat_raw->requests, ui_raw->shown, ui_raw->labels};
    };
    const Run classic = converse(false);
    const Run streamed = converse(true);
    EXPECT_EQ(streamed.lines, classic.lines);
    EXPECT_EQ(streamed.requests, classic.requests);
    EXPECT_EQ(streamed.shown, classic.shown);
    EXPECT_EQ(streamed.labels, classic.labels);
    // Pins the actual lines, since the comparisons above would also hold if both runs printed
    // nothing. The dropped emoji leaves a space at the end of "Second ".
    EXPECT_EQ(classic.lines, (std::vector<std::string>{"Kalvex: First. Second ", "Kalvex: LOUD!",
                                                       "chat request failed: HTTP 429"}));
}

TEST_F(WorkerTest, FastModeFailureBeforeAnyTextIsTheClassicLine) {
    FakeStreamingSpeaker* voice = fast();
    hears("one");
    hears("two");
    streams({}, "chat request failed: HTTP 401: Invalid API Key");
    streams({"ok"});
    run();

    EXPECT_EQ(
        console.lines(),
        (std::vector<std::string>{"chat request failed: HTTP 401: Invalid API Key", "Kalvex: ok"}));
    EXPECT_EQ(chat->requests[1],
              (History{system(Persona::normal), k_rule, {"user", "one"}, {"user", "two"}}));
    EXPECT_EQ(ui->shown, std::vector<std::string>{"TovrinAI: ok"});
    // The voice is begun before the first piece is known, so a request that fails at once still
    // gets its finish, with no add between.
    EXPECT_EQ(voice->calls,
              (std::vector<std::string>{"begin", "finish", "begin", "add ok", "finish"}));
}

// What arrived before the stream broke off is the reply: typed, spoken, printed and kept, so
// the model's context is what the user heard; then the failure has its own line.
TEST_F(WorkerTest, FastModeKeepsWhatArrivedBeforeTheStreamBrokeOff) {
    FakeStreamingSpeaker* voice = fast();
    hears("one");
    hears("two");
    streams({"Paris is ", "the capi"},
            "chat request failed: the server closed the connection "
            "mid-response");
    streams({"ok"});
    run();

    EXPECT_EQ(
        console.lines(),
        (std::vector<std::string>{
            "Kalvex: Paris is the capi",
            "chat request failed: the server closed the connection mid-response", "Kalvex: ok"}));
    // The cut-off text is kept as the assistant's message, unlike a failure before any text, which
    // leaves two user messages in a row.
    EXPECT_EQ(chat->requests[1], (History{system(Persona::normal),
                                          k_rule,
                                          {"user", "one"},
                                          {"assistant", "Paris is the capi"},
                                          {"user", "two"}}));
    EXPECT_EQ(ui->shown, (std::vector<std::string>{"TovrinAI: Paris is the capi", "TovrinAI: ok"}));
    EXPECT_EQ(voice->calls, (std::vector<std::string>{"begin", "add Paris is ", "add the capi",
                                                      "finish", "begin", "add ok", "finish"}));
}

TEST_F(WorkerTest, FastModeVoiceFailureHasOneLineAfterTheReply) {
    FakeStreamingSpeaker* voice = fast();
    // Stays set, so finish() throws on both turns and the voice line appears twice below.
    voice->failure = "speech synthesis failed: connection refused";
    hears("one");
    hears("two");
    streams({"Hi."});
    streams({"Par"}, "chat request failed: the service broke off the reply: overloaded");
    run();

    // The second turn fails twice and keeps a fixed order: the partial reply, then the chat
    // failure, then the voice failure.
    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{
                  "Kalvex: Hi.", "speech synthesis failed: connection refused", "Kalvex: Par",
                  "chat request failed: the service broke off the reply: overloaded",
                  "speech synthesis failed: connection refused"}));
}

TEST_F(WorkerTest, FastModeAnEmptyReplyIsPrintedAndTypedAsClassic) {
    FakeStreamingSpeaker* voice = fast();
    hears("one");
    streams({});
    run();

    // A stream that ends well without text still counts as a reply and prints the bare prefix. One
    // that fails without text prints only its failure.
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Kalvex: "});
    EXPECT_EQ(ui->shown, std::vector<std::string>{"TovrinAI: "});
    EXPECT_EQ(voice->calls, (std::vector<std::string>{"begin", "finish"}));
}

TEST_F(WorkerTest, FastModeSwitchGivesNoReplyAndNothingToSpeak) {
    FakeStreamingSpeaker* voice = fast();
    hears("change your personality to zesty");
    run();

    EXPECT_EQ(chosen, Persona::zesty);
    EXPECT_TRUE(chat->requests.empty());
    // Not even begin is called, so the switch is settled before the voice is started.
    EXPECT_TRUE(voice->calls.empty());
    EXPECT_TRUE(console.lines().empty());
}

TEST_F(WorkerTest, FastModeSupersededMidReplyLeavesQuietly) {
    FakeStreamingSpeaker* voice = fast();
    hears("question");
    // The stop request comes after "Paris"; the fake still delivers " is" and then throws. Neither
    // the partial reply nor the failure may reach the console.
    chat->streams.push_back(
        {{"Paris", " is"}, "chat request failed: abandoned", [this] { stop.request_stop(); }});
    hears("never heard");
    run();

    EXPECT_TRUE(console.lines().empty());
    // Even an abandoned reply must close what begin opened, so finish is the last call.
    EXPECT_EQ(voice->calls.back(), "finish");
    EXPECT_EQ(listener->script.size(), 1u);
}

// STOP while the reply streams: the pass reads it to its end, types and prints it (the voice
// itself drops what it would have said).
TEST_F(WorkerTest, FastModeStopMidReplyStillTypesAndPrintsIt) {
    fast();
    hears("last words");
    // This sets the stop flag rather than requesting a stop on the token: the flag lets the
    // current pass complete, while the token silences it.
    chat->streams.push_back({{"good", "bye"}, "", [this] { flags.stop_flag.set(); }});
    hears("never heard");
    run();

    EXPECT_EQ(console.lines(), std::vector<std::string>{"Kalvex: goodbye"});
    EXPECT_EQ(ui->shown, std::vector<std::string>{"TovrinAI: goodbye"});
    // The flag set mid-reply is noticed at the top of the next pass, before the listener is asked
    // again.
    EXPECT_EQ(listener->script.size(), 1u);
}

}  // namespace
}  // namespace tovrin
