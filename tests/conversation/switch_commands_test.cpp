#include "conversation/switch_commands.h"
#include "conversation/personalities.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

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

TEST(SwitchTable, LabelsAndColoursFollowThePersonas) {
    struct Row {
        Persona persona;
        const char* label;
        const char* colour;
        std::size_t phrases;
    };
    const Row rows[] = {
        {Persona::meanie, "MEAN", "#ff0000", 4},
        {Persona::ass, "ass?", "#fbe4be", 4},
        {Persona::zesty, "ZESTY", "#ff00d4", 4},
        {Persona::hungry, "HUNGRY", "#44ff00", 8},
        {Persona::stupid, "BABY", "#00fff2", 4},
        {Persona::depressed, "DEPRESSED", "#433c75", 4},
        {Persona::fasttalker, "FAST TALKER", "#ffff00", 4},
        {Persona::philosophical, "PHILOSOPHICAL", "#00ffaa", 4},
        {Persona::tung_tung, "TUNG TUNG TUNG SAHUR", "#ff9100", 13},
        {Persona::normal, "NORMAL", "#ffffff", 2},
    };
    ASSERT_EQ(std::size(rows), k_switch_commands.size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(k_switch_commands[i].persona, rows[i].persona) << i;
        EXPECT_EQ(k_switch_commands[i].label, rows[i].label) << i;
        EXPECT_EQ(k_switch_commands[i].colour, rows[i].colour) << i;
        EXPECT_EQ(k_switch_commands[i].phrases.size(), rows[i].phrases) << i;
        for (const auto phrase : k_switch_commands[i].phrases) {
            EXPECT_EQ(match_switch(phrase), &k_switch_commands[i]) << phrase;
        }
    }
}

TEST(Personalities, EveryPersonaHasAPromptWithItsFixedOpening) {
    std::set<Persona> seen;
    for (const auto& [persona, prompt] : personalities) {
        seen.insert(persona);
        const std::string_view opening = persona == Persona::zesty ? "your name is Tovrinai, "
                                         : persona == Persona::tung_tung
                                             ? "your name is TovrinAI sahur, "
                                             : "your name is TovrinAI, ";
        EXPECT_TRUE(prompt.starts_with(opening)) << persona_key(persona);
        EXPECT_EQ(prompt_for(persona), prompt);
    }
    EXPECT_EQ(seen.size(), k_all_personas.size());
}

}  // namespace
}  // namespace tovrin
