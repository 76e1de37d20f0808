// The program's own wiring (App) started twice in this process: the settings screen's choices
// remembered across the two starts with remember on, nothing kept with it off; and the pictures
// found in the installed data folder when the working directory has none.
#include "main/app.h"
#include "support/recording_console.h"
#include "support/wait_until.h"
#include "ui/fonts.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Builds the real App inside the test process, works its window through clicks and keys, and
// checks what a later start makes of the choices file the earlier one left. Start holds one run of
// the program: its constructor enters the working folder and shows the window, its destructor
// stops the window, destroys the App and goes back. RememberTest supplies a folder with the
// pictures and a separate one for the remembered choices, and both outlive the Starts of a test.
// Diagnostics gathers Qt's log messages, and must be made before the Start whose warnings are
// wanted.
QString assets() {
    return qEnvironmentVariable("TOVRINAI_ASSETS");
}

// Warnings the program logs while a test runs.
class Diagnostics {
public:
    Diagnostics() {
        // Set before the handler goes in, since a message may arrive as soon as it is installed.
        s_self = this;
        m_previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& message) {
                // Qt calls the handler on whichever thread logs, so the list needs the lock.
                std::lock_guard lock(s_self->m_mutex);
                s_self->m_lines.push_back(message.toStdString());
            });
    }
    ~Diagnostics() {
        // The old handler comes back before s_self is cleared; in the other order a message in
        // between would go through a null pointer.
        qInstallMessageHandler(m_previous);
        s_self = nullptr;
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    // The handler is a plain function pointer and its lambda can capture nothing, so it finds the
    // object through this. That allows one Diagnostics at a time.
    static inline Diagnostics* s_self = nullptr;
    QtMessageHandler m_previous;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// One start of the program in `work` (which holds the pictures unless told otherwise), with
// its remembered choices in `state`, pointed at no service.
class Start {
public:
    Start(const QString& work, const QString& state, bool remember, const QString& data = {}) {
        m_old = QDir::currentPath();
        // The program looks for its pictures in the working directory, so this comes before the
        // App is built.
        QDir::setCurrent(work);
        Settings settings = Settings::from_environment();
        settings.remember = remember;
        m_app = std::make_unique<App>(settings, m_console,
                                      AppSeams{.open_microphone = {},
                                               .pause_scale = 0.0,
                                               .lockout = 0ms,
                                               .data_dir = data,
                                               .state_dir = state});
        m_app->window().widget().show();
    }
    ~Start() {
        // Teardown runs in this order: the window stops, the App goes, and only then does the
        // working directory change back, so the App lives its whole life in `work`. The console is
        // declared before the App and so outlives it.
        m_app->window().stop();
        m_app.reset();
        QDir::setCurrent(m_old);
    }

    App& app() { return *m_app; }
    template <typename T = QWidget>
    T* find(const char* name) {
        return m_app->window().widget().findChild<T*>(QString::fromLatin1(name));
    }
    void click(const char* name) {
        // A failed ASSERT leaves click() only; the test that called it goes on with the failure
        // recorded.
        QPushButton* b = find<QPushButton>(name);
        ASSERT_NE(b, nullptr) << name;
        ASSERT_TRUE(test::wait_until([&] { return b->isVisible(); }, 5s)) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    void set_speed(const char* text) {
        find<QLineEdit>("entry")->setText(QString::fromLatin1(text));
        // setText() does not emit returnPressed, so a real Return key follows it, as when a user
        // confirms the number.
        QTest::keyClick(find<QLineEdit>("entry"), Qt::Key_Return);
    }
    // Pixels of `rgb` in the reply area once `text` is typed into it.
    int reply_pixels(QRgb rgb, const QString& text) {
        auto* area = find<QTextEdit>("label3");
        m_app->window().show_text(text);
        // The text appears bit by bit, so the picture is taken only once all of it is there.
        EXPECT_TRUE(test::wait_until([&] { return area->toPlainText() == text; }));
        const QImage image = area->grab().toImage();
        int n = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // The mask drops the alpha byte: 0xff0004ff becomes 0x0004ff and counts for blue.
                // Edge pixels blended with the background do not match, which is why callers ask
                // for more than none and not for a number.
                n += (image.pixel(x, y) & 0xffffff) == rgb ? 1 : 0;
            }
        }
        return n;
    }
    QFont reply_font() { return find<QTextEdit>("label3")->font(); }

private:
    QString m_old;
    test::RecordingConsole m_console;
    std::unique_ptr<App> m_app;
};

class RememberTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"TovrinAI.ico", "TovrinAI.jpg"}) {
            ASSERT_TRUE(
                QFile::copy(assets() + '/' + name, work.filePath(QString::fromLatin1(name))));
        }
    }
    // A subfolder that does not exist yet, so the program has to create it, and its absence proves
    // that nothing was saved.
    QString state_dir() const { return state.filePath("tovrinai"); }
    QString choices_file() const { return state_dir() + "/choices.conf"; }

    QTemporaryDir work;
    QTemporaryDir state;
};

