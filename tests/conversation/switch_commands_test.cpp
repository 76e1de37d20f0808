/*
 * Checks the spoken commands that switch persona, first with hand-picked utterances and then
 * against a whole table of phrases written out again here. The program's group and the table's
 * group are each turned into one string of persona, label and colour and compared as text. The
 * comparison runs in both directions: each told phrase has to match, and each phrase the program
 * holds has to be a told one. The order of the table counts, since the earlier group wins. The
 * last test checks the prompts that the personas lead to.
 */
#include "conversation/switch_commands.h"
#include "conversation/personalities.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tovrin {
namespace {

struct Case {
    const char* utterance;
    std::optional<Persona> persona;  // nullopt: an ordinary message
};

class SwitchCheck : public ::testing::TestWithParam<Case> {};

TEST_P(SwitchCheck, FindsTheFirstMatchingGroup) {
    const SwitchGroup* group = match_switch(GetParam().utterance);
    if (!GetParam().persona) {
        EXPECT_EQ(group, nullptr);
    } else {
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->persona, *GetParam().persona);
    }
}

// A group matches when the utterance contains one of its phrases, so "assistant" is caught by
// "change personality to ass". The wording has to be exact: "change your personality to a mean
// one" finds nothing, because "a mean" is a phrase only without "your". In the same way "triple t"
// needs the "a" before it.
INSTANTIATE_TEST_SUITE_P(
    Utterances, SwitchCheck,
    ::testing::Values(Case{"change personality to assistant", Persona::ass},  // a plain substring
                      Case{"Change Your Personality To Zesty", Persona::zesty},
                      Case{"change personality to a hungry baby",
                           Persona::hungry},  // earlier group wins
                      Case{"change your personality to a mean one", std::nullopt},
                      Case{"change tour personality to mean please", Persona::meanie},
                      Case{"could you change personality to hungary", Persona::hungry},
                      Case{"change your personality to a triple t", Persona::tung_tung},
                      Case{"change personality to tongue tongue tongue", Persona::tung_tung},
                      Case{"change personality to fast talker", Persona::fasttalker},
                      Case{"change your personality to a depressed robot", Persona::depressed},
                      Case{"GO BACK TO NORMAL", Persona::normal},
                      Case{"change back to normal", Persona::normal},
                      Case{"what is the capital of france", std::nullopt},
                      Case{"change your personality to triple t", std::nullopt}));

// The command table as users are told it, written out here phrase by phrase in the order the
// groups are tried, misheard forms included. The program's own table is only ever compared
// with it, so a slip in either shows.
struct Group {
    std::vector<std::string> phrases;
    Persona persona;
    const char* label;
    const char* colour;
};

const std::vector<Group>& told_table() {
    // Built on the first call and kept, so the references the tests take into it stay valid.
    // Moving a group changes which one the order test expects to win.
    static const std::vector<Group> groups = {
        {{"change your personality to mean", "change personality to mean",
          "change tour personality to mean", "change personality to a mean"},
         Persona::meanie,
         "MEAN",
         "#ff0000"},
        {{"change your personality to an ass", "change personality to an ass",
          "change your personality to ass", "change personality to ass"},
         Persona::ass,
         "ass?",
         "#fbe4be"},
        {{"change your personality to zesty", "change your personality to a zesty",
          "change personality to zesty", "change personality to a zesty"},
         Persona::zesty,
         "ZESTY",
         "#ff00d4"},
        {{"change your personality to a hungry", "change personality to a hungry",
          "change your personality to hungry", "change personality to hungry",
          "change your personality to a hungary", "change personality to a hungary",
          "change your personality to hungary", "change personality to hungary"},
         Persona::hungry,
         "HUNGRY",
         "#44ff00"},
        {{"change your personality to a baby", "change personality to a baby",
          "change your personality to baby", "change personality to baby"},
         Persona::stupid,
         "BABY",
         "#00fff2"},
        {{"change your personality to a depressed", "change personality to a depressed",
          "change your personality to depressed", "change personality to depressed"},
         Persona::depressed,
         "DEPRESSED",
         "#433c75"},
        {{"change your personality to a fast talker", "change personality to a fast talker",
          "change your personality to fast talker", "change personality to fast talker"},
         Persona::fasttalker,
         "FAST TALKER",
         "#ffff00"},
        {{"change your personality to a philosophical", "change personality to a philosophical",
          "change your personality to philosophical", "change personality to philosophical"},
         Persona::philosophical,
         "PHILOSOPHICAL",
         "#00ffaa"},
        {{"change your personality to a tung tung tung", "change personality to a tung tung tung",
          "change your personality to tung tung tung", "change personality to tung tung tung",
          "change your personality to a tongue tongue tongue",
          "change personality to a tongue tongue tongue",
          "change your personality to tongue tongue tongue",
          "change personality to tongue tongue tongue",
          "change your personality to a tong tong tong", "change personality to a tong tong tong",
          "change your personality to tong tong tong", "change personality to tong tong tong",
          "change your personality to a triple t"},
         Persona::tung_tung,
         "TUNG TUNG TUNG SAHUR",
         "#ff9100"},
        {{"change back to normal", "go back to normal"}, Persona::normal, "NORMAL", "#ffffff"},
    };
    return groups;
}

