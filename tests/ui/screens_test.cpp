// The window's screens and the controls that move between them: what each action places and
// removes, the flags after it, the START line on the console, the START lockout, the hover
// effects, and the settings and about screens.
#include "window_fixture.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTextCursor>
#include <QTextDocument>

#include <set>
#include <vector>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using test::wait_until;
using Screen = std::map<std::string, QPoint>;

// Widgets present on every screen. The negative y puts the top of the big title widgets above the
// window's edge.
const Screen k_title = {
    {"label", {320, -20}},
    {"label2", {600, -20}},
    {"label9", {730, 60}},
};

// Adds the shared title widgets to a screen's own. Insert never overwrites, so an entry the screen
// gives under the same name would win. The screens below call this during static initialisation,
// so k_title has to stay above them.
Screen with_title(Screen extra) {
    extra.insert(k_title.begin(), k_title.end());
    return extra;
}

// Screens are compared as whole maps, so a widget left behind from another screen fails a test
// just as a missing or misplaced one does.
const Screen k_home = with_title({
    {"label11", {460, 120}},
    {"btn", {50, 200}},
    {"btn2", {650, 200}},
    {"btn6", {800, 650}},
});
// Shares only label11 and the title with home. The way back, btn4, takes the exact spot that btn6
// has on the home screen.
const Screen k_running = with_title({
    {"label11", {460, 120}},
    {"label3", {0, 230}},
    {"label5", {8, 600}},
    {"btn4", {800, 650}},
    {"btn5", {14, 67}},
    {"label8", {200, 600}},
});
// The one screen without label11. Its btn4 is the same way back as on the running screen.
const Screen k_settings = with_title({
    {"label6", {30, 120}},
    {"label10", {500, 120}},
    {"label7", {30, 600}},
    {"entry", {30, 650}},
    {"btn4", {800, 650}},
    {"btn7", {30, 200}},
    {"btn8", {30, 330}},
    {"btn9", {30, 470}},
    {"btn10", {230, 200}},
    {"btn11", {230, 330}},
    {"btn12", {230, 470}},
    {"btn13", {530, 200}},
    {"btn14", {530, 330}},
    {"btn15", {530, 470}},
    {"btn16", {730, 200}},
    {"btn17", {750, 330}},
    {"btn18", {750, 470}},
});
// Goes back through btn3, not btn4, so tests that return from here must click a different button.
const Screen k_about = with_title({
    {"label11", {460, 120}},
    {"btn3", {50, 600}},
    {"label4", {0, 200}},
});

