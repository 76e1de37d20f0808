/*
 * Recognises spoken commands to change persona and tells them from ordinary messages. match_switch
 * lower-cases a copy of the utterance and searches it for the phrases of k_switch_commands, group
 * by group. The worker calls it on each non-empty text it hears. A match sets the current persona,
 * restarts the history with that persona's prompt and updates the state label, and the utterance
 * is not sent to the chat service; nullptr lets it go on as a user message.
 */
#include "conversation/switch_commands.h"

#include <algorithm>
#include <string>

namespace tovrin {

// The misheard forms ("tour", "hungary", "tongue", "tong") are what the recogniser tends to
// hear, so they are phrases in their own right.
const std::array<SwitchGroup, 10> k_switch_commands = {{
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
      "change personality to tongue tongue tongue", "change your personality to a tong tong tong",
      "change personality to a tong tong tong", "change your personality to tong tong tong",
      "change personality to tong tong tong", "change your personality to a triple t"},
     Persona::tung_tung,
     "TUNG TUNG TUNG SAHUR",
     "#ff9100"},
    {{"change back to normal", "go back to normal"}, Persona::normal, "NORMAL", "#ffffff"},
}};

const SwitchGroup* match_switch(std::string_view utterance) {
    std::string lowered(utterance);
    // Only A to Z change, whatever the locale, and the bytes of multi-byte UTF-8 characters pass
    // through untouched. The table's phrases must be lower-case, since a capital there could never
    // match.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    // Table order decides, not the position in the utterance: "go back to normal, no, change
    // personality to mean" returns the MEAN group, which is tried before NORMAL.
    for (const auto& group : k_switch_commands) {
        for (const auto phrase : group.phrases) {
            // Words before and after the phrase do not matter, but those inside it do: "Please
            // change personality to baby now" matches, "change my personality to baby" does not.
            if (lowered.find(phrase) != std::string::npos) {
                // Points into the static table, so it stays valid for the run and the caller does
                // not own it.
                return &group;
            }
        }
    }
    return nullptr;
}

}  // namespace tovrin
