// The settings as start-up builds them: default < settings file < environment < command line,
// every value checked once, and each refusal naming its source, the setting and what it takes.
// No QCoreApplication exists here, as none exists when the program reads its settings.
#include "common/settings_loader.h"
#include "support/test_ca.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// A settings file, an environment and a command line, and what start-up makes of them.
class Sources {
public:
    // Writes the settings file (mode 0600 unless told otherwise).
    void file(const std::string& text, mode_t mode = 0600) {
        // Truncate lets a second call replace the first text. A failed ASSERT leaves this method
        // only, not the test that called it.
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.data(), static_cast<qint64>(text.size()));
        f.close();
        // chmod sets the mode exactly, whereas the mode of a newly created file is narrowed by the
        // umask. The text is closed, and so flushed, before that.
        ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), mode), 0);
    }
    // The path is fixed, but the file exists only once file() or a test has put something there;
    // load() passes the path either way.
    QString path() const { return m_dir.filePath(QStringLiteral("tovrinai.conf")); }
    std::string name() const { return path().toStdString(); }
    QString dir() const { return m_dir.path(); }

    // Stands in for the process environment, so a test sets variables here without touching the
    // real ones, and those cannot change its result.
    std::map<std::string, std::string> env;
    CommandLine options;

    LoadedSettings load() const {
        // Unset gives nullopt and set-but-empty gives "", so load_settings can tell the two apart.
        const Environment lookup = [this](const char* var) -> std::optional<std::string> {
            const auto it = env.find(var);
            return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        // The path is the default settings file; the folder is where a relative name after
        // --config is looked up, so "missing.conf" becomes a path inside the temporary folder.
        return load_settings(options, lookup, path(), QDir(m_dir.path()));
    }

    // The message of the refusal, or "" when the sources are accepted.
    std::string refusal() const {
        try {
            (void)load();
        } catch (const SettingsError& e) {
            return e.what();
        }
        return "";
    }

private:
    // Each Sources has its own folder, deleted with it, so no case sees another's file.
    QTemporaryDir m_dir;
};

// ---- precedence ------------------------------------------------------------------------------

struct Layer {
    // One row's sources from weakest to strongest. The two flags stand for the options --status
    // and --desktop.
    const char* file;  // the settings file's text; nullptr: no file
    std::map<std::string, std::string> env;
    bool status_option;
    bool desktop;
};

// Two text and number settings and two switches are enough to show which layer won; the time-out
// is in milliseconds.
struct Expected {
    const char* chat_model;
    long long chat_timeout_ms;
    bool status;
    bool remember;
};

struct PrecedenceCase {
    const char* name;
    Layer layer;
    Expected expected;
};

class Precedence : public ::testing::TestWithParam<PrecedenceCase> {};

TEST_P(Precedence, EachSourceOverridesTheOnesBefore) {
    const PrecedenceCase& c = GetParam();
    Sources s;
    // With nullptr no file is written, and load() must then accept that the default one is absent.
    if (c.layer.file != nullptr) {
        s.file(c.layer.file);
    }
    s.env = c.layer.env;
    s.options.status = c.layer.status_option;
    s.options.desktop = c.layer.desktop;
    // load() throws on a refused value, so a row that is wrongly refused fails here and not in the
    // comparisons.
    const Settings got = s.load().settings;
    EXPECT_EQ(got.chat_model, c.expected.chat_model);
    EXPECT_EQ(got.chat_timeout, std::chrono::milliseconds(c.expected.chat_timeout_ms));
    EXPECT_EQ(got.status, c.expected.status);
    EXPECT_EQ(got.remember, c.expected.remember);
}

