// Whole conversations with both keys set, one where the chat service refuses the key and two
// where the services echo the keys back in their errors (as they were sent, and encoded or in
// part): no piece of either key ten characters long ever reaches standard output, standard
// error (the program's own diagnostics switched on) or any file the program writes, and the
// fake services' log records them only as their length.
#include "robustness/rig.h"
#include "support/wait_until.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Standard output and standard error go to files while it lives.
class CapturedOutput {
public:
    CapturedOutput() {
        std::fflush(stdout);
        std::fflush(stderr);
        for (int i = 0; i < 2; ++i) {
            m_saved[i] = ::dup(k_fds[i]);
            const int file = ::open(path(i).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(file, k_fds[i]);
            ::close(file);
        }
    }
    ~CapturedOutput() { restore(); }

    // Ends the capture; what went to standard output (0) or error (1).
    QByteArray text(int which) {
        restore();
        QFile f(QString::fromStdString(path(which)));
        const QByteArray text = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        f.remove();
        return text;
    }

private:
    static constexpr int k_fds[2] = {STDOUT_FILENO, STDERR_FILENO};
    std::string path(int i) const {
        return testing::TempDir() + (i == 0 ? "secrets_stdout.txt" : "secrets_stderr.txt");
    }
    void restore() {
        std::fflush(stdout);
        std::fflush(stderr);
        for (int i = 0; i < 2; ++i) {
            if (m_saved[i] >= 0) {
                ::dup2(m_saved[i], k_fds[i]);
                ::close(m_saved[i]);
                m_saved[i] = -1;
            }
        }
    }
    int m_saved[2] = {-1, -1};
};

// The program's own diagnostics, all of them, while it lives.
class AllDiagnostics {
public:
    AllDiagnostics() { QLoggingCategory::setFilterRules(QStringLiteral("tovrin.*=true")); }
    ~AllDiagnostics() { QLoggingCategory::setFilterRules(QString()); }
};

struct Case {
    const char* name;
    QJsonObject scenario;
    int passes;
    std::vector<std::string> lines;  // standard output after start-up's and START's lines
    std::string screen = std::string("TovrinAI: ") + test::k_reply;  // the reply area at rest
};

std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << c.name;
}

const std::string Q = std::string("YOU: ") + test::k_phrase;

QJsonObject refusing_the_key() {
    QJsonObject scenario = test::base_scenario();
    QJsonObject chat = scenario.value("chat").toObject();
    chat.insert("api_key", "gsk_SomeoneElsesKey000000000000000000000000000000000000");
    scenario.insert("chat", chat);
    return scenario;
}

// Errors that quote the keys back: the chat service in its message, the recognition service
// in its reason phrase. Each key straddles the point where its message is shortened for the
// console, so that a key taken out only after shortening would leave a piece of itself.
const QString k_chat_echo = QStringLiteral("Invalid API Key ") + QString(264, '.') + ' ';
const QString k_speech_echo = QStringLiteral("Forbidden ") + QString(40, 'x');

QJsonObject echoing_the_keys() {
    const QJsonArray chat_failure{QJsonObject{
        {"request", 1},
        {"status", 401},
        {"body", QJsonObject{{"error", QJsonObject{{"message", k_chat_echo + test::k_chat_key},
                                                   {"type", "invalid_request_error"}}}}}}};
    const QJsonArray speech_failure{QJsonObject{
        {"request", 1}, {"status", 403}, {"reason", k_speech_echo + test::k_speech_key}}};
    QJsonObject scenario = test::base_scenario();
    for (const auto& [service, failures] :
         {std::pair{"chat", chat_failure}, std::pair{"speech", speech_failure}}) {
        QJsonObject part = scenario.value(QLatin1String(service)).toObject();
        part.insert("failures", failures);
        scenario.insert(QLatin1String(service), part);
    }
    return scenario;
}

class Secrets : public ::testing::TestWithParam<Case> {};

