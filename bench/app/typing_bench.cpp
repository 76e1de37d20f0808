// The typing run of the real window (offscreen): characters per second at `speed` 35 and at
// 0, from the window's own timing log ("typed i/n"), and the largest gap the GUI thread shows
// while it types at 35. Then the hardest replies the program accepts (`worst` code points, the
// reply cap, after "TovrinAI: "), typed into the reply area on screen: combining accents on
// one letter, one long word, right-to-left letters with no space, emoji ZWJ families, flags,
// and ordinary words for comparison. For each, the largest GUI-thread gap
//   - while the last 30 characters are inserted into the area already holding the rest
//     ("tail": the cost at the cap, however long typing up to it would take), and
//   - over the whole typing run at `speed` 0 ("run"), given up after `limit` seconds (the
//     characters typed by then are reported when it did not finish),
// each as wall time ("gap") and as the GUI thread's own CPU time between two ticks of the
// meter ("cpu": what the gap is on a machine with nothing else to run; other processes on a
// busy machine lengthen wall-time gaps, and should not lengthen this), and for the runs how
// many such stretches passed 16 ms. Last, the same meter for 60 s over a GUI thread kept busy
// with plain arithmetic: what the machine alone shows.
//
//   typing_bench [characters at 35 = 300] [characters at 0 = 3000] [worst = 20000]
//                [limit s = 120]
//
// Runs in a scratch working directory holding TovrinAI.ico and TovrinAI.jpg. The speed is set
// the way a person sets it: the typing-speed entry's text, then Return.
#include "app_rig.h"

#include <QApplication>
#include <QLineEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace tovrin::bench {
namespace {

// A reply of `n` characters, words and spaces as a reply has them, so lines wrap as they
// would.
QString reply_of(std::size_t n) {
    const QString sentence = QStringLiteral(
        "Paris, obviously, and it has been the capital for a very long time indeed. ");
    QString text = QStringLiteral("TovrinAI: ");
    while (static_cast<std::size_t>(text.size()) < n) {
        text += sentence;
    }
    text.truncate(static_cast<qsizetype>(n));
    return text;
}

struct Run {
    double chars_per_s;
    double largest_gap_ms;
};

Run type(Rig& rig, int speed, std::size_t characters) {
    rig.window()
        .widget()
        .findChild<QLineEdit*>(QStringLiteral("entry"))
        ->setText(QString::number(speed));
    rig.window().gv();
    if (rig.window().speed() != speed) {
        fail("the typing-speed entry did not take " + std::to_string(speed));
    }
    const std::string first = "timing:typed 1/" + std::to_string(characters);
    const std::string last =
        "timing:typed " + std::to_string(characters) + "/" + std::to_string(characters);
    GapMeter gaps;
    gaps.start();
    rig.window().show_text(reply_of(characters));
    const auto limit =
        std::chrono::milliseconds(static_cast<long>(characters) * (speed + 5) + 10'000);
    if (!pump_until([&] { return rig.timeline.count(last) > 0; }, limit)) {
        fail("the typing run did not finish");
    }
    gaps.stop();
    const auto from = rig.timeline.times(first).back();
    const auto to = rig.timeline.times(last).back();
    return {static_cast<double>(characters - 1) * 1000.0 / ms_between(from, to),
            gaps.largest_gap_ms(from, to)};
}

// The most CPU time the GUI thread spends between two turns of its event loop: a 1 ms timer
// reads the thread's CPU clock at every tick.
class CpuGapMeter {
public:
    CpuGapMeter() {
        m_timer.setInterval(1);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const double now = thread_cpu_ms();
            m_largest = std::max(m_largest, now - m_last);
            m_over_16 += now - m_last > 16.0 ? 1 : 0;
            m_last = now;
        });
    }
    void start() {
        m_last = thread_cpu_ms();
        m_largest = 0;
        m_over_16 = 0;
        m_timer.start();
    }
    // Stretches over one frame so far.
    int over_16() const { return m_over_16; }
    double stop() {
        m_timer.stop();
        return std::max(m_largest, thread_cpu_ms() - m_last);
    }

private:
    static double thread_cpu_ms() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    }
    QTimer m_timer;
    double m_last = 0;
    double m_largest = 0;
    int m_over_16 = 0;
};

struct Hard {
    const char* name;
    std::u32string unit;     // repeated up to the reply's length
    std::u32string opening;  // before the units
};

// "TovrinAI: " and a reply of `n` code points.
QString hard_reply(const Hard& hard, std::size_t n) {
    std::u32string reply = hard.opening;
    while (reply.size() < n) {
        reply += hard.unit;
    }
    reply.resize(n);
    return QStringLiteral("TovrinAI: ") +
           QString::fromUcs4(reply.data(), static_cast<qsizetype>(reply.size()));
}

const std::vector<Hard>& hard_replies() {
    static const std::vector<Hard> hard = {
        {"marks", U"\u0301", U"a"},
        {"word", U"abcdefghijklmnopqrstuvwxyz", U""},
        {"rtl", U"\u0645\u0631\u062d\u0628\u0627\u0628\u0643", U""},
        {"zwj", U"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", U""},
        {"flags", U"\U0001F1EB\U0001F1F7\U0001F1EF\U0001F1F5\U0001F1E7\U0001F1F7", U""},
        {"words", U"Paris, obviously, and it has been the capital for a long time. ", U""},
    };
    return hard;
}

QTextEdit& reply_area(Rig& rig) {
    auto* area = rig.window().widget().findChild<QTextEdit*>(QStringLiteral("label3"));
    if (area == nullptr) {
        fail("no reply area");
    }
    return *area;
}

