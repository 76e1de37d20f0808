// The typing run of the real window (offscreen): characters per second at `speed` 35 and at
// 0, from the window's own timing log ("typed i/n"), and the largest gap the GUI thread shows
// while it types at 35.
//
//   typing_bench [characters at 35 = 300] [characters at 0 = 3000]
//
// Runs in a scratch working directory holding TovrinAI.ico and TovrinAI.jpg. The speed is set
// the way a person sets it: the typing-speed entry's text, then Return.
#include "app_rig.h"

#include <QApplication>
#include <QLineEdit>

#include <cstdlib>
#include <string>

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

int run(std::size_t at_35, std::size_t at_0) {
    Rig rig(test_audio("silence16k.raw"), 1.0, std::chrono::milliseconds(0));
    rig.show_home();
    pump_for(std::chrono::milliseconds(300));
    const Run slow = type(rig, 35, at_35);
    result("typing_35_chars_per_s", slow.chars_per_s);
    result("typing_35_gui_gap_ms", slow.largest_gap_ms);
    const Run fast = type(rig, 0, at_0);
    result("typing_0_chars_per_s", fast.chars_per_s);
    result("typing_0_gui_gap_ms", fast.largest_gap_ms);
    return 0;
}

}  // namespace
}  // namespace tovrin::bench

int main(int argc, char** argv) {
    tovrin::bench::headless_by_default();
    QApplication qapp(argc, argv);
    const long at_35 = tovrin::bench::number_argument(argc, argv, 1, 300);
    const long at_0 = tovrin::bench::number_argument(argc, argv, 2, 3000);
    if (at_35 < 2 || at_0 < 2) {
        tovrin::bench::fail("usage: typing_bench [characters at 35] [characters at 0], each >= 2");
    }
    return tovrin::bench::run(static_cast<std::size_t>(at_35), static_cast<std::size_t>(at_0));
}
