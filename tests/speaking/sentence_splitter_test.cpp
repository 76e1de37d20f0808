// A reply cut into sentences while it arrives: each case fed whole, byte by byte (through the
// middle of every UTF-8 sequence) and word by word as a model streams it; the sentences are the
// same every time.
#include "voice/sentence_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrin {
namespace {

using Sentences = std::vector<std::string>;

// A table of replies and their expected sentences drives one parameterised test, which passes each
// reply to split() three times with different piece boundaries. split() feeds the pieces in order
// to a new SentenceSplitter, calls finish(), and joins both outputs into one list. That list hides
// when a sentence came out, so a second test keeps a single splitter and compares the result of
// each feed() on its own.
struct Case {
    const char* name;
    std::string reply;
    Sentences sentences;
};

// With the full stop its case adds, this is 285 characters with no earlier sentence end, so it
// passes the 250 at which k_long_words is cut. The last comma within those 250 is character 210,
// so the cut falls after "a sixth," and leaves 74 characters once the blank is dropped.
const std::string k_long_clause =
    "This sentence goes on and on, well past where any voice would want to take a breath, "
    "through a first clause, a second clause and a third clause, and then a fourth one that "
    "keeps going, and a fifth, and a sixth, because the model was asked to keep it on one line "
    "and took that to heart";
// No blank and no comma, so there is nowhere better to cut than the limit itself: 250 characters,
// then 50. Both long strings must stay above k_cases, which copies them while it is being
// initialised.
const std::string k_long_words(300, 'x');

const Case k_cases[] = {
    {"OneSentence", "Paris is the capital of France.", {"Paris is the capital of France."}},
    {"Three", "Paris. It is big! Do you like it?", {"Paris.", "It is big!", "Do you like it?"}},
    {"NoFinalPunctuation", "Paris. It is big", {"Paris.", "It is big"}},
    {"LowerCaseAfterAPoint", "i hate you. go away.", {"i hate you.", "go away."}},
    {"RunsOfMarks", "Wow!!! Really?! Yes.", {"Wow!!!", "Really?!", "Yes."}},
    {"ClosingQuotes", "He said \"hi.\" Then he left.", {"He said \"hi.\"", "Then he left."}},
    {"Brackets", "Paris (the capital.) Nice.", {"Paris (the capital.)", "Nice."}},
    {"Titles",
     "Mr. Smith met Dr. Jones. They talked.",
     {"Mr. Smith met Dr. Jones.", "They talked."}},
    {"Abbreviations",
     "Fruit, e.g. apples, i.e. food. Eat it.",
     {"Fruit, e.g. apples, i.e. food.", "Eat it."}},
    {"Initials", "J. R. R. Tolkien wrote it. Read it.", {"J. R. R. Tolkien wrote it.", "Read it."}},
    {"ThePronounIAndTheLetterA", "Not I. Plan A. Go.", {"Not I.", "Plan A.", "Go."}},
    {"Decimals",
     "Pi is 3.14 or so. It costs $2.50 today.",
     {"Pi is 3.14 or so.", "It costs $2.50 today."}},
    {"Versions", "Use 2.0. It works.", {"Use 2.0.", "It works."}},
    {"EtcBeforeACapital", "Apples, pears etc. Then more.", {"Apples, pears etc.", "Then more."}},
    {"EtcInTheMiddle", "Apples, pears etc. are fruit.", {"Apples, pears etc. are fruit."}},
    {"EllipsisGoesOn", "Well... maybe not.", {"Well... maybe not."}},
    {"EllipsisThenACapital", "Well... I think so.", {"Well...", "I think so."}},
    {"UnicodeEllipsis", "Hmm\u2026 Yes. No\u2026 maybe.", {"Hmm\u2026", "Yes.", "No\u2026 maybe."}},
    {"EllipsisAtTheEnd", "So...", {"So..."}},
    {"EmojiAfterPunctuation", "Great! \U0001F60E See you.", {"Great!", "\U0001F60E", "See you."}},
    {"EmojiEndsASentenceBeforeACapital",
     "I love it \U0001F60D You too?",
     {"I love it \U0001F60D", "You too?"}},
    {"EmojiInTheMiddle", "I \U0001F60D it a lot.", {"I \U0001F60D it a lot."}},
    {"EmojiAlone", "Bye! \U0001F44B\U0001F3FD", {"Bye!", "\U0001F44B\U0001F3FD"}},
    {"ZwjFamily",
     "A family \U0001F468\u200D\U0001F469\u200D\U0001F467 Nice.",
     {"A family \U0001F468\u200D\U0001F469\u200D\U0001F467", "Nice."}},
    {"NonAsciiText", "Caf\u00e9 cr\u00e8me. \u00c7a va?", {"Caf\u00e9 cr\u00e8me.", "\u00c7a va?"}},
    {"LineBreaks", "First line\nSecond line.\n\nThird", {"First line", "Second line.", "Third"}},
    {"NonAsciiAfterALineBreak", "Oui\n\u00c7a va?", {"Oui", "\u00c7a va?"}},
    {"BlanksAround", "  Hi.   There.  ", {"Hi.", "There."}},
    {"Empty", "", {}},
    {"OnlyBlanks", "   ", {}},
    {"LongSentenceCutAtAClause",
     k_long_clause + ".",
     {"This sentence goes on and on, well past where any voice would want to take a breath, "
      "through a first clause, a second clause and a third clause, and then a fourth one that "
      "keeps going, and a fifth, and a sixth,",
      "because the model was asked to keep it on one line and took that to heart."}},
    {"LongSentenceCutAtAWord",
     std::string(200, 'a') + " " + std::string(100, 'b') + " end.",
     {std::string(200, 'a'), std::string(100, 'b') + " end."}},
    {"LongWordCutAtTheLimit", k_long_words, {std::string(250, 'x'), std::string(50, 'x')}},
    {"LongCutCountsCharactersNotBytes",
     std::string(100, 'a') + "\u00e9\u00e9\u00e9" + std::string(200, 'b'),
     {std::string(100, 'a') + "\u00e9\u00e9\u00e9" + std::string(147, 'b'), std::string(53, 'b')}},
};

// Uses a new splitter for each call, so no unfinished text carries over from one way of cutting
// the reply to the next.
Sentences split(const std::vector<std::string>& pieces) {
    SentenceSplitter splitter;
    Sentences out;
    for (const std::string& piece : pieces) {
        for (std::string& s : splitter.feed(piece)) {
            out.push_back(std::move(s));
        }
    }
    // Brings out a last sentence that nothing follows, such as "It is big" in NoFinalPunctuation.
    // Without this call it would be missing from the list.
    for (std::string& s : splitter.finish()) {
        out.push_back(std::move(s));
    }
    return out;
}

class Splitter : public ::testing::TestWithParam<Case> {};

TEST_P(Splitter, CutsTheSameSentencesHoweverTheReplyArrives) {
    const Case& c = GetParam();
    EXPECT_EQ(split({c.reply}), c.sentences) << "whole";

    std::vector<std::string> bytes;
    for (const char b : c.reply) {
        bytes.emplace_back(1, b);
    }
    EXPECT_EQ(split(bytes), c.sentences) << "byte by byte";

    // As a model streams: each word with the blank before it.
    std::vector<std::string> words;
    for (const char b : c.reply) {
        // The empty() test opens the first piece when the reply does not start with a blank. Each
        // blank opens its own piece, so "  Hi." arrives as " " and " Hi.", while a line break
        // stays inside its piece.
        if (words.empty() || b == ' ') {
            words.emplace_back();
        }
        words.back() += b;
    }
    EXPECT_EQ(split(words), c.sentences) << "word by word";
}

// The lambda makes each row's name part of the test's name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Splitter, ::testing::ValuesIn(k_cases),
                         [](const auto& p) { return std::string(p.param.name); });

