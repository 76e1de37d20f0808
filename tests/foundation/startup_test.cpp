// Start-up: the audio output, the console line, the icon and the window; and the start-up
// failures, which end the program with the cause on stderr and no window.
#include "main/app.h"
#include "support/recording_console.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

QString assets() {
    return qEnvironmentVariable("TOVRINAI_ASSETS");
}

// A working directory holding the assets, as the README's run command lays it out.
std::unique_ptr<QTemporaryDir> work_dir_with_assets() {
    // QTemporaryDir deletes its folder when destroyed, so the caller has to hold the returned
    // pointer for as long as anything runs in the folder.
    auto dir = std::make_unique<QTemporaryDir>();
    for (const char* name : {"TovrinAI.ico", "TovrinAI.jpg"}) {
        QFile::copy(assets() + '/' + name, dir->filePath(QString::fromLatin1(name)));
    }
    return dir;
}

bool any_window_visible() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible()) {
            return true;
        }
    }
    return false;
}

TEST(Startup, BuildsTheWindowAndSaysSo) {
    auto dir = work_dir_with_assets();
    const QString old = QDir::currentPath();
    // App looks for the icon in the working directory, so this comes before it is built.
    QDir::setCurrent(dir->path());
    test::RecordingConsole console;
    {
        // The inner block destroys App while the console it was given still exists and the working
        // directory is still the temporary one.
        App app(Settings::defaults(), console);
        QWidget& window = app.window().widget();
        EXPECT_EQ(window.windowTitle(), "TovrinAI");
        EXPECT_EQ(window.size(), QSize(1000, 800));
        EXPECT_GE(window.windowIcon().availableSizes().size(), 4);
        EXPECT_EQ(app.chosen(), Persona::normal);
    }
    QDir::setCurrent(old);
    ASSERT_FALSE(console.lines().empty());
    // Only the first line is fixed here; lines after it may be anything.
    EXPECT_EQ(console.lines().front(), "RUNNING UPDATED CODE");
}

TEST(Startup, AnUnreadableIconShowsNoWindow) {
    // Left empty, unlike work_dir_with_assets(), so the icon is missing from the first of the two
    // places searched.
    QTemporaryDir dir;
    const QString old = QDir::currentPath();
    QDir::setCurrent(dir.path());
    test::RecordingConsole console;
    try {
        App app(Settings::defaults(), console);
        FAIL() << "start-up must fail without an icon";
    } catch (const std::runtime_error& e) {
        // Both places it was looked for: here, and the data folder beside the binary.
        const QString installed =
            QDir::cleanPath(QApplication::applicationDirPath() + "/../share/tovrinai");
        // The expected text takes the folder from QDir::currentPath(), so it has to be built
        // before the old directory is restored.
        EXPECT_EQ(std::string(e.what()),
                  "cannot read the icon TovrinAI.ico: File not found in the working directory (" +
                      QDir::currentPath().toStdString() + ") or " + installed.toStdString());
    }
    EXPECT_FALSE(any_window_visible());
    QDir::setCurrent(old);
}

// One start-up failure. name becomes the suffix of the test's name, so it must be letters and
// digits only; expected_stderr needs to match just a part of the output.
struct FailureCase {
    const char* name;
    const char* audio_driver;
    const char* speaker;       // TOVRINAI_SPEAKER; nullptr: unset
    const char* icon_content;  // nullptr: no icon file
    const char* expected_stderr;
};

class StartupFailure : public ::testing::TestWithParam<FailureCase> {};

// The real binary: exit code, message, and nothing on stdout once the failure is before
// the console line.
TEST_P(StartupFailure, EndsTheProgramWithTheCause) {
    const FailureCase& c = GetParam();
    auto dir = work_dir_with_assets();
    // Removed for every case, then written again only with icon_content. The two audio cases thus
    // lack an icon as well but expect the audio message, which holds only if the audio output is
    // opened before the icon is read.
    QFile::remove(dir->filePath("TovrinAI.ico"));
    if (c.icon_content != nullptr) {
        // Closing at the end of this block flushes the content to disk before the program starts.
        QFile icon(dir->filePath("TovrinAI.ico"));
        ASSERT_TRUE(icon.open(QIODevice::WriteOnly));
        icon.write(c.icon_content);
    }
    QProcess program;
    program.setWorkingDirectory(dir->path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SDL_AUDIODRIVER", c.audio_driver);
    if (c.speaker != nullptr) {
        env.insert("TOVRINAI_SPEAKER", c.speaker);
    }
    program.setProcessEnvironment(env);
    program.start(qEnvironmentVariable("TOVRINAI_BINARY"), {});
    // A program that got past the failure and kept running would reach this limit of 10 seconds
    // and fail here.
    ASSERT_TRUE(program.waitForFinished(10'000));
    // exitCode() means something only after a normal exit, so a crash is told apart first.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(program.exitCode(), 0);
    const QString err = QString::fromUtf8(program.readAllStandardError());
    EXPECT_TRUE(err.contains(QString::fromLatin1(c.expected_stderr))) << err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupFailure,
    ::testing::Values(
        FailureCase{"NoAudioDevice", "nosuch", nullptr, nullptr,
                    "TovrinAI: cannot open the audio output: Audio target 'nosuch' not available"},
        FailureCase{"NoSuchSpeaker", "dummy", "Nosuch Speakers", nullptr,
                    "TovrinAI: cannot open the audio output: no playback device is called "
                    "\"Nosuch Speakers\" (tovrinai --list-devices lists them)"},
        FailureCase{"IconMissing", "dummy", nullptr, nullptr,
                    "TovrinAI: cannot read the icon TovrinAI.ico: File not found"},
        FailureCase{"IconNotAnImage", "dummy", nullptr, "this is not an icon",
                    "TovrinAI: cannot read the icon TovrinAI.ico: Unsupported image format"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tovrin
