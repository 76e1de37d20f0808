// TovrinAI: wiring only. Start-up lives in App; this file owns the process's first and last
// moments.

#include "common/console.h"
#include "common/diagnostics.h"
#include "common/settings.h"
#include "main/app.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    tovrin::StdoutConsole console;
    const tovrin::Settings settings = tovrin::Settings::from_environment();
    if (settings.groq_api_key.empty()) {
        tovrin::diagnostic_line(
            "TovrinAI: GROQ_API_KEY is not set; every chat request will fail until it is set "
            "and TovrinAI is started again.");
    }

    std::unique_ptr<tovrin::App> app;
    try {
        app = std::make_unique<tovrin::App>(settings, console);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        tovrin::diagnostic_line(std::string("TovrinAI: ") + e.what());
        std::_Exit(EXIT_FAILURE);
    }
    app->window().widget().show();
    const int rc = qapp.exec();

    // Closing the window ends the program at once, whatever a worker is doing: no thread is
    // joined and nothing is torn down under a worker that may still post to the window.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(rc);
}