// EnvironmentOverFile: the file says 5000 and on, the variables say " 7000 " and false, and the
// result is 7000, blanks dropped, and false. A value that is empty or only blanks counts as not
// given, so the earlier one stands. --desktop, unlike --status, changes only the defaults:
// "remember = no" in the file and TOVRINAI_STATUS=0 both beat it, while --status beats the
// environment's "off".
INSTANTIATE_TEST_SUITE_P(
    Table, Precedence,
    ::testing::Values(
        PrecedenceCase{"Defaults",
                       {nullptr, {}, false, false},
                       {"llama-3.3-70b-versatile", 60'000, false, false}},
        PrecedenceCase{
            "FileOverDefault",
            {"chat_model = from-file\nchat_timeout_ms = 5000\nstatus = yes\n", {}, false, false},
            {"from-file", 5000, true, false}},
        PrecedenceCase{"EnvironmentOverFile",
                       {"chat_model = from-file\nchat_timeout_ms = 5000\nstatus = on\n",
                        {{"TOVRINAI_CHAT_MODEL", "from-env"},
                         {"TOVRINAI_CHAT_TIMEOUT_MS", " 7000 "},
                         {"TOVRINAI_STATUS", "false"}},
                        false,
                        false},
                       {"from-env", 7000, false, false}},
        PrecedenceCase{"CommandLineOverEnvironment",
                       {"status = 0\n", {{"TOVRINAI_STATUS", "off"}}, true, false},
                       {"llama-3.3-70b-versatile", 60'000, true, false}},
        PrecedenceCase{"AnEmptyValueLeavesTheOneBefore",
                       {"chat_model = from-file\nremember =\n",
                        {{"TOVRINAI_CHAT_MODEL", ""}, {"TOVRINAI_REMEMBER", "  "}},
                        false,
                        false},
                       {"from-file", 60'000, false, false}},
        PrecedenceCase{"DesktopTurnsStatusAndRememberOn",
                       {nullptr, {}, false, true},
                       {"llama-3.3-70b-versatile", 60'000, true, true}},
        PrecedenceCase{"DesktopDefaultsGiveWayToTheFileAndTheEnvironment",
                       {"remember = no\n", {{"TOVRINAI_STATUS", "0"}}, false, true},
                       {"llama-3.3-70b-versatile", 60'000, false, false}}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- values that are not accepted ------------------------------------------------------------

constexpr const char* k_timeout_takes =
    "chat_timeout_ms takes a whole number of milliseconds from 1 to 3600000 (1 hour)";
// Begins without the setting's name, because status and fast share it; each row ends its own text
// with the name and a blank.
constexpr const char* k_bool_takes = "takes 1, true, yes or on, or 0, false, no or off";
// Shared by chat_url and speech_url, so the name is again left to the row.
constexpr const char* k_http_takes =
    "takes an https:// URL, or http:// to this machine (localhost, 127.0.0.0/8 or [::1])";

// A row is either a variable with its value or a whole line for the file. The message is a
// std::string because most rows join their own text to one of the shared endings above.
struct BadCase {
    const char* name;
    const char* variable;  // set in the environment; nullptr: `line` goes in the file
    const char* value;
    std::string message;  // "FILE" stands for the settings file's path
};

class BadValue : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadValue, StopsStartUpNamingSourceSettingAndWhatItTakes) {
    const BadCase& c = GetParam();
    Sources s;
    if (c.variable != nullptr) {
        s.env[c.variable] = c.value;
    } else {
        s.file(std::string("# comment\n\n") + c.value + "\n");
    }
    std::string expected = c.message;
    // The temporary path is known only when the test runs, so the table holds a placeholder. Only
    // the first one is replaced, and rows from the environment have none.
    if (const auto at = expected.find("FILE"); at != std::string::npos) {
        expected.replace(at, 4, s.name());
    }
    EXPECT_EQ(s.refusal(), expected);
}

// The numbers sit around the limits: 0 and 3600001 lie just outside 1 to 3600000, and the 23-digit
// one does not fit 64 bits yet is still called out of range. "-5" and "30s" are not plain whole
// numbers, so their messages give no reason in brackets. 127.0.0.1.example is a host name that
// merely begins like a loopback address. The refused chat_key is never quoted, and the escape
// character in the speaker's name is printed as \x1B, so the message itself holds no control
// character.
INSTANTIATE_TEST_SUITE_P(
    Table, BadValue,
    ::testing::Values(
        BadCase{"TimeoutOverflow", "TOVRINAI_CHAT_TIMEOUT_MS", "9223372036854775807",
                std::string("TOVRINAI_CHAT_TIMEOUT_MS: chat_timeout_ms = \"9223372036854775807\" "
                            "is not accepted (out of range); ") +
                    k_timeout_takes},
        BadCase{"TimeoutBeyondUnsigned", "TOVRINAI_CHAT_TIMEOUT_MS", "99999999999999999999999",
                std::string("TOVRINAI_CHAT_TIMEOUT_MS: chat_timeout_ms = "
                            "\"99999999999999999999999\" is not accepted (out of range); ") +
                    k_timeout_takes},
        BadCase{"TimeoutAboveAnHour", "TOVRINAI_CHAT_TIMEOUT_MS", "3600001",
                std::string("TOVRINAI_CHAT_TIMEOUT_MS: chat_timeout_ms = \"3600001\" is not "
                            "accepted (out of range); ") +
                    k_timeout_takes},
        BadCase{"TimeoutZero", nullptr, "chat_timeout_ms = 0",
                std::string("FILE:3: chat_timeout_ms = \"0\" is not accepted (out of range); ") +
                    k_timeout_takes},
        BadCase{"TimeoutNegative", "TOVRINAI_CHAT_TIMEOUT_MS", "-5",
                std::string("TOVRINAI_CHAT_TIMEOUT_MS: chat_timeout_ms = \"-5\" is not "
                            "accepted; ") +
                    k_timeout_takes},
        BadCase{
            "TimeoutWithUnit", nullptr, "chat_timeout_ms = 30s",
            std::string("FILE:3: chat_timeout_ms = \"30s\" is not accepted; ") + k_timeout_takes},
        BadCase{"BooleanWord", nullptr, "status = maybe",
                std::string("FILE:3: status = \"maybe\" is not accepted; status ") + k_bool_takes},
        BadCase{
            "BooleanCase", "TOVRINAI_FAST", "True",
            std::string("TOVRINAI_FAST: fast = \"True\" is not accepted; fast ") + k_bool_takes},
        BadCase{"PlainHttpElsewhere", "TOVRINAI_SPEECH_URL", "http://speech.example/recognize",
                std::string("TOVRINAI_SPEECH_URL: speech_url = \"http://speech.example/recognize\" "
                            "is not accepted (plain http to a host that is not this machine); "
                            "speech_url ") +
                    k_http_takes},
        BadCase{"PlainHttpToALookAlike", nullptr, "chat_url = http://127.0.0.1.example/v1",
                std::string("FILE:3: chat_url = \"http://127.0.0.1.example/v1\" is not accepted "
                            "(plain http to a host that is not this machine); chat_url ") +
                    k_http_takes},
        BadCase{"PlainWsElsewhere", nullptr, "tts_url = ws://10.0.0.7/tts",
                "FILE:3: tts_url = \"ws://10.0.0.7/tts\" is not accepted (plain ws to a host that "
                "is not this machine); tts_url takes a wss:// URL, or ws:// to this machine "
                "(localhost, 127.0.0.0/8 or [::1])"},
        BadCase{"OtherScheme", "TOVRINAI_CHAT_URL", "ftp://127.0.0.1/x",
                std::string("TOVRINAI_CHAT_URL: chat_url = \"ftp://127.0.0.1/x\" is not "
                            "accepted; chat_url ") +
                    k_http_takes},
        BadCase{"KeyWithABlankIsNeverShown", nullptr,
                "chat_key = gsk_secretsecretsecret with a blank",
                "FILE:3: chat_key (its value is not shown) is not accepted; chat_key takes "
                "printable ASCII characters without blanks"},
        BadCase{"ControlCharacterInAName", "TOVRINAI_SPEAKER", "Speaker\x1b[2J",
                "TOVRINAI_SPEAKER: speaker = \"Speaker\\x1B[2J\" is not accepted; speaker takes "
                "UTF-8 text without control characters"},
        BadCase{"NotAKeyValueLine", nullptr, "chat_model", "FILE:3: not a \"key = value\" line"}),
    [](const auto& p) { return std::string(p.param.name); });

// Each time-out's default, and each one read from its own environment variable.
TEST(Settings, EveryTimeOutHasItsDefaultAndItsVariable) {
    // A pointer to member lets one loop read and compare whichever field of Settings a row names.
    struct TimeOut {
        const char* variable;
        std::chrono::milliseconds Settings::*member;
        std::chrono::milliseconds fallback;
    };
    // A new time-out needs its row here; the loops below cover it without further change.
    const TimeOut time_outs[] = {
        {"TOVRINAI_CHAT_CONNECT_TIMEOUT_MS", &Settings::chat_connect_timeout, 10s},
        {"TOVRINAI_CHAT_TIMEOUT_MS", &Settings::chat_timeout, 60s},
        {"TOVRINAI_SPEECH_CONNECT_TIMEOUT_MS", &Settings::speech_connect_timeout, 10s},
        {"TOVRINAI_SPEECH_TIMEOUT_MS", &Settings::speech_timeout, 15s},
        {"TOVRINAI_TTS_CONNECT_TIMEOUT_MS", &Settings::tts_connect_timeout, 10s},
        {"TOVRINAI_TTS_TIMEOUT_MS", &Settings::tts_timeout, 60s},
    };
    // An empty Sources: no file, no variables and no options, so every value is its default.
    const Settings defaults = Sources().load().settings;
    for (const TimeOut& t : time_outs) {
        EXPECT_EQ(defaults.*t.member, t.fallback) << t.variable;
        Sources s;
        // 1234 ms is no row's default, so finding it shows that the variable was read.
        s.env[t.variable] = "1234";
        const Settings got = s.load().settings;
        EXPECT_EQ(got.*t.member, 1234ms) << t.variable;
        // The other five must keep their defaults. This catches a variable wired to the wrong
        // field, such as the connect time-out's setting the whole request's.
        for (const TimeOut& other : time_outs) {
            if (other.member != t.member) {
                EXPECT_EQ(got.*other.member, other.fallback) << t.variable << " set";
            }
        }
    }
}

TEST(Settings, LoopbackHostsMayBeSpokenToInTheClear) {
    for (const char* url :
         {"http://127.0.0.1:11434/v1/chat/completions", "http://localhost:8080/v1/chat/completions",
          "http://[::1]/v1", "http://127.255.0.9/v1"}) {
        Sources s;
        s.env["TOVRINAI_CHAT_URL"] = url;
        s.env["TOVRINAI_TTS_URL"] = std::string("ws") + (url + 4);
        const Settings got = s.load().settings;
        EXPECT_EQ(got.chat_url, QUrl(QString::fromLatin1(url)));
        EXPECT_EQ(got.tts_url.scheme(), "ws") << url;
    }
}

// ---- the file --------------------------------------------------------------------------------

TEST(SettingsFile, ValuesAreVerbatimToTheEndOfTheLine) {
    Sources s;
    // Mixes CRLF and LF line ends, an empty line, tabs, and a last line with no line end. A '#'
    // begins a comment only as the first character after any blanks.
    s.file(
        "# TovrinAI\r\n"
        "\r\n"
        "   # an indented comment\n"
        "chat_model =  vendor/model,v2;fast=yes # not a comment  \r\n"
        "speaker=Built-in Audio; Analog, Stereo\n"
        "\tmicrophone\t=\tUSB = Mic #2\t\n"
        "tts_version = 1-143.0.3650.75");
    const LoadedSettings got = s.load();
    // Blanks and the carriage return at the ends are cut; commas, semicolons, '=' and '#' inside
    // the value stay.
    EXPECT_EQ(got.settings.chat_model, "vendor/model,v2;fast=yes # not a comment");
    EXPECT_EQ(got.settings.speaker, "Built-in Audio; Analog, Stereo");
    // Only the first '=' separates key from value, so the second belongs to the microphone's name.
    EXPECT_EQ(got.settings.microphone, "USB = Mic #2");
    EXPECT_EQ(got.settings.tts_version, "1-143.0.3650.75");
    // Comments and empty lines must not be taken for unknown settings.
    EXPECT_TRUE(got.warnings.empty());
}

TEST(SettingsFile, UnknownAndRepeatedKeysAreWarnedAboutByLine) {
    Sources s;
    s.file("chat_modle = typo\nchat_model = a\nchat_model = b\n");
    const LoadedSettings got = s.load();
    EXPECT_EQ(got.settings.chat_model, "b");
    // ASSERT, because the lines below index the list. The warnings come in the order of the file's
    // lines.
    ASSERT_EQ(got.warnings.size(), 2u);
    EXPECT_EQ(got.warnings[0], s.name() + ":1: unknown setting \"chat_modle\", ignored");
    EXPECT_EQ(got.warnings[1],
              s.name() + ":3: chat_model is set again (first on line 2); this line wins");
}

struct PermissionCase {
    const char* name;
    mode_t mode;
    const char* text;
    const char* refusal;  // after "cannot use the settings file FILE: "; nullptr: accepted
    bool warned;
};

class Permissions : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(Permissions, WritableByOthersIsRefusedAKeyReadableByOthersIsWarnedAbout) {
    const PermissionCase& c = GetParam();
    Sources s;
    s.file(c.text, c.mode);
    if (c.refusal != nullptr) {
        // The advice in each refused row ends with "chmod go-w ", and the path completes the
        // command.
        EXPECT_EQ(s.refusal(),
                  "cannot use the settings file " + s.name() + ": " + c.refusal + s.name());
        // load() would throw for a refused file, so the checks on warnings are for accepted ones
        // only.
        return;
    }
    const LoadedSettings got = s.load();
    if (c.warned) {
        ASSERT_EQ(got.warnings.size(), 1u);
        EXPECT_EQ(got.warnings[0], s.name() +
                                       " holds chat_key and group or others may read it; make it "
                                       "readable by you alone: chmod 600 " +
                                       s.name());
    } else {
        EXPECT_TRUE(got.warnings.empty());
    }
}

// Any write bit for group (0664) or others (0602) is refused, whatever the file holds. Read bits
// alone (0644, 0640) are accepted, with a warning only if chat_key is in the file: the same 0644
// with just chat_model gives none.
INSTANTIATE_TEST_SUITE_P(
    Table, Permissions,
    ::testing::Values(
        PermissionCase{"GroupWritable", 0664, "chat_model = m\n",
                       "group or others may write to it (mode 0664); make it writable by you "
                       "alone: chmod go-w ",
                       false},
        PermissionCase{"OthersWritable", 0602, "chat_model = m\n",
                       "group or others may write to it (mode 0602); make it writable by you "
                       "alone: chmod go-w ",
                       false},
        PermissionCase{"KeyReadableByOthers", 0644, "chat_key = gsk_abc\n", nullptr, true},
        PermissionCase{"KeyReadableByGroup", 0640, "chat_key = gsk_abc\n", nullptr, true},
        PermissionCase{"KeyPrivate", 0600, "chat_key = gsk_abc\n", nullptr, false},
        PermissionCase{"NoKeyReadableByOthers", 0644, "chat_model = m\n", nullptr, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(SettingsFile, TheDefaultMayBeAbsentANamedOneMayNot) {
    Sources s;
    // Nothing has been written at the default path, and that is accepted.
    EXPECT_EQ(s.refusal(), "");
    // The same absence becomes an error once the user has named the file, and the message gives
    // its source and full path.
    s.options.config = QStringLiteral("missing.conf");
    EXPECT_EQ(s.refusal(), "--config: cannot use the settings file " +
                               QDir(s.dir()).filePath("missing.conf").toStdString() +
                               ": No such file or directory");
}

TEST(SettingsFile, AFifoInItsPlaceIsRefusedNotWaitedOn) {
    Sources s;
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and here
    // nobody does, so a plain open would hang the test. Mode 0600 makes sure it is the kind of
    // file, not its permissions, that is refused.
    ASSERT_EQ(::mkfifo(QFile::encodeName(s.path()).constData(), 0600), 0);
    EXPECT_EQ(s.refusal(), "cannot use the settings file " + s.name() + ": not a regular file");
}

// ---- the CA file -----------------------------------------------------------------------------

TEST(CaFile, AnUnreadableOrEmptyOneIsRefusedAtStartUp) {
    Sources s;
    const std::string takes =
        "; ca_file takes a readable PEM file holding at least one CA "
        "certificate";
    const QString empty = QDir(s.dir()).filePath("empty.pem");
    // Opening the temporary QFile for writing creates the file, and its destruction closes it,
    // still empty. It can be read, so the refusal is about the missing certificate.
    QFile(empty).open(QIODevice::WriteOnly);
    s.env["TOVRINAI_CA_FILE"] = empty.toStdString();
    EXPECT_EQ(s.refusal(), "TOVRINAI_CA_FILE: ca_file = \"" + empty.toStdString() +
                               "\" is not accepted (the CA file " + empty.toStdString() +
                               " holds no PEM certificate)" + takes);

    // A folder cannot be read as a file, whoever runs the test.
    s.env["TOVRINAI_CA_FILE"] = s.dir().toStdString();
    // Only the beginning is compared, because the system's reason for the failure follows the
    // colon. The whole message is printed if it does not match.
    EXPECT_EQ(s.refusal().rfind("TOVRINAI_CA_FILE: ca_file = \"" + s.dir().toStdString() +
                                    "\" is not accepted (cannot read the CA file " +
                                    s.dir().toStdString() + ": ",
                                0),
              0u)
        << s.refusal();

    // The environment outranks the file, so the variable has to go before the file's ca_file can
    // be tested.
    s.env.erase("TOVRINAI_CA_FILE");
    s.file("ca_file = missing.pem\n");
    const std::string missing = QDir(s.dir()).filePath("missing.pem").toStdString();
    // The quoted value stays as the user wrote it, while the reason shows the full path that was
    // tried.
    EXPECT_EQ(s.refusal(), s.name() +
                               ":1: ca_file = \"missing.pem\" is not accepted (cannot read "
                               "the CA file " +
                               missing + ": No such file or directory)" + takes);
}

TEST(CaFile, ARelativeNameInTheFileIsTakenFromTheFilesFolder) {
    Sources s;
    // A real certificate is needed here, since a file without one is refused at start-up.
    ASSERT_TRUE(QFile::copy(test::test_ca_file(), QDir(s.dir()).filePath("proxy-ca.pem")));
    s.file("ca_file = proxy-ca.pem\n");
    // The setting holds the full path, not the name as written, so later use does not depend on
    // the working directory.
    EXPECT_EQ(s.load().settings.ca_file, QDir(s.dir()).filePath("proxy-ca.pem"));
}

}  // namespace
}  // namespace tovrin