// A sentence comes out as soon as what follows it shows that it has ended, not at the end of
// the reply; one that may go on waits for what decides it.
TEST(SplitterTiming, ASentenceComesOutAsSoonAsItsEndIsCertain) {
    struct Step {
        const char* piece;
        Sentences out;
    };
    // Each step relies on the text left by those before it, so they cannot be reordered: the "It"
    // that releases the first sentence comes out itself five steps later. The blank after "big!"
    // is enough to end that sentence, but the emoji is held through its blank until "Bye" arrives.
    const Step steps[] = {
        {"Paris is", {}},
        {" the capital.", {}},  // "capital.x" would not end it
        {" It", {"Paris is the capital."}},
        {" is big, Mr.", {}},
        {" Smith... ", {}},  // an ellipsis waits for the next word
        {"really", {}},      // lower case: the sentence goes on
        {" big! ", {"It is big, Mr. Smith... really big!"}},
        {"\U0001F60E", {}},
        {" ", {}},
        {"Bye", {"\U0001F60E"}},
    };
    SentenceSplitter splitter;
    for (const Step& step : steps) {
        EXPECT_EQ(splitter.feed(step.piece), step.out) << step.piece;
    }
    // Nothing follows "Bye", so only finish() can release it.
    EXPECT_EQ(splitter.finish(), Sentences{"Bye"});
}

}  // namespace
}  // namespace tovrin
