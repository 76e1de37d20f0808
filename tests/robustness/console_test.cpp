// The program's console on standard output, byte for byte: whatever a peer put into a line
// (a transcript, a reply, a service's message), each call writes one line of plain text with
// no key in it.
#include "common/console.h"
#include "common/shown_text.h"
#include "support/captured_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace tovrin {
namespace {

TEST(StdoutConsole, EachCallIsOneLineOfPlainText) {
    const std::pair<std::string, std::string> cases[] = {
        {"Kalvex: Paris, obviously.", "Kalvex: Paris, obviously.\n"},
        {"", "\n"},
        {"YOU: one\ntwo\r\nthree", "YOU: one two  three\n"},
        {"Kalvex: \x1b[2J\x1b]0;owned\x07gone", "Kalvex:  [2J ]0;owned gone\n"},
        {"tab\there", "tab here\n"},
        {std::string("before\0after", 12), "before after\n"},
        {"rub\x7fout", "rub out\n"},
        {"caf\xc3\xa9 \xf0\x9f\x98\x8e stays", "caf\xc3\xa9 \xf0\x9f\x98\x8e stays\n"},
        // C1 controls (a CSI that clears the screen), a right-to-left override, a stray byte.
        {"YOU: \xc2\x9b"
         "2Jclear \xe2\x80\xae"
         "txt.exe \x9b"
         "2J",
         "YOU:  2Jclear  txt.exe \xef\xbf\xbd"
         "2J\n"},
        // A key, quoted back in part.
        {"chat request failed: HTTP 401: Invalid API Key gsk_Console0123456789 (truncated",
         "chat request failed: HTTP 401: Invalid API Key [key] (truncated\n"},
    };
    register_secrets({"gsk_Console0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJ"});
    StdoutConsole console;
    for (const auto& [given, written] : cases) {
        test::CapturedStream out(stdout, STDOUT_FILENO, "console_test_stdout.txt");
        console.line(given);
        EXPECT_EQ(out.text(), written) << given;
    }
    register_secrets({});
}

}  // namespace
}  // namespace tovrin