struct Gaps {
    double wall_ms;
    double cpu_ms;
};

// The largest gaps while the last `tail` code points of `text` are inserted one at a time, as
// the typing run inserts them, into the area already holding the rest.
Gaps tail_gap(Rig& rig, const QString& text, std::size_t tail) {
    QTextEdit& area = reply_area(rig);
    const QList<uint> ucs4 = text.toUcs4();
    const std::size_t head = static_cast<std::size_t>(ucs4.size()) - tail;
    area.clear();
    QTextCursor(area.document())
        .insertText(QString::fromUcs4(reinterpret_cast<const char32_t*>(ucs4.data()),
                                      static_cast<qsizetype>(head)));
    pump_for(std::chrono::milliseconds(500));
    GapMeter gaps;
    CpuGapMeter cpu;
    gaps.start();
    cpu.start();
    std::size_t next = head;
    QTimer timer;
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const char32_t code_point = ucs4[static_cast<qsizetype>(next++)];
        QTextCursor cursor(area.document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(QString::fromUcs4(&code_point, 1));
        if (next == static_cast<std::size_t>(ucs4.size())) {
            timer.stop();
        }
    });
    timer.start();
    pump_until([&] { return !timer.isActive(); }, std::chrono::minutes(30));
    pump_for(std::chrono::milliseconds(50));  // the last one painted
    gaps.stop();
    const double cpu_ms = cpu.stop();
    return {gaps.largest_gap_ms(), cpu_ms};
}

void hardest(Rig& rig, std::size_t length, std::chrono::seconds limit) {
    // The reply area on screen, as on the running screen, with no conversation behind it.
    QWidget* placed = reply_area(rig).parentWidget();
    placed->move(0, 230);
    placed->show();
    for (const Hard& hard : hard_replies()) {
        const QString text = hard_reply(hard, length);
        const std::string key = std::string("typing_worst_") + hard.name;
        const Gaps tail = tail_gap(rig, text, 30);
        result(key + "_tail_gap_ms", tail.wall_ms);
        result(key + "_tail_cpu_ms", tail.cpu_ms);

        rig.window().widget().findChild<QLineEdit*>(QStringLiteral("entry"))->setText("0");
        rig.window().gv();
        const std::size_t before = rig.timeline.count("timing:typing run done");
        GapMeter gaps;
        CpuGapMeter cpu;
        gaps.start();
        cpu.start();
        rig.window().show_text(text);
        const bool done = pump_until(
            [&] { return rig.timeline.count("timing:typing run done") > before; }, limit);
        gaps.stop();
        result(key + "_run_gap_ms", gaps.largest_gap_ms());
        result(key + "_run_cpu_ms", cpu.stop());
        result(key + "_run_cpu_over_16ms", cpu.over_16());
        if (!done) {
            result(key + "_run_unfinished_typed",
                   static_cast<double>(reply_area(rig).toPlainText().toUcs4().size()));
            rig.window().show_text(QStringLiteral(" "));  // ends the run
            pump_for(std::chrono::milliseconds(100));
        }
    }
}

// The machine's share: the same meter over a GUI thread kept as busy as while typing, with
// plain arithmetic in place of text (a millisecond of it per event) for `duration`. Stretches
// here are not the program's.
void busy_control(std::chrono::seconds duration) {
    QTimer work;
    work.setInterval(0);
    volatile double sink = 0;
    QObject::connect(&work, &QTimer::timeout, [&] {
        const auto until = Clock::now() + std::chrono::milliseconds(1);
        while (Clock::now() < until) {
            sink = sink + 1.0;
        }
    });
    CpuGapMeter cpu;
    cpu.start();
    work.start();
    pump_for(duration);
    work.stop();
    result("typing_busy_control_cpu_ms", cpu.stop());
    result("typing_busy_control_cpu_over_16ms", cpu.over_16());
}

int run(std::size_t at_35, std::size_t at_0, std::size_t worst, std::chrono::seconds limit) {
    Rig rig(test_audio("silence16k.raw"), 1.0, std::chrono::milliseconds(0));
    rig.show_home();
    pump_for(std::chrono::milliseconds(300));
    const Run slow = type(rig, 35, at_35);
    result("typing_35_chars_per_s", slow.chars_per_s);
    result("typing_35_gui_gap_ms", slow.largest_gap_ms);
    const Run fast = type(rig, 0, at_0);
    result("typing_0_chars_per_s", fast.chars_per_s);
    result("typing_0_gui_gap_ms", fast.largest_gap_ms);
    if (worst > 0) {
        hardest(rig, worst, limit);
        busy_control(std::chrono::seconds(60));
    }
    return 0;
}

}  // namespace
}  // namespace tovrin::bench

int main(int argc, char** argv) {
    tovrin::bench::headless_by_default();
    QApplication qapp(argc, argv);
    const long at_35 = tovrin::bench::number_argument(argc, argv, 1, 300);
    const long at_0 = tovrin::bench::number_argument(argc, argv, 2, 3000);
    const long worst = tovrin::bench::number_argument(argc, argv, 3, 20000);
    const long limit = tovrin::bench::number_argument(argc, argv, 4, 120);
    if (at_35 < 2 || at_0 < 2 || (worst != 0 && worst < 40) || limit < 1) {
        tovrin::bench::fail(
            "usage: typing_bench [characters at 35] [characters at 0] (each >= 2) [worst "
            "(0: none, else >= 40)] [limit s]");
    }
    return tovrin::bench::run(static_cast<std::size_t>(at_35), static_cast<std::size_t>(at_0),
                              static_cast<std::size_t>(worst), std::chrono::seconds(limit));
}