// A snapshot of the three conversation flags, so that one comparison covers them all and a failure
// prints them together.
struct Flags {
    bool started;
    bool speaking;
    bool stop_flag;
    bool operator==(const Flags&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Flags& f) {
    return os << "started=" << f.started << " speaking=" << f.speaking
              << " stop_flag=" << f.stop_flag;
}

// One row of the state table: reach a screen by the path, perform the event, then compare
// everything that may have changed. The last two fields tell whether the event itself halted the
// music and whether START is disabled afterwards.
struct Transition {
    const char* name;
    std::vector<const char*> path;  // buttons clicked to reach the starting screen
    const char* event;              // the button clicked, or nullptr for start-up
    const Screen* after;
    Flags flags;
    bool music_halted;
    bool start_locked;
};

class StateTable : public test::WindowTest, public ::testing::WithParamInterface<Transition> {};

TEST_P(StateTable, PlacesRemovesAndSetsFlags) {
    const Transition& t = GetParam();
    // Half a second of lockout keeps START disabled long enough for the checks after a return home
    // to see it.
    open(500ms);
    for (const char* name : t.path) {
        click(name);
    }
    // Taken after the path, so only halts caused by the event count. StartAfterBack goes home on
    // its way, which halts the music, and yet expects false for the final START.
    const int halts_before = halts.load();
    if (t.event != nullptr) {
        click(t.event);
    }
    EXPECT_EQ(screen(), *t.after);
    EXPECT_EQ((Flags{flags.started.is_set(), flags.speaking.is_set(), flags.stop_flag.is_set()}),
              t.flags);
    EXPECT_EQ(halts.load() > halts_before, t.music_halted);
    EXPECT_EQ(!button("btn")->isEnabled(), t.start_locked);
    // Compares addresses, not contents: the sizes of the reply area and the picture are checked
    // only for rows that name k_running.
    if (t.after == &k_running) {
        EXPECT_EQ(placed("label3")->size(), QSize(1000, 300));
        EXPECT_EQ(placed("label5")->size(), QSize(150, 150));
    }
}

// Going back sets speaking and stop_flag even from settings or about, where nothing was started.
// STOP sets stop_flag alone, and START clears both. Opening settings or about after a run leaves
// the flags and the lock as they were.
INSTANTIATE_TEST_SUITE_P(
    Window, StateTable,
    ::testing::Values(
        Transition{"StartUp", {}, nullptr, &k_home, {false, false, false}, false, false},
        Transition{"HomeStart", {}, "btn", &k_running, {true, false, false}, false, false},
        Transition{"RunningStop", {"btn"}, "btn5", &k_running, {false, false, true}, true, false},
        Transition{"RunningBack", {"btn"}, "btn4", &k_home, {false, true, true}, true, true},
        Transition{"StartAfterBack",
                   {"btn", "btn4"},
                   "btn",
                   &k_running,
                   {true, false, false},
                   false,
                   false},
        Transition{"HomeSettings", {}, "btn6", &k_settings, {false, false, false}, false, false},
        Transition{"HomeAbout", {}, "btn2", &k_about, {false, false, false}, false, false},
        Transition{"SettingsBack", {"btn6"}, "btn4", &k_home, {false, true, true}, true, true},
        Transition{"AboutBack", {"btn2"}, "btn3", &k_home, {false, true, true}, true, true},
        Transition{"SettingsAfterRun",
                   {"btn", "btn4"},
                   "btn6",
                   &k_settings,
                   {false, true, true},
                   false,
                   true},
        Transition{"AboutAfterRun",
                   {"btn", "btn5", "btn4"},
                   "btn2",
                   &k_about,
                   {false, true, true},
                   false,
                   true}),
    [](const auto& p) { return std::string(p.param.name); });

class Window : public test::WindowTest {};

// Where widgets overlap, the one made later lies above: the window stacks them in the order
// of start-up, whatever it has placed and removed since.
TEST_F(Window, LaterWidgetsLieAboveEarlierOnes) {
    open();
    // Placing and removing a screen first shows that the stacking order survives such changes.
    click("btn2");
    click("btn3");
    const std::vector<std::string> creation_order = {
        "label",  "label2", "label11", "label9", "label3", "label6", "label10", "label7",
        "label8", "entry",  "label4",  "btn4",   "btn3",   "btn5",   "btn6",    "btn7",
        "btn8",   "btn9",   "btn10",   "btn11",  "btn12",  "btn13",  "btn14",   "btn15",
        "btn16",  "btn17",  "btn18",   "btn",    "btn2"};
    std::vector<std::string> stacked;  // bottom first
    // Qt keeps a widget's children in stacking order, lowest first, so walking them yields the
    // order on screen. Children that are not in the list are passed over.
    for (QObject* child : window().widget().children()) {
        for (const std::string& name : creation_order) {
            if (child == placed(name.c_str())) {
                stacked.push_back(name);
            }
        }
    }
    EXPECT_EQ(stacked, creation_order);

    // Made to overlap, the later one is the one seen: the version label over "Tovrin".
    placed("label9")->move(placed("label")->pos() + QPoint(20, 40));
    // The version label now starts 20 right and 40 down from the title, so this point lies 10
    // pixels inside it on both axes. childAt() returns the deepest widget, which may be a child of
    // the placed one, hence the ancestor check.
    QWidget* seen = window().widget().childAt(placed("label")->pos() + QPoint(30, 50));
    EXPECT_TRUE(seen == placed("label9") || placed("label9")->isAncestorOf(seen));
}

// The rightmost column of the widget's own drawing that is not its black background, in the
// window's coordinates.
int ink_right(QWidget* w) {
    // Columns are scanned from the right and the first with a pixel that isn't black decides. The
    // mask drops the alpha byte, which would otherwise make opaque black count as ink. An
    // all-black widget gives -1.
    const QImage image = w->grab().toImage();
    for (int x = image.width() - 1; x >= 0; --x) {
        for (int y = 0; y < image.height(); ++y) {
            if ((image.pixel(x, y) & 0xffffff) != 0) {
                return w->mapTo(w->window(), QPoint(x, 0)).x();
            }
        }
    }
    return -1;
}

// "Tovrin" ends before "AI" begins, and "AI" before the version label, with the fonts this
// machine has: the named Garamond at 90 points, or the look-alike at the largest size that fits.
TEST_F(Window, EachTitleHalfEndsBeforeTheNextBegins) {
    open();
    EXPECT_EQ(find<QLabel>("label")->text(), "Tovrin");
    // Both the widget's box and its visible ink must end before the next label. For "Tovrin" the
    // next begins at x 600, so its ink has to end between 541 and 599: short of "AI", but not
    // needlessly small.
    for (const auto& [name, next] : {std::pair{"label", "label2"}, std::pair{"label2", "label9"}}) {
        const int next_x = k_title.at(next).x();
        EXPECT_LT(placed(name)->geometry().right(), next_x) << name;
        EXPECT_LT(ink_right(find(name)), next_x) << name;
        EXPECT_GT(ink_right(find(name)), next_x - 60) << name << " is not shrunk beyond need";
    }
    // QFontInfo reports the font Qt really resolved to, not the one asked for, so the checks hold
    // for what is drawn on this machine.
    const QFontInfo title(find("label")->font());
    const QFontInfo ai(find("label2")->font());
    EXPECT_EQ(ai.pointSize(), title.pointSize());
    if (QFontDatabase::families().contains("Garamond")) {
        EXPECT_EQ(title.family(), "Garamond");
        EXPECT_EQ(title.pointSize(), 90);
    } else {
        EXPECT_EQ(title.family(), "EB Garamond");
        EXPECT_LE(title.pointSize(), 90);
        // One point more would have run past "AI".
        QFont larger = find("label")->font();
        larger.setPointSize(title.pointSize() + 1);
        EXPECT_GT(QFontMetrics(larger).horizontalAdvance("Tovrin"),
                  find("label")->contentsRect().width());
    }
    // Positions and colours are the title's own.
    EXPECT_EQ(placed("label")->pos(), QPoint(320, -20));
    EXPECT_EQ(placed("label2")->pos(), QPoint(600, -20));
    EXPECT_EQ(find("label")->palette().color(QPalette::WindowText), QColor(0x005eff));
    EXPECT_EQ(find("label2")->palette().color(QPalette::WindowText), QColor(0x1eff00));
}

TEST_F(Window, StartSaysWhetherStartedAndWhetherThePreviousWorkerLives) {
    open();
    click("btn");
    // The worker starts on another thread. Waiting until it is inside its pass makes the "thread
    // alive: True" lines below certain and not a matter of timing.
    ASSERT_TRUE(wait_until([&] { return workers.active() == 1; }));

    // A press while started prints its line and changes nothing else.
    const Screen before = screen();
    window().a();
    EXPECT_EQ(screen(), before);
    EXPECT_TRUE(flags.started.is_set());
    // Still one worker: a second press while started must not launch another.
    EXPECT_EQ(workers.started(), 1);

    // Back home with the worker still inside its pass, then START again.
    click("btn4");
    click("btn");
    ASSERT_TRUE(wait_until([&] { return workers.started() == 2; }));

    // Back home once the worker has gone.
    click("btn4");
    workers.release();
    // Waiting for the runner to be idle ensures that the last START finds no live worker.
    ASSERT_TRUE(runner.wait_idle(5s));
    click("btn");

    // One line per START press, in order: no worker yet, pressed again while started, pressed
    // after going home with the first worker still held, and pressed after all workers ended.
    // "None" is kept for the case where no worker has ever existed.
    EXPECT_EQ(console.lines(), (std::vector<std::string>{
                                   "started: False thread alive: None",
                                   "started: True thread alive: True",
                                   "started: False thread alive: True",
                                   "started: False thread alive: False",
                               }));
}

TEST_F(Window, GoingHomeLocksStartForTheLockout) {
    open(300ms);
    for (const char* screen_button : {"btn6", "btn2"}) {
        // Each screen has its own way home, and both must lock START.
        const char* back = std::string(screen_button) == "btn6" ? "btn4" : "btn3";
        click(screen_button);
        click(back);
        QElapsedTimer clock;
        // The clock starts just after the click that began the lockout, so slightly less than 300
        // ms may remain; hence the bound of 280 below.
        clock.start();
        QPushButton* start = button("btn");
        EXPECT_FALSE(start->isEnabled());
        // The caption is fixed text: it says 4 seconds although this test's lockout is 300 ms.
        EXPECT_EQ(start->text(), "DISABLED: WAIT 4 SEC");
        // The button grows to its caption.
        EXPECT_GE(placed("btn")->width(),
                  start->fontMetrics().horizontalAdvance("DISABLED: WAIT 4 SEC") + 2 * 20);
        // A click on the disabled button must be ignored. START would print a line at once, so an
        // empty console shows that nothing ran.
        QTest::mouseClick(start, Qt::LeftButton);
        EXPECT_TRUE(console.lines().empty());

        ASSERT_TRUE(wait_until([&] { return start->isEnabled(); }, 5s));
        EXPECT_GE(clock.elapsed(), 280);
        EXPECT_EQ(start->text(), "START TOVRINAI");
    }
    // Nothing was ever started.
    EXPECT_TRUE(console.lines().empty());
}

// The other tests pass their own lockout to open(). Here the field is left out of the initialiser,
// so the default is what gets checked.
TEST(WindowDefaults, LockoutIsFourSeconds) {
    test::RecordingConsole console;
    ConversationFlags flags;
    ConversationRunner runner([](std::stop_token) {});
    const MainWindow::Deps deps{flags, console, runner, [] {}};
    EXPECT_EQ(deps.lockout, 4000ms);
}

// Samples the first pixel inside a border of the given width, near the corner, where the caption
// does not reach. The alpha byte is masked off so that plain RGB values can be compared.
QRgb face_colour(QPushButton* b, int border) {
    return b->grab().toImage().pixel(border, border) & 0xffffff;
}

TEST_F(Window, HoveringStartAndAboutLightensThem) {
    open();
    for (const char* name : {"btn", "btn2"}) {
        QPushButton* b = button(name);
        EXPECT_EQ(face_colour(b, 20), 0x1f1c1cu) << name;
        QTest::mouseMove(b, b->rect().center());
        // Hovering takes effect when the event loop delivers the event and repaints, so the colour
        // is polled and not read once.
        ASSERT_TRUE(wait_until([&] { return face_colour(b, 20) == 0x6f716fu; }, 2s)) << name;
        QTest::mouseMove(&window().widget(), QPoint(500, 500));
        ASSERT_TRUE(wait_until([&] { return face_colour(b, 20) == 0x1f1c1cu; }, 2s)) << name;
    }
}

// A user's click lands on whatever lies at the point, as the window system routes it.
void click_window_at(QWidget& window, QPoint at) {
    // childAt() picks the topmost visible widget at the point, so the click goes wherever the
    // stacking sends it and not to a widget the test chose.
    QWidget* target = window.childAt(at);
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&window, at));
}