TEST_F(RememberTest, ChoicesOfOneStartAreTheNextStartsWithRememberOn) {
    {
        // The braces end this start before the file is read and before the second start begins.
        Start first(work.path(), state_dir(), true);
        EXPECT_FALSE(QFile::exists(choices_file()));  // nothing chosen yet
        first.click("btn6");                          // SETTINGS
        first.click("btn8");                          // Blue
        first.click("btn14");                         // Garamond
        // The blanks around the number are dropped: the file below holds "typing_speed = 7".
        first.set_speed(" 7 ");
    }
    QFile saved(choices_file());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll().toStdString(),
              "reply_colour = #0004ff\nreply_font = Garamond\ntyping_speed = 7\n");
    // Keeps only the bits for group and others and expects none of them: the folder is open to its
    // owner alone.
    EXPECT_EQ(QFile(state_dir()).permissions() &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::ExeGroup | QFile::ExeOther),
              QFile::Permissions());
    // Written beside and renamed: no temporary file stays behind.
    EXPECT_EQ(QDir(state_dir()).entryList(QDir::Files), QStringList{"choices.conf"});

    Start second(work.path(), state_dir(), true);
    EXPECT_EQ(second.app().window().speed(), 7);
    // The file stores only the font's name; the size of 25 comes with Garamond.
    EXPECT_EQ(second.reply_font(), font_for(Face::garamond, 25));
    EXPECT_GT(second.reply_pixels(0x0004ff, "TovrinAI: blue again"), 0);
    // The colour of a start with nothing remembered must be gone altogether.
    EXPECT_EQ(second.reply_pixels(0x11ff00, "TovrinAI: blue again"), 0);
}

TEST_F(RememberTest, WithRememberOffNothingIsSavedAndEveryStartIsTheFirst) {
    // Two rounds over the same folders: had the first kept anything, the second would not begin
    // with speed 35, Impact and green.
    for (int run = 0; run < 2; ++run) {
        Start start(work.path(), state_dir(), false);
        EXPECT_EQ(start.app().window().speed(), 35);
        EXPECT_EQ(start.reply_font(), font_for(Face::impact, 20));
        EXPECT_GT(start.reply_pixels(0x11ff00, "TovrinAI: as ever"), 0);
        start.click("btn6");
        start.click("btn9");   // Red
        start.click("btn16");  // Consolas
        start.set_speed("0");
    }
    EXPECT_FALSE(QFile::exists(state_dir()));
}

TEST_F(RememberTest, ASavedValueTheScreenCouldNotHaveChosenIsIgnoredWithADiagnostic) {
    ASSERT_TRUE(QDir().mkpath(state_dir()));
    QFile saved(choices_file());
    ASSERT_TRUE(saved.open(QIODevice::WriteOnly));
    saved.write(
        "reply_colour = #123456\nreply_font = Georgia\ntyping_speed = 1000\nshoe_size = 9\n");
    saved.close();

    // Made first, so it catches what the App logs while being built, and destroyed after it.
    Diagnostics diagnostics;
    Start start(work.path(), state_dir(), true);
    EXPECT_EQ(start.reply_font(), font_for(Face::georgia, 20));
    EXPECT_EQ(start.app().window().speed(), 35);
    EXPECT_GT(start.reply_pixels(0x11ff00, "TovrinAI: default green"), 0);
    const std::string file = choices_file().toStdString();
    const std::vector<std::string> expected = {
        file + ":1: reply_colour is not one of the settings screen's colours, ignored",
        file + ":3: typing_speed is not a whole number of milliseconds up to 100, ignored",
        file + ":4: shoe_size is not a remembered choice, ignored",
    };
    // Looks for each line anywhere in the log, so other messages from Qt do not fail the test.
    for (const std::string& line : expected) {
        const auto lines = diagnostics.lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
}

// A program installed into a prefix is started from anywhere: the icon and the picture come
// from the data folder when the working directory has none.
TEST(Pictures, FoundInTheInstalledDataFolderWhenTheWorkingDirectoryHasNone) {
    QTemporaryDir empty;
    QTemporaryDir state;
    Diagnostics diagnostics;
    Start start(empty.path(), state.path(), false, assets());
    EXPECT_GE(start.app().window().widget().windowIcon().availableSizes().size(), 4);
    // The picture label is looked up only after this press.
    start.click("btn");  // START
    auto* picture = start.find<QLabel>("label5");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->pixmap().size(), QSize(150, 150));
    // The label's size alone would not show that every picture was read, so the log must hold no
    // complaint either.
    for (const std::string& line : diagnostics.lines()) {
        EXPECT_EQ(line.find("cannot read the picture"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace tovrin
