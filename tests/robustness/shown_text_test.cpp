// What the program shows of outside text, wherever it shows it: no terminal control, no
// bidirectional override and no piece of a key, however the key was written.
#include "common/shown_text.h"
#include "common/diagnostics.h"
#include "common/plain_text.h"
#include "common/redact.h"
#include "support/captured_stream.h"

#include <QLoggingCategory>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace tovrin {
namespace {

// A key of the chat service's form (56 characters) and one of the speech service's.
const std::string K = "gsk_RobustnessChatKey0123456789abcdefghijklmnopqrstuvwxy";
const std::string S = "AIzaRobustnessSpeechKey0123456789abcdef";

struct RedactionCase {
    const char* name;
    std::vector<std::string> secrets;
    std::string text;
    std::string shown;
};

std::string percent_encoded(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const char c : s) {
        out += '%';
        out += hex[static_cast<unsigned char>(c) >> 4];
        out += hex[static_cast<unsigned char>(c) & 0xF];
    }
    return out;
}

std::string entity_encoded(const std::string& s) {
    std::string out;
    for (const char c : s) {
        out += "&#" + std::to_string(static_cast<int>(c)) + ';';
    }
    return out;
}

TEST(Redaction, EveryRunOfTenAndEveryShortKeyWholeGoesHoweverWritten) {
    const std::vector<RedactionCase> cases = {
        {"the whole key", {K}, "Invalid API Key: " + K, "Invalid API Key: [key]"},
        // As the service wrote it in its JSON, and as the console gets it once decoded.
        {"JSON-escaped underscore", {K}, "key gsk\\u005f" + K.substr(4) + ".", "key [key]."},
        {"JSON-escaped, decoded", {K}, "key gsk_" + K.substr(4) + ".", "key [key]."},
        {"ten at the start", {K}, K.substr(0, 10) + " and more", "[key] and more"},
        {"twelve from the middle", {K}, "x" + K.substr(20, 12) + "y", "x[key]y"},
        {"ten at the end", {K}, "ends with " + K.substr(46), "ends with [key]"},
        {"nine are not enough", {K}, "a " + K.substr(5, 9) + " b", "a " + K.substr(5, 9) + " b"},
        {"two runs, apart", {K}, K.substr(0, 10) + " / " + K.substr(40, 16), "[key] / [key]"},
        {"both keys", {K, S}, "chat " + K + " speech " + S, "chat [key] speech [key]"},
        {"percent-encoded in a query",
         {S},
         "?key=" + percent_encoded(S) + "&x=1",
         "?key=[key]&x=1"},
        {"one percent-encoded character", {K}, "gsk%5F" + K.substr(4), "[key]"},
        {"entity-encoded", {K}, "<b>" + entity_encoded(K.substr(0, 12)) + "</b>", "<b>[key]</b>"},
        {"hex entity and named entity", {"ab&cdefghijk"}, "&#x61;b&amp;cdefghijk!", "[key]!"},
        {"decoded and plain runs side by side", {K}, "gsk&#95;" + K.substr(4, 10), "[key]"},
        {"an escape that is not one stays", {K}, "50%5 &#xZZ; \\uD83D", "50%5 &#xZZ; \\uD83D"},
        {"a one-letter key", {"e"}, "Invalid key here", "Invalid k[key]y h[key]r[key]"},
        {"a key inside the mark", {"key"}, "bad key, [key]", "bad [key], [[key]]"},
        {"a key that is the mark", {"[key]"}, "[key] x", "[key] x"},
        {"short keys below ten, side by side", {"y", "ke"}, "key y", "[key] [key]"},
        // A key built to meet the mark: what is left around it would spell a run again.
        {"a key that would meet its own mark",
         {"0123[key]456789abc"},
         "0123123[key]45456789",
         "[key]"},
        {"no secrets", {}, "anything " + K, "anything " + K},
        {"an empty secret", {""}, "anything", "anything"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Secrets(c.secrets).redact(c.text), c.shown) << c.name;
    }
    EXPECT_EQ(redacted("token " + K, {K, ""}), "token [key]");
}

TEST(Redaction, EndsOnLongTextsFullOfNearMisses) {
    // Nine characters of the key again and again, and escapes everywhere: nothing to take
    // out, and one pass over the text.
    std::string text;
    for (int i = 0; i < 20'000; ++i) {
        text += K.substr(0, 9) + "%4" + "&#9" + "\\u00";
    }
    EXPECT_EQ(Secrets({K, "e", "key"}).redact(text), text);
}

TEST(PlainText, ControlsAndOverridesBecomeSpacesTheWordsStay) {
    const std::pair<std::string, std::string> cases[] = {
        {"YOU: one\ntwo\r\nthree", "YOU: one two  three"},
        {"\x1b[2J\x1b]0;owned\x07gone", " [2J ]0;owned gone"},
        {std::string("nul\0del\x7f", 8), "nul del "},
        // C1 controls as UTF-8: CSI, NEL, the last of them; U+00A0 is no control.
        {"a\xc2\x9b"
         "2Jb\xc2\x85"
         "c\xc2\x9f"
         "d\xc2\xa0"
         "e",
         "a 2Jb c d\xc2\xa0"
         "e"},
        // Bidirectional overrides and isolates; their neighbours U+2029, U+202F, U+2065 and
        // U+206A stay.
        {"\xe2\x80\xaaL\xe2\x80\xaeR\xe2\x81\xa6I\xe2\x81\xa9P", " L R I P"},
        {"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        {"caf\xc3\xa9 \xf0\x9f\x98\x8e \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85",
         "caf\xc3\xa9 \xf0\x9f\x98\x8e \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85"},
        // Invalid UTF-8 never becomes a control: a lone C1 byte, a lead byte before a valid
        // CSI, a sequence cut short, overlong forms of CSI and of ESC, a surrogate.
        {"\x9b"
         "2J",
         "\xef\xbf\xbd"
         "2J"},
        {"\xc2\xc2\x9b", "\xef\xbf\xbd "},
        {"ab\xe2\x80", "ab\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xc0\x9b\xe0\x80\x9b", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& [given, shown] : cases) {
        EXPECT_EQ(plain_text(given), shown) << given;
    }
}

Q_LOGGING_CATEGORY(lc_test, "tovrin.test", QtInfoMsg)

TEST(ShownText, DiagnosticsAreOneLineWithoutControlsOrKeys) {
    register_secrets({K, S});
    install_diagnostics_filter();
    test::CapturedStream err(stderr, STDERR_FILENO, "shown_text_test_stderr.txt");
    qCInfo(lc_test, "the service said: %s", ("no\x1b[2J\xc2\x9b" + K.substr(3, 20)).c_str());
    qWarning("multi\nline %s", percent_encoded(S).c_str());
    diagnostic_line("TovrinAI: cannot read \xe2\x80\xae" + S);
    EXPECT_EQ(err.text(),
              "tovrin.test: the service said: no [2J [key]\n"
              "multi line [key]\n"
              "TovrinAI: cannot read  [key]\n");
    register_secrets({});
}

TEST(ShownText, PlainTextWithoutKeys) {
    register_secrets({K});
    EXPECT_EQ(shown_text("x\x1b" + K + "\xc2\x9by \xe2\x80\xae" + K.substr(30, 10)),
              "x [key] y  [key]");
    EXPECT_EQ(without_secrets("TovrinAI: \x1b" + K + " \xf0\x9f\x98\x8e"),
              "TovrinAI: \x1b[key] \xf0\x9f\x98\x8e");
    register_secrets({});
    EXPECT_EQ(shown_text(K), K);
}

}  // namespace
}  // namespace tovrin