struct RingCase {
    std::vector<const char*> path;  // buttons clicked to reach the screen
    const char* button;
};

// The ring is part of its button: a click anywhere on it, corner included, clicks the button.
TEST_F(Window, AClickOnAFocusRingClicksItsButton) {
    // Each case starts from home and lists the clicks that bring its button on screen.
    const RingCase cases[] = {
        {{}, "btn"},         {{}, "btn2"},        {{}, "btn6"},        {{"btn"}, "btn5"},
        {{"btn"}, "btn4"},   {{"btn2"}, "btn3"},  {{"btn6"}, "btn7"},  {{"btn6"}, "btn8"},
        {{"btn6"}, "btn9"},  {{"btn6"}, "btn10"}, {{"btn6"}, "btn11"}, {{"btn6"}, "btn12"},
        {{"btn6"}, "btn13"}, {{"btn6"}, "btn14"}, {{"btn6"}, "btn15"}, {{"btn6"}, "btn16"},
        {{"btn6"}, "btn17"}, {{"btn6"}, "btn18"},
    };
    open();
    for (const RingCase& c : cases) {
        window().show();  // home, from wherever the last case left the window
        // A case that pressed START leaves a worker winding down; the next one begins only when it
        // has gone.
        ASSERT_TRUE(runner.wait_idle(5s));
        for (const char* name : c.path) {
            click(name);
        }
        QPushButton* b = button(c.button);
        // A disabled button emits no clicked signal, so the count would stay 0 for a reason
        // unrelated to the ring.
        ASSERT_TRUE(wait_until([&] { return b->isVisible() && b->isEnabled(); }, 5s)) << c.button;
        int clicks = 0;
        const auto counter = QObject::connect(b, &QPushButton::clicked, [&] { ++clicks; });
        const QPoint corner = placed(c.button)->geometry().topLeft() + QPoint(1, 1);
        // Guards the premise of the test: one pixel inside the outer frame must lie outside the
        // button itself. The point is mapped to the button's parent because geometry() is in the
        // parent's coordinates.
        ASSERT_FALSE(b->geometry().contains(b->parentWidget()->mapFrom(&window().widget(), corner)))
            << c.button << ": the corner is on the ring";
        click_window_at(window().widget(), corner);
        EXPECT_EQ(clicks, 1) << c.button;
        // The lambda refers to a counter that ends with this iteration, while the button lives on.
        // Without the disconnect, a later click would write to a dead variable.
        QObject::disconnect(counter);
        // Lets a worker started by this case finish, or the wait at the top of the next one would
        // run out.
        workers.release();
    }
}

