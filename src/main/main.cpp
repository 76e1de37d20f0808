// TovrinAI: wiring only. Start-up lives in App; this file owns the process's first and last
// moments: the command line, the settings, and the leaving.

#include "common/command_line.h"
#include "common/config_file.h"
#include "common/console.h"
#include "common/diagnostics.h"
#include "common/endpoint.h"
#include "common/settings.h"
#include "common/settings_loader.h"
#include "common/user_dirs.h"
#include "main/app.h"
#include "voice/audio_devices.h"

#include <QApplication>
#include <QDir>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

namespace {

// The process leaves at once, as it does when the window closes: nothing it made needs tearing
// down.
[[noreturn]] void leave(int rc) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(rc);
}

// Every start-up failure ends here: one line on stderr, exit code 1, no window.
[[noreturn]] void fail_start_up(const char* message) {
    std::fflush(stdout);
    tovrin::diagnostic_line(std::string("TovrinAI: ") + message);
    leave(EXIT_FAILURE);
}

[[noreturn]] void list_devices() {
    try {
        const tovrin::AudioDevices devices = tovrin::list_audio_devices();
        for (const std::string& name : devices.capture) {
            std::printf("microphone: %s\n", name.c_str());
        }
        for (const std::string& name : devices.playback) {
            std::printf("speaker: %s\n", name.c_str());
        }
        // SDL may know a driver's devices only as its default one, or none at all.
        for (const auto& [list, what] :
             {std::pair{&devices.capture, "capture"}, std::pair{&devices.playback, "playback"}}) {
            if (list->empty()) {
                std::fprintf(stderr, "TovrinAI: SDL's %s audio driver names no %s device\n",
                             devices.driver.c_str(), what);
            }
        }
    } catch (const std::exception& e) {
        fail_start_up(e.what());
    }
    leave(EXIT_SUCCESS);
}

}  // namespace

int main(int argc, char** argv) {
    // Read before any QApplication exists, so that the answers below need no display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    const tovrin::ParsedCommandLine parsed = tovrin::parse_command_line(arguments);
    if (!parsed.options) {
        // The error quotes what was typed: it goes through the same filter as every diagnostic.
        tovrin::diagnostic_line("TovrinAI: " + parsed.error);
        std::fprintf(stderr, "\n%s", tovrin::usage_text().c_str());
        leave(2);
    }
    const tovrin::CommandLine& options = *parsed.options;
    if (options.help) {
        std::fputs(tovrin::usage_text().c_str(), stdout);
        leave(EXIT_SUCCESS);
    }
    if (options.version) {
        std::fputs(tovrin::version_text().c_str(), stdout);
        leave(EXIT_SUCCESS);
    }
    if (options.list_devices) {
        list_devices();
    }

    tovrin::Settings settings;
    try {
        const tovrin::LoadedSettings loaded = tovrin::load_settings(
            options, tovrin::process_environment(), tovrin::default_config_path(), QDir::current());
        for (const std::string& warning : loaded.warnings) {
            tovrin::diagnostic_line("TovrinAI: warning: " + warning);
        }
        settings = loaded.settings;
        if (options.desktop) {
            // Started from the menu the working directory is the home folder: the speech file
            // goes to the program's own state folder instead.
            const QString dir = tovrin::program_state_dir();
            tovrin::make_private_dir(dir);
            if (!QDir::setCurrent(dir)) {
                throw std::runtime_error("cannot work in " + dir.toStdString());
            }
        }
    } catch (const std::exception& e) {
        fail_start_up(e.what());
    }
    // A local model server needs no key.
    if (settings.groq_api_key.empty() && !tovrin::is_loopback_host(settings.chat_url)) {
        tovrin::diagnostic_line(
            "TovrinAI: GROQ_API_KEY is not set; every chat request will fail until it is set "
            "(or chat_key in the settings file) and TovrinAI is started again.");
    }

    QApplication qapp(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("ai.tovrin.TovrinAI"));
    tovrin::StdoutConsole console;

    std::unique_ptr<tovrin::App> app;
    try {
        app = std::make_unique<tovrin::App>(settings, console);
    } catch (const std::exception& e) {
        fail_start_up(e.what());
    }
    app->window().widget().show();
    const int rc = qapp.exec();

    // Closing the window ends the program at once, whatever a worker is doing: no thread is
    // joined and nothing is torn down under a worker that may still post to the window.
    leave(rc);
}