// What the program does with `utterance`: "persona label colour", or "none".
std::string switch_of(const std::string& utterance) {
    const SwitchGroup* g = match_switch(utterance);
    // No told() string can equal "none", as those hold spaces, so a missed phrase shows as a plain
    // mismatch instead of a read through null.
    if (g == nullptr) {
        return "none";
    }
    return std::string(persona_key(g->persona)) + " " + std::string(g->label) + " " +
           std::string(g->colour);
}

// Has to keep the format of switch_of() to the space, or the comparisons between the two fail.
std::string told(const Group& g) {
    return std::string(persona_key(g.persona)) + " " + g.label + " " + g.colour;
}

std::string upper(std::string s) {
    for (char& c : s) {
        // toupper() takes an unsigned char value or EOF; passing a negative char straight in is
        // undefined behaviour.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

TEST(SwitchTable, EveryPhraseSwitchesToItsGroupWithItsLabelAndColour) {
    for (const Group& g : told_table()) {
        for (const std::string& phrase : g.phrases) {
            EXPECT_EQ(switch_of(phrase), told(g)) << phrase;
            // Shows that case is ignored and that words around the phrase do no harm, as in "ok GO
            // BACK TO NORMAL right now".
            EXPECT_EQ(switch_of("ok " + upper(phrase) + " right now"), told(g)) << phrase;
        }
    }
}

// A phrase one letter short at either end is no command: the program's phrases are not
// shorter than the told ones (a shortened phrase would still match the whole one).
TEST(SwitchTable, APhraseOneLetterShortIsNoCommand) {
    for (const Group& g : told_table()) {
        for (const std::string& phrase : g.phrases) {
            // For "go back to normal" the two cuts are "o back to normal" and "go back to norma".
            // The test holds only while no phrase contains another: with "back to normal" added to
            // the table, the first of them would match.
            EXPECT_EQ(switch_of(phrase.substr(1)), "none") << phrase;
            EXPECT_EQ(switch_of(phrase.substr(0, phrase.size() - 1)), "none") << phrase;
        }
    }
}

// An utterance holding phrases of two groups switches to the group tried first, whichever
// phrase comes first in the utterance.
TEST(SwitchTable, OfTwoGroupsTheEarlierInTableOrderWins) {
    // NORMAL comes first in the utterance but last in the table, and MEAN is the table's first
    // group.
    EXPECT_EQ(switch_of("go back to normal and change personality to mean"), "meanie MEAN #ff0000");
    const auto& groups = told_table();
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // Starting at i + 1 keeps group i the earlier of the pair, so it is the one expected
        // below.
        for (std::size_t j = i + 1; j < groups.size(); ++j) {
            for (const std::string& later : groups[j].phrases) {
                // Varies the earlier group's phrase with j instead of trying each pair of phrases;
                // the remainder keeps the index in range. For i = 0 and j = 9, 9 % 4 picks phrase
                // 1, "change personality to mean".
                const std::string& earlier = groups[i].phrases[j % groups[i].phrases.size()];
                EXPECT_EQ(switch_of(later + " and " + earlier), told(groups[i])) << later;
                EXPECT_EQ(switch_of(earlier + " then " + later), told(groups[i])) << later;
            }
        }
    }
}

// The program knows no phrase and no group beyond the told ones.
TEST(SwitchTable, TheProgramKnowsNothingElse) {
    std::set<std::string> told_phrases;
    for (const Group& g : told_table()) {
        told_phrases.insert(g.phrases.begin(), g.phrases.end());
    }
    std::size_t phrases = 0;
    for (const SwitchGroup& g : k_switch_commands) {
        for (const auto phrase : g.phrases) {
            // Counts each entry, so a phrase held twice by the program raises the total although
            // its lookup succeeds.
            ++phrases;
            EXPECT_EQ(told_phrases.count(std::string(phrase)), 1u) << phrase;
        }
    }
    EXPECT_EQ(phrases, told_phrases.size());
    // Catches an extra group without phrases, which the loop above passes over.
    EXPECT_EQ(k_switch_commands.size(), told_table().size());
}

TEST(Personalities, EveryPersonaHasAPromptWithItsFixedOpening) {
    std::set<Persona> seen;
    for (const auto& [persona, prompt] : personalities) {
        seen.insert(persona);
        // The match is exact, case included: zesty's name ends in a small "ai" and tung_tung's has
        // a word more. The comma and space belong to the opening.
        const std::string_view opening = persona == Persona::zesty ? "your name is Tovrinai, "
                                         : persona == Persona::tung_tung
                                             ? "your name is TovrinAI sahur, "
                                             : "your name is TovrinAI, ";
        EXPECT_TRUE(prompt.starts_with(opening)) << persona_key(persona);
        EXPECT_EQ(prompt_for(persona), prompt);
    }
    // `seen` is a set, so a persona listed twice counts once and cannot make up for a missing one.
    EXPECT_EQ(seen.size(), k_all_personas.size());
}

}  // namespace
}  // namespace tovrin