TEST_F(Window, TheRingOfStartStartsAndTheRingsOfStartAndAboutHover) {
    open();
    for (const char* name : {"btn", "btn2"}) {
        QPushButton* b = button(name);
        // Five pixels inside the outer widget is still on the ring, while the colour is sampled on
        // the button, so the ring must pass its hover on.
        const QPoint on_ring = placed(name)->geometry().topLeft() + QPoint(5, 5);
        QTest::mouseMove(&window().widget(), on_ring);
        ASSERT_TRUE(wait_until([&] { return face_colour(b, 20) == 0x6f716fu; }, 2s)) << name;
        QTest::mouseMove(&window().widget(), QPoint(500, 500));
        ASSERT_TRUE(wait_until([&] { return face_colour(b, 20) == 0x1f1c1cu; }, 2s)) << name;
    }

    // A press on the ring dragged off the button and released there is no click.
    QWidget* ring = placed("btn");
    QTest::mousePress(ring, Qt::LeftButton, {}, QPoint(3, 3));
    QTest::mouseRelease(ring, Qt::LeftButton, {}, QPoint(-40, -40));
    EXPECT_FALSE(flags.started.is_set());

    // START is placed at (50, 200), so this point is 5 pixels into its ring.
    click_window_at(window().widget(), QPoint(55, 205));
    EXPECT_TRUE(flags.started.is_set());
    EXPECT_EQ(screen(), k_running);
}

