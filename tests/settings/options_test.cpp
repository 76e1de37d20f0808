// The real program's command line: the answers that need no display, the usage for an option it
// does not know, and a setting that stops start-up before any window.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tovrin {
namespace {

// Starts the real binary as a child process with every display variable taken away, then compares
// its exit code, stdout and stderr with exact expected text. Each test goes through run(), which
// gives the child a fresh home folder, waits for it to end and returns what it left in an Outcome.
// The cases fall into three groups by exit code: 0 for answers, 2 for an unusable command line, 1
// for a setting that stops start-up.
struct Outcome {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// The program with no display at all: no DISPLAY, no WAYLAND_DISPLAY, no QT_QPA_PLATFORM.
Outcome run(const QStringList& arguments, const std::map<QString, QString>& env = {}) {
    // A new folder for each run serves as both HOME and working directory, so no settings file of
    // the developer's own home is picked up there; it is removed when run() returns.
    QTemporaryDir home;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const char* gone : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        e.remove(QString::fromLatin1(gone));
    }
    e.insert("HOME", home.path());
    // Applied after the removals and HOME, so a case's own variables win over both.
    for (const auto& [name, value] : env) {
        e.insert(name, value);
    }
    QProcess program;
    program.setProcessEnvironment(e);
    program.setWorkingDirectory(home.path());
    program.start(qEnvironmentVariable("TOVRINAI_BINARY"), arguments);
    Outcome r;
    // Also false when the binary could not be started at all, for instance with TOVRINAI_BINARY
    // unset. The second wait reaps the killed child, and the Outcome goes back with exit code -1,
    // which none of the expected codes 0, 1 and 2 matches.
    if (!program.waitForFinished(20'000)) {
        program.kill();
        program.waitForFinished();
        ADD_FAILURE() << "the program did not end";
        return r;
    }
    // An exit code means something only after a normal exit; a crash is reported here, not read as
    // a code.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    r.exit_code = program.exitCode();
    r.out = program.readAllStandardOutput().toStdString();
    r.err = program.readAllStandardError().toStdString();
    return r;
}

bool starts_with(const std::string& text, const std::string& head) {
    // Searching backwards from position 0 can match only at position 0, so the rest of a long text
    // is not scanned.
    return text.rfind(head, 0) == 0;
}

TEST(Options, VersionAndHelpAnswerWithNoDisplay) {
    const Outcome version = run({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "TovrinAI 1.1\n");
    EXPECT_EQ(version.err, "");

    const Outcome help = run({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(starts_with(help.out, "Usage: tovrinai [options]\n")) << help.out;
    for (const char* option :
         {"--version", "--list-devices", "--config FILE", "--status", "--fast", "--desktop"}) {
        // The line feeds on both sides and the two blanks demand the option alone on its line:
        // "--config" without " FILE" would not be found.
        EXPECT_NE(help.out.find(std::string("\n  ") + option + "\n"), std::string::npos) << option;
    }
    EXPECT_EQ(run({"-h"}).out, help.out);
}

// With SDL's dummy driver (the test environment's): each list holds SDL's one default device.
TEST(Options, ListDevicesSaysWhichIsWhichWithNoDisplay) {
    const Outcome r = run({"--list-devices"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out,
              "microphone: System audio capture device\n"
              "speaker: System audio output device\n");
}

struct UsageCase {
    const char* name;
    QStringList arguments;
    const char* first_line;
};

class Usage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(Usage, AnUnusableCommandLinePrintsTheUsageOnStderrAndExitsTwo) {
    const UsageCase& c = GetParam();
    const Outcome r = run(c.arguments);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    // The message, one empty line, then the usage; what follows the usage's first line is left
    // unchecked here.
    EXPECT_TRUE(starts_with(r.err, std::string(c.first_line) + "\n\nUsage: tovrinai [options]\n"))
        << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Usage,
    ::testing::Values(
        UsageCase{"UnknownOption", {"--bogus"}, "TovrinAI: Unknown option 'bogus'."},
        UsageCase{
            "ToolkitOption", {"-platform", "offscreen"}, "TovrinAI: Unknown option 'platform'."},
        UsageCase{"ConfigWithoutFile", {"--config"}, "TovrinAI: Missing value after '--config'."},
        UsageCase{"StrayArgument", {"hello"}, "TovrinAI: Unexpected argument 'hello'."}),
    [](const auto& p) { return std::string(p.param.name); });

// Start-up failures of the settings end the program before the window, and before the first
// console line, with one line on stderr.
TEST(Options, ABadSettingStopsStartUpBeforeAnyWindow) {
    // The largest signed 64-bit number: it parses as a number, but lies far above the limit of
    // 3600000.
    const Outcome timeout = run({}, {{"TOVRINAI_CHAT_TIMEOUT_MS", "9223372036854775807"}});
    EXPECT_EQ(timeout.exit_code, 1);
    EXPECT_EQ(timeout.out, "");
    EXPECT_EQ(timeout.err,
              "TovrinAI: TOVRINAI_CHAT_TIMEOUT_MS: chat_timeout_ms = \"9223372036854775807\" is "
              "not accepted (out of range); chat_timeout_ms takes a whole number of milliseconds "
              "from 1 to 3600000 (1 hour)\n");

    const Outcome missing = run({"--config", "/nonexistent/tovrinai.conf"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(
        missing.err,
        "TovrinAI: --config: cannot use the settings file /nonexistent/tovrinai.conf: No such "
        "file or directory\n");

    QTemporaryDir dir;
    QFile file(dir.filePath("tovrinai.conf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("# mine\nchat_url = http://api.example/v1/chat/completions\n");
    file.close();
    // Without this the mode would depend on the umask: with 002 the file would be 0664, and a
    // group-writable settings file is refused for its mode before its values matter.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const Outcome plain = run({"--config", file.fileName(), "--status"});
    EXPECT_EQ(plain.exit_code, 1);
    EXPECT_EQ(plain.out, "");
    EXPECT_EQ(plain.err, "TovrinAI: " + file.fileName().toStdString() +
                             ":2: chat_url = \"http://api.example/v1/chat/completions\" is not "
                             "accepted (plain http to a host that is not this machine); chat_url "
                             "takes an https:// URL, or http:// to this machine (localhost, "
                             "127.0.0.0/8 or [::1])\n");
}

}  // namespace
}  // namespace tovrin
