// The four screens rendered offscreen to PNG files (build/tests/screenshots/), for people to
// look at against the layout tables; a reply with an emoji shows whether emoji keep colour.
#include "window_fixture.h"

#include <QDir>
#include <QImage>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

class Screenshots : public test::WindowTest {
protected:
    void shoot(const char* name) {
        const QString dir = qEnvironmentVariable("TOVRIN_SCREENSHOT_DIR", "screenshots");
        QDir().mkpath(dir);
        QTest::qWait(20);
        const QImage image = window().widget().grab().toImage();
        EXPECT_EQ(image.size(), QSize(1000, 800));
        EXPECT_TRUE(image.save(dir + "/" + name + ".png")) << name;
    }
};

TEST_F(Screenshots, EveryScreen) {
    open(10s);  // START stays locked from the first BACK on
    set_speed("0");
    shoot("home");

    click("btn");
    type_reply(
        QStringLiteral("TovrinAI: Hello there \U0001F621! I am typed one character at a "
                       "time, wrapped at word boundaries across the whole width of the "
                       "reply area, in the reply colour and font."));
    shoot("running");

    click("btn4");
    shoot("home-locked");
    click("btn6");
    click("btn9");   // Red
    click("btn14");  // Garamond
    find<QLineEdit>("entry")->setText("42");
    shoot("settings");

    click("btn4");
    click("btn2");
    shoot("about");

    // The reply in the colour and font chosen while it was hidden (START's action runs
    // here despite the lockout, which only holds the button).
    click("btn3");
    window().a();
    shoot("running-red-garamond");
}

}  // namespace
}  // namespace tovrin