TEST_F(Window, HoveringStopTeasesOnlyWhileNothingWasTyped) {
    open();
    click("btn");
    QPushButton* stop = button("btn5");
    // The width with the plain "STOP" caption, to show that the button grows for the tease and
    // returns to exactly this size.
    const int narrow = placed("btn5")->width();

    QTest::mouseMove(stop, QPoint(5, 5));
    ASSERT_TRUE(wait_until([&] { return stop->text() == "theres nothing to stop yet dumahh"; }));
    ASSERT_TRUE(wait_until([&] { return placed("btn5")->width() > narrow; }));
    QTest::mouseMove(&window().widget(), QPoint(500, 700));
    ASSERT_TRUE(wait_until([&] { return stop->text() == "STOP"; }));
    EXPECT_EQ(placed("btn5")->width(), narrow);

    // White space alone still counts as nothing.
    type_reply(" \n\t ");
    QTest::mouseMove(stop, QPoint(5, 5));
    ASSERT_TRUE(wait_until([&] { return stop->text() == "theres nothing to stop yet dumahh"; }));
    QTest::mouseMove(&window().widget(), QPoint(500, 700));
    ASSERT_TRUE(wait_until([&] { return stop->text() == "STOP"; }));

    type_reply("TovrinAI: hi");
    QTest::mouseMove(stop, QPoint(5, 5));
    // There is no change to wait for when nothing should happen, so the hover gets 50 ms to be
    // delivered before the caption is checked.
    QTest::qWait(50);
    EXPECT_EQ(stop->text(), "STOP");
}

