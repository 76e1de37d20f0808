// At most one conversation worker at a time, whatever the user presses and however fast;
// the window never waits for a worker; a superseded conversation reaches the window no more.
#include "window_fixture.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QTextDocument>

#include <thread>
#include <vector>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using test::wait_until;

// "a" runs the START action itself (START is not on screen after STOP); anything else is a
// button to click.
struct Sequence {
    const char* name;
    std::vector<const char*> steps;
};

class OneWorker : public test::WindowTest, public ::testing::WithParamInterface<Sequence> {};

TEST_P(OneWorker, NeverTwoAtOnceAndTheWindowNeverWaits) {
    open(0ms);
    for (const char* step : GetParam().steps) {
        QElapsedTimer clock;
        clock.start();
        if (std::string(step) == "a") {
            window().a();
        } else {
            click(step);
        }
        EXPECT_LT(clock.elapsed(), 2000) << step;  // a stall guard, wide for a loaded machine
        EXPECT_LE(workers.active(), 1) << step;
    }
    // The last START's worker takes over once the others have left.
    ASSERT_TRUE(wait_until([&] { return workers.active() == 1 && runner.alive() == true; }));
    QTest::qWait(50);
    EXPECT_EQ(workers.most_at_once(), 1);
    EXPECT_EQ(workers.active(), 1);
    EXPECT_TRUE(flags.started.is_set());
}

INSTANTIATE_TEST_SUITE_P(
    Presses, OneWorker,
    ::testing::Values(Sequence{"StopThenStart", {"btn", "btn5", "a"}},
                      Sequence{"StopBackStart", {"btn", "btn5", "btn4", "btn"}},
                      Sequence{"BackStartBackStart", {"btn", "btn4", "btn", "btn4", "btn"}},
                      Sequence{"ManyQuickly",
                               {"btn", "btn4", "btn", "btn4", "btn", "btn5", "btn4", "btn", "btn4",
                                "btn"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(OneWorker, ASupersededConversationReachesTheWindowNoMore) {
    std::atomic<int> conversations{0};
    std::atomic<bool> first_posted{false};
    workers.on_start = [&](std::stop_token stop) {
        const int n = ++conversations;
        auto sink = window().sink_for(stop);
        sink->show_text(n == 1 ? "first reply" : "second reply");
        if (n == 1) {
            first_posted = true;
        }
    };
    // A worker that was superseded while it waited still tries to reach the window.
    workers.on_leave = [&](std::stop_token stop) {
        auto sink = window().sink_for(stop);
        sink->show_text("stale reply");
        sink->append_text(" goes on");
        sink->set_state_label("MEAN", "#ff0000");
    };

    open(0ms);
    window().set_state_label("NORMAL", "#ffffff");
    std::vector<QString> shown;
    QObject::connect(reply_area()->document(), &QTextDocument::contentsChanged, reply_area(),
                     [&] { shown.push_back(reply_area()->toPlainText()); });

    window().a();
    // The first reply is on its way to the GUI thread, which has not run it yet...
    while (!first_posted) {
        std::this_thread::sleep_for(1ms);
    }
    // ...when the user goes home and starts again.
    window().show();
    window().a();

    ASSERT_TRUE(wait_until([&] { return reply_area()->toPlainText() == "second reply"; }));
    QTest::qWait(100);
    for (const QString& s : shown) {
        EXPECT_TRUE(QString("second reply").startsWith(s)) << s.toStdString();
    }
    EXPECT_EQ(find<QLabel>("label11")->text(), "NORMAL");
    EXPECT_EQ(workers.most_at_once(), 1);
}

TEST_F(OneWorker, AWorkerOutlivingTheWindowPostsIntoNothing) {
    std::unique_ptr<UiSink> sink;  // made by the worker as it begins, used as it leaves
    std::atomic<bool> sink_made{false};
    workers.on_start = [&](std::stop_token stop) {
        sink = window().sink_for(stop);
        sink_made = true;
    };
    workers.on_leave = [&](std::stop_token) {
        sink->show_text("TovrinAI: too late");
        sink->set_state_label("MEAN", "#ff0000");
    };
    open(0ms);
    window().a();
    ASSERT_TRUE(wait_until([&] { return sink_made.load(); }));
    close_window();
    workers.release();
    ASSERT_TRUE(runner.wait_idle(5s));
    QTest::qWait(50);  // the posted calls arrive and find no window
}

}  // namespace
}  // namespace tovrin