TEST_P(Secrets, NeverLeaveTheProgram) {
    const Case& c = GetParam();
    test::FakeServices services(c.scenario);
    bool held = false;
    std::map<QString, QByteArray> written;  // every file in the working directory
    QByteArray out;
    QByteArray err;
    {
        CapturedOutput captured;
        {
            AllDiagnostics diagnostics;
            const int passes = c.passes;
            test::ProgramRig rig(test::settings_for(services),
                                 [passes](int attempt) {
                                     return attempt > passes ? test::Attempt::hold
                                                             : test::Attempt::phrase;
                                 },
                                 {{}, /*stdout_console=*/true});
            rig.click("btn");
            held = rig.microphone().wait_holding(passes + 1, 30s);
            const QString screen = QString::fromStdString(c.screen);
            EXPECT_TRUE(
                test::wait_until([&] { return rig.reply_area()->toPlainText() == screen; }, 10s))
                << rig.reply_area()->toPlainText().toStdString();
            QDirIterator files(rig.dir(), QDir::Files | QDir::Hidden | QDir::System,
                               QDirIterator::Subdirectories);
            while (files.hasNext()) {
                const QString path = files.next();
                QFile f(path);
                written[path] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
            }
        }
        out = captured.text(0);
        err = captured.text(1);
    }
    ASSERT_TRUE(held) << out.toStdString() << err.toStdString();

    std::vector<std::string> lines{"RUNNING UPDATED CODE", "started: False thread alive: None"};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    std::string expected;
    for (const auto& l : lines) {
        expected += l + '\n';
    }
    EXPECT_EQ(out.toStdString(), expected);

    QFile log_file(services.log_path());
    ASSERT_TRUE(log_file.open(QIODevice::ReadOnly));
    // What the program sent, as the fakes logged it; not the replies they made up themselves.
    QByteArray log;
    for (const QByteArray& line : log_file.readAll().split('\n')) {
        QJsonObject entry = QJsonDocument::fromJson(line).object();
        entry.remove("reply");
        log += QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n';
    }
    const QByteArray fake_output = services.output();
    // Any piece of either key ten characters long.
    std::vector<QByteArray> pieces;
    for (const QByteArray& key : {QByteArray(test::k_chat_key), QByteArray(test::k_speech_key)}) {
        for (qsizetype i = 0; i + 10 <= key.size(); ++i) {
            pieces.push_back(key.mid(i, 10));
        }
    }
    for (const QByteArray& key : pieces) {
        EXPECT_FALSE(out.contains(key)) << key.toStdString();
        EXPECT_FALSE(err.contains(key)) << key.toStdString() << " on stderr:\n"
                                        << err.toStdString();
        EXPECT_FALSE(log.contains(key)) << key.toStdString();
        EXPECT_FALSE(fake_output.contains(key)) << key.toStdString();
        for (const auto& [path, content] : written) {
            EXPECT_FALSE(content.contains(key))
                << key.toStdString() << " in " << path.toStdString();
        }
    }
    // What the log keeps of them: their length.
    EXPECT_TRUE(log.contains("\"authorization\":\"Bearer <56 chars>\""))
        << log.left(600).toStdString();
    EXPECT_TRUE(log.contains("\"key\":\"<39 chars>\"")) << log.left(600).toStdString();
}

// Services that quote the keys back as they were sent, written otherwise: the chat service
// every character of the key but letters and digits as a JSON escape (`gsk\u005f...`) and
// its first and last twelve characters apart, on every request; the recognition service the
// key percent-encoded in its reason phrase, in the middle of a longer text.
// A chat service that puts the chat key into its reply.
QJsonObject replying_with_the_key() {
    QJsonObject scenario = test::base_scenario();
    QJsonObject chat = scenario.value("chat").toObject();
    chat.insert("replies", QJsonArray{"Your key is " + QString::fromLatin1(test::k_chat_key) +
                                      ", keep it safe."});
    scenario.insert("chat", chat);
    return scenario;
}

QJsonObject echoing_the_keys_encoded() {
    QJsonObject scenario = test::base_scenario();
    QJsonObject chat = scenario.value("chat").toObject();
    chat.insert("echo_key", true);
    chat.insert("failures", QJsonArray{QJsonObject{{"request", 1}, {"status", 401}}});
    scenario.insert("chat", chat);
    QByteArray encoded_key;
    for (const char c : QByteArray(test::k_speech_key)) {
        encoded_key += '%' + QByteArray::number(static_cast<unsigned char>(c), 16);
    }
    QJsonObject speech = scenario.value("speech").toObject();
    speech.insert(
        "failures",
        QJsonArray{QJsonObject{
            {"request", 1},
            {"status", 403},
            {"reason", "Forbidden: key=" + QString::fromLatin1(encoded_key) + " is not enabled"}}});
    scenario.insert("speech", speech);
    return scenario;
}

INSTANTIATE_TEST_SUITE_P(
    Conversations, Secrets,
    ::testing::Values(Case{"RejectedKey",
                           refusing_the_key(),
                           2,
                           {Q, "chat request failed: HTTP 401: Invalid API Key", Q,
                            "chat request failed: HTTP 401: Invalid API Key"},
                           ""},
                      Case{"KeysEchoedInErrors",
                           echoing_the_keys(),
                           3,
                           {Q,
                            "chat request failed: HTTP 401: " + k_chat_echo.toStdString() + "[key]",
                            Q, std::string("Kalvex: ") + test::k_reply}},
                      Case{"KeysEchoedEncodedAndInPart",
                           echoing_the_keys_encoded(),
                           3,
                           {Q,
                            "chat request failed: HTTP 401: Invalid API Key [key] (it begins "
                            "[key] and ends [key])",
                            Q, std::string("Kalvex: ") + test::k_reply}},
                      // Neither printed, nor typed into the window, nor read out to the voice.
                      Case{"KeyInTheReply",
                           replying_with_the_key(),
                           1,
                           {Q, "Kalvex: Your key is [key], keep it safe."},
                           "TovrinAI: Your key is [key], keep it safe."}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tovrin