TEST_F(Window, StateLabelTakesTextAndColourAndFitsIt) {
    open();
    // The width before the longer text; the placed frame must grow, and the label inside must have
    // room for the whole text.
    const int narrow = placed("label11")->width();
    window().set_state_label("TUNG TUNG TUNG SAHUR", "#ff9100");
    QLabel* label = find<QLabel>("label11");
    EXPECT_EQ(label->text(), "TUNG TUNG TUNG SAHUR");
    EXPECT_GT(placed("label11")->width(), narrow);
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
    const QImage image = label->grab().toImage();
    // One pixel of exactly the requested colour is enough. Smoothed glyph edges blend with the
    // background, so only the inside of a stroke is sure to match.
    bool orange = false;
    for (int x = 0; x < image.width() && !orange; ++x) {
        for (int y = 0; y < image.height() && !orange; ++y) {
            orange = (image.pixel(x, y) & 0xffffff) == 0xff9100u;
        }
    }
    EXPECT_TRUE(orange);
}

TEST_F(Window, EveryStartMakesOnePictureOfOneHundredFiftySquare) {
    open();
    for (int i = 0; i < 3; ++i) {
        click("btn");
        // Searches by object name through all descendants, so a picture left over from an earlier
        // START would make the count 2.
        const auto pictures = window().widget().findChildren<QLabel*>("label5");
        ASSERT_EQ(pictures.size(), 1);
        EXPECT_EQ(pictures.front()->pixmap().size(), QSize(150, 150));
        click("btn4");
    }
}

TEST_F(Window, AnUnreadablePictureLeavesTheWayBack) {
    open(0ms, "no-such-picture.jpg");
    click("btn");
    Screen expected = k_running;
    // Everything but the picture must still be placed, above all btn4, the way back.
    expected.erase("label5");
    EXPECT_EQ(screen(), expected);
    click("btn4");
    EXPECT_EQ(screen(), k_home);
}

// Counts the reply area's pixels of exactly `rgb`, whether it is on screen or not.
int pixels_of(QWidget* area, QRgb rgb) {
    const QImage image = area->grab().toImage();
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Exact matches only, so blended edge pixels are left out. That is why callers ask
            // whether the count is zero or not, and never for a certain number.
            n += (image.pixel(x, y) & 0xffffff) == rgb ? 1 : 0;
        }
    }
    return n;
}

