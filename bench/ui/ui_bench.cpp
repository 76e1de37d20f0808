// The window's own costs, on the offscreen platform: building every widget, typing a reply
// with no delay (the per-character cost of the typing run), a round trip to the settings
// screen and back, and a worker's post reaching the reply area.
//
//   QT_QPA_PLATFORM=offscreen build/bench/ui_bench
#include "common/console.h"
#include "conversation/conversation_runner.h"
#include "conversation/flags.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QLineEdit>
#include <QTextEdit>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace tovrin {
namespace {

class NullConsole final : public Console {
public:
    void line(std::string_view) override {}
};

// The window is declared last so that it is destroyed before the console, flags and runner handed
// to it.
struct Rig {
    NullConsole console;
    ConversationFlags flags;
    ConversationRunner runner{[](std::stop_token) {}};
    std::unique_ptr<MainWindow> window;

    Rig() { build(); }

    // May be called again on a live rig: the new window is constructed before the assignment
    // destroys the old one, so two exist for a moment.
    void build() {
        window = std::make_unique<MainWindow>(MainWindow::Deps{
            flags, console, runner, [] {}, QString(), std::chrono::milliseconds(0)});
        window->create_title_and_state();
        window->dress(QIcon());
        window->create_widgets();
    }
    QTextEdit* reply_area() { return window->widget().findChild<QTextEdit*>("label3"); }
    void set_speed(const char* text) {
        window->widget().findChild<QLineEdit*>("entry")->setText(QString::fromLatin1(text));
        window->gv();
    }
};

// Pumps the calling thread's events until done() holds. processEvents does not wait when the queue
// is empty, so this spins, and it has no time limit: done() must come true through events or
// another thread.
void run_until(const std::function<bool()>& done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

void BM_BuildWindow(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) {
        // Replaces the previous window, so each timing covers tearing one down as well as building
        // one.
        rig.build();
        benchmark::DoNotOptimize(rig.window.get());
    }
}
BENCHMARK(BM_BuildWindow)->Unit(benchmark::kMillisecond);

void BM_TypeReplyWithoutDelay(benchmark::State& state) {
    Rig rig;
    rig.window->widget().show();
    rig.window->a();
    rig.set_speed("0");
    const QString reply = QString(static_cast<qsizetype>(state.range(0)), u'x');
    for (auto _ : state) {
        rig.window->show_text(reply);
        // A QTextDocument counts its closing paragraph separator, so an empty area gives 1 and the
        // full 200-character reply gives 201, the first count above 200.
        run_until([&] { return rig.reply_area()->document()->characterCount() > reply.size(); });
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TypeReplyWithoutDelay)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_SettingsAndBack(benchmark::State& state) {
    Rig rig;
    rig.window->widget().show();
    for (auto _ : state) {
        rig.window->settings();
        rig.window->show();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_SettingsAndBack)->Unit(benchmark::kMicrosecond);

void BM_WorkerPostReachesTheWindow(benchmark::State& state) {
    Rig rig;
    rig.window->widget().show();
    std::stop_source conversation;
    auto sink = rig.window->sink_for(conversation.get_token());
    for (auto _ : state) {
        // Emptied so that the wait below ends on this iteration's text and not on the last one's.
        rig.reply_area()->clear();
        // Starting and joining the thread are part of the measured time.
        std::thread worker([&] { sink->show_text("x"); });
        run_until([&] { return !rig.reply_area()->toPlainText().isEmpty(); });
        worker.join();
    }
}
BENCHMARK(BM_WorkerPostReachesTheWindow)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tovrin

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // Set before QApplication is constructed, because that is when the platform plugin is
        // chosen; a value from the caller wins.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