TEST_F(Window, ColourButtonsRecolourTypedAndLaterTextEvenWhileHidden) {
    open();
    set_speed("0");
    click("btn");
    type_reply("TovrinAI: one");
    EXPECT_GT(pixels_of(reply_area(), 0x11ff00), 0);
    click("btn4");
    click("btn6");
    // The rest of the test depends on this: the colour must reach text in an area that is not on
    // screen.
    ASSERT_FALSE(reply_area()->isVisible());

    click("btn9");  // Red
    EXPECT_EQ(pixels_of(reply_area(), 0x11ff00), 0);
    EXPECT_GT(pixels_of(reply_area(), 0xff0000), 0);

    window().show_text("TovrinAI: two");  // arrives while the area is hidden
    // The reply appears over time, so wait for all of it. Equality also shows that the new reply
    // replaced the old one.
    ASSERT_TRUE(wait_until([&] { return reply_area()->toPlainText() == "TovrinAI: two"; }));
    click("btn4");
    click("btn");
    EXPECT_EQ(pixels_of(reply_area(), 0x11ff00), 0);
    EXPECT_GT(pixels_of(reply_area(), 0xff0000), 0);

    click("btn4");
    click("btn6");
    click("btn7");  // Default
    EXPECT_EQ(pixels_of(reply_area(), 0xff0000), 0);
    EXPECT_GT(pixels_of(reply_area(), 0x11ff00), 0);
}

TEST_F(Window, FontButtonsRefontTypedTextAndEachShowsItsOwnFace) {
    open();
    set_speed("0");
    click("btn");
    type_reply("TovrinAI: the quick brown fox jumps over the lazy dog");
    // Reads the laid-out height afresh at each call, so it shows whether a font change has really
    // laid the text out again.
    const auto text_height = [&] {
        return reply_area()->document()->documentLayout()->documentSize().height();
    };
    const double impact_height = text_height();
    // Remembers what the default font resolves to here, so the later return to it is compared with
    // that and not with a fixed name.
    const QFontInfo impact(reply_area()->font());
    click("btn4");
    click("btn6");

    click("btn14");  // Garamond
    EXPECT_EQ(QFontInfo(reply_area()->font()).pointSize(), 25);
    EXPECT_EQ(QFontInfo(reply_area()->font()).family(), "EB Garamond");
    EXPECT_GT(text_height(), impact_height);

    click("btn17");  // Georgia
    EXPECT_EQ(QFontInfo(reply_area()->font()).pointSize(), 20);
    // The resolved family: the Georgia button ends up with Liberation Serif, its substitute.
    EXPECT_EQ(QFontInfo(reply_area()->font()).family(), "Liberation Serif");

    click("btn13");  // Default
    EXPECT_EQ(QFontInfo(reply_area()->font()).family(), impact.family());
    EXPECT_EQ(QFontInfo(reply_area()->font()).pointSize(), 20);
    EXPECT_EQ(QFontInfo(reply_area()->font()).bold(), impact.bold());
    // Going back to the default must restore the very same height, so nothing of the fonts in
    // between may linger in the layout.
    EXPECT_EQ(text_height(), impact_height);

    // Each caption is drawn in a face of its own; none of them is a dingbat face.
    std::set<QString> faces;
    for (const char* name : {"btn13", "btn14", "btn15", "btn16", "btn17", "btn18"}) {
        const QFontInfo info(button(name)->font());
        EXPECT_EQ(info.pointSize(), 25) << name;
        faces.insert(info.family());
    }
    // Six buttons and six distinct families: if two captions fell back to the same face, the set
    // would hold five.
    EXPECT_EQ(faces.size(), 6u);
    EXPECT_EQ(faces.count("D050000L"), 0u);
}

TEST_F(Window, AboutShowsItsTextOnceAndForgetsWhatWasTypedIntoIt) {
    open();
    QTextEdit* about = find<QTextEdit>("label4");
    click("btn2");
    // Kept from the first visit, to compare with the second after the area has been scribbled on.
    const QString text = about->toPlainText();
    // Word for word, its slips included.
    EXPECT_EQ(text.toStdString(),
              "TovrinAI is a type of AI that can shift personalities, it has 9 personalities: "
              "mean, zesty, ass, hungry, baby, deperessed, fast talker, and tung tung tung sahur "
              "(yes it can turn into the heavenly tung tung tung). you can make it shift to these "
              "perssonalities by saying: change your personality to (the one you want) and boom! "
              "if you want it to go back to normal just say: go back to normal or change back to "
              "normal. Keep in mind changing into different personalities requires some time "
              "since it needs to get updated (wait 3-5 seconds). and after the personality is "
              "changed, you have to talk to it again because it wont start taking after you tell "
              "it to. if it responds, that means it didnt work. if nothing happens after u tell "
              "it to change into a different personality (even 3-5 seconds later) that means it "
              "worked! you can also see its state above if its normal mean or depressed in this "
              "update so. also make sure it is done talking or it wont understand what you say "
              "since you'll be cut off. and make sure to not leave gaps when you're saying "
              "something, it might not understand.");

    // The whole text fits above <<BACK, which lies above the area.
    EXPECT_LE(about->document()->documentLayout()->documentSize().height(),
              about->viewport()->height());
    // The text area starts at y 200 and the back button at y 600, so the area may be about 400
    // pixels high before the two collide.
    EXPECT_LE(placed("label4")->geometry().bottom(), placed("btn3")->y());

    about->setFocus();
    // Keys go in at the cursor, so it is moved to the end for the typed word to land after the
    // text.
    QTextCursor end(about->document());
    end.movePosition(QTextCursor::End);
    about->setTextCursor(end);
    QTest::keyClicks(about, " scribbles");
    ASSERT_TRUE(about->toPlainText().endsWith("scribbles"));

    click("btn3");
    click("btn2");
    EXPECT_EQ(about->toPlainText(), text);
}

TEST_F(Window, TheSpeedEntryKeepsItsTextAcrossVisits) {
    open();
    click("btn6");
    QLineEdit* entry = find<QLineEdit>("entry");
    entry->setFocus();
    QTest::keyClicks(entry, "42");
    click("btn4");
    EXPECT_EQ(window().speed(), 35);  // no Return, no change
    click("btn6");
    // The typed text stays in the entry even though it was never taken as the speed.
    EXPECT_EQ(entry->text(), "42");
}

// The pixel at (1, 1) lies on the ring itself, just inside the outer corner of the placed widget.
QRgb ring_colour(QWidget* ring) {
    return ring->grab().toImage().pixel(1, 1) & 0xffffff;
}

TEST_F(Window, FocusRingIsLightUntilItsWidgetHasTheFocusThenBlack) {
    open();
    EXPECT_EQ(ring_colour(placed("btn6")), 0xf0f0f0u);
    button("btn6")->setFocus(Qt::TabFocusReason);
    // The ring changes with the repaint that follows the focus change, so its colour is polled.
    ASSERT_TRUE(wait_until([&] { return ring_colour(placed("btn6")) == 0x000000u; }, 2s));

    // SETTINGS leaves the screen with the focus; nothing else on the next screen takes it.
    click("btn6");
    QLineEdit* entry = find<QLineEdit>("entry");
    // The entry must not inherit the focus when the button that held it leaves the screen.
    EXPECT_EQ(ring_colour(placed("entry")), 0xf0f0f0u);
    QTest::mouseClick(entry, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return ring_colour(placed("entry")) == 0x000000u; }, 2s));

    // Clicking a button does not take the focus from the entry.
    click("btn9");
    // Gives a wrong focus change time to show before checking that the entry still holds it.
    QTest::qWait(20);
    EXPECT_EQ(ring_colour(placed("btn9")), 0xf0f0f0u);
    EXPECT_EQ(ring_colour(placed("entry")), 0x000000u);
    QTest::keyClicks(entry, "7");
    EXPECT_EQ(entry->text(), "7");

    click("btn4");
    // The entry had the focus when its screen was left; none of the home screen's buttons may pick
    // it up.
    EXPECT_EQ(ring_colour(placed("btn")), 0xf0f0f0u);
    EXPECT_EQ(ring_colour(placed("btn2")), 0xf0f0f0u);
    EXPECT_EQ(ring_colour(placed("btn6")), 0xf0f0f0u);
}

}  // namespace
}  // namespace tovrin
