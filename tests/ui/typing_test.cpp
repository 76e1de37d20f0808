// The typing run and the typing delay: a new reply restarts the run, the delay is read
// before every character, a delay of 0 or less means no delay, characters are code points,
// only the GUI thread types; and what Return in the typing-speed entry makes of its text.
#include "window_fixture.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTextDocument>
#include <QThread>

#include <optional>
#include <thread>
#include <vector>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using test::wait_until;

class Typing : public test::WindowTest {
protected:
    // Every text the reply area held, one entry per change, empty ones left out.
    void record_states() {
        auto states = std::make_shared<std::vector<QString>>();
        QObject::connect(reply_area()->document(), &QTextDocument::contentsChanged, reply_area(),
                         [this, states] {
                             const QString text = reply_area()->toPlainText();
                             if (!text.isEmpty()) {
                                 states->push_back(text);
                             }
                         });
        m_states = states;
    }
    std::vector<QString> states() const { return *m_states; }

    // Return in the entry on the settings screen, as the user does it.
    void enter_speed(const QString& text) {
        QLineEdit* entry = find<QLineEdit>("entry");
        ASSERT_TRUE(entry->isVisible());
        entry->setFocus();
        entry->setText(text);
        QTest::keyClick(entry, Qt::Key_Return);
    }

    std::shared_ptr<std::vector<QString>> m_states;
};

QString letters(int n) {
    QString s;
    for (int i = 0; i < n; ++i) {
        s += QChar(u'a' + i % 26);
    }
    return s;
}

TEST_F(Typing, ANewReplyEmptiesTheAreaAndIsTypedAloneFromItsFirstCharacter) {
    open();
    set_speed("20");
    window().show_text("TovrinAI: the first reply, long enough to be cut short");
    ASSERT_TRUE(wait_until([&] { return reply_area()->toPlainText().size() >= 3; }));

    record_states();
    window().show_text("TovrinAI: second");
    EXPECT_EQ(reply_area()->toPlainText(), "T");
    ASSERT_TRUE(wait_until([&] { return reply_area()->toPlainText() == "TovrinAI: second"; }));
    QTest::qWait(100);  // the old run must not come back
    for (const QString& s : states()) {
        EXPECT_TRUE(QString("TovrinAI: second").startsWith(s)) << s.toStdString();
    }
    EXPECT_EQ(reply_area()->toPlainText(), "TovrinAI: second");
}

TEST_F(Typing, ANewDelayAppliesFromTheNextCharacter) {
    open();
    click("btn6");
    enter_speed("100");
    ASSERT_EQ(window().speed(), 100);

    const QString reply = letters(30);
    QElapsedTimer clock;
    clock.start();
    window().show_text(reply);
    ASSERT_TRUE(wait_until([&] { return reply_area()->toPlainText().size() >= 2; }));
    EXPECT_GE(clock.elapsed(), 90);

    // At 100 ms a character the other 28 would take 2.8 s.
    enter_speed("0");
    clock.restart();
    ASSERT_TRUE(wait_until([&] { return reply_area()->toPlainText() == reply; }));
    EXPECT_LT(clock.elapsed(), 1000);
}

class NoDelay : public Typing, public ::testing::WithParamInterface<const char*> {};

TEST_P(NoDelay, TypesTheNextCharacterAsSoonAsTheLoopTurns) {
    open();
    set_speed(GetParam());
    const QString reply = letters(500);
    QElapsedTimer clock;
    clock.start();
    window().show_text(reply);
    // The first character at once, the rest from the event loop: no loop holds the thread.
    EXPECT_EQ(reply_area()->toPlainText(), "a");
    ASSERT_TRUE(wait_until([&] { return reply_area()->toPlainText() == reply; }));
    EXPECT_LT(clock.elapsed(), 5000);  // 17.5 s at the default delay
}

INSTANTIATE_TEST_SUITE_P(Delays, NoDelay, ::testing::Values("0", "-5"));

TEST_F(Typing, TypesWholeCodePointsNeverHalfASurrogatePair) {
    open();
    set_speed("1");
    record_states();
    const QString reply = QStringLiteral("TovrinAI: \U0001F621 a\U0001F389b\U0001D11E\u00e9!");
    window().show_text(reply);
    ASSERT_TRUE(wait_until([&] { return reply_area()->toPlainText() == reply; }));

    std::vector<QString> prefixes;
    QString prefix;
    for (const uint cp : reply.toUcs4()) {
        prefix += QString::fromUcs4(reinterpret_cast<const char32_t*>(&cp), 1);
        prefixes.push_back(prefix);
    }
    EXPECT_EQ(states(), prefixes);
}

TEST_F(Typing, OnlyTheGuiThreadTypesWhatAWorkerPosts) {
    open();
    set_speed("0");
    std::atomic<bool> typed_elsewhere{false};
    QObject::connect(
        reply_area()->document(), &QTextDocument::contentsChanged, reply_area(),
        [&] {
            if (QThread::currentThread() != qApp->thread()) {
                typed_elsewhere = true;
            }
        },
        Qt::DirectConnection);

    std::stop_source conversation;
    std::thread worker([&] {
        auto sink = window().sink_for(conversation.get_token());
        sink->show_text("TovrinAI: first");
        sink->set_state_label("MEAN", "#ff0000");
        sink->show_text("TovrinAI: second \U0001F621");
    });
    worker.join();  // posting never waits for the GUI thread
    EXPECT_EQ(reply_area()->toPlainText(), "");

    ASSERT_TRUE(wait_until([&] {
        return reply_area()->toPlainText() == QStringLiteral("TovrinAI: second \U0001F621");
    }));
    EXPECT_EQ(find<QLabel>("label11")->text(), "MEAN");
    EXPECT_FALSE(typed_elsewhere);
}

// Fast mode types a reply while it arrives: the first piece starts the run, the others follow
// it, each character once and in order, whether the run is still typing or has caught up.
TEST_F(Typing, AReplyTypedAsItArrivesIsTypedWholeAndInOrder) {
    open();
    set_speed("1");
    record_states();
    const std::vector<std::string> pieces{"Par", "is, ", "obviously", " \U0001F60E", "!", " Yes."};
    std::stop_source conversation;
    std::thread worker([&] {
        auto sink = window().sink_for(conversation.get_token());
        sink->show_text("TovrinAI: " + pieces.front());
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            if (i == 3) {
                std::this_thread::sleep_for(100ms);  // the run catches up and waits
            }
            sink->append_text(pieces[i]);
        }
    });
    worker.join();
    const QString reply = QStringLiteral("TovrinAI: Paris, obviously \U0001F60E! Yes.");
    ASSERT_TRUE(wait_until([&] { return reply_area()->toPlainText() == reply; }));

    std::vector<QString> prefixes;
    QString prefix;
    for (const uint cp : reply.toUcs4()) {
        prefix += QString::fromUcs4(reinterpret_cast<const char32_t*>(&cp), 1);
        prefixes.push_back(prefix);
    }
    EXPECT_EQ(states(), prefixes);
}

TEST_F(Typing, TextThatArrivesAfterTheRunCaughtUpIsTypedAtTheDelay) {
    open();
    set_speed("100");
    type_reply("TovrinAI: a");
    QTest::qWait(150);

    QElapsedTimer clock;
    clock.start();
    window().append_text("bcdef");
    // The run had waited longer than the delay: the next character comes at once...
    ASSERT_TRUE(wait_until([&] { return reply_area()->toPlainText() == "TovrinAI: ab"; }));
    // ...and the others each a delay after the one before.
    ASSERT_TRUE(wait_until([&] { return reply_area()->toPlainText() == "TovrinAI: abcdef"; }));
    EXPECT_GE(clock.elapsed(), 390);
}

struct SpeedCase {
    const char* name;
    const char* text;          // UTF-8
    std::optional<int> speed;  // nullopt: no delay (0 or less)
};

class SpeedEntry : public Typing, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(SpeedEntry, ReturnAppliesTheText) {
    open();
    click("btn6");
    enter_speed("50");
    ASSERT_EQ(window().speed(), 50);

    enter_speed(QString::fromUtf8(GetParam().text));
    if (GetParam().speed) {
        EXPECT_EQ(window().speed(), *GetParam().speed);
    } else {
        EXPECT_LE(window().speed(), 0);
    }
    // The text stays as typed.
    EXPECT_EQ(find<QLineEdit>("entry")->text(), QString::fromUtf8(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpeedEntry,
    ::testing::Values(SpeedCase{"Letters", "abc", 35}, SpeedCase{"Empty", "", 35},
                      SpeedCase{"Fraction", "4.5", 35}, SpeedCase{"AboveMax", "150", 35},
                      SpeedCase{"JustAboveMax", "101", 35}, SpeedCase{"Max", "100", 100},
                      SpeedCase{"Zero", "0", 0}, SpeedCase{"Negative", "-5", -5},
                      SpeedCase{"Blanks", " 42 ", 42}, SpeedCase{"Plus", "+7", 7},
                      SpeedCase{"SignOnly", "-", 35}, SpeedCase{"InnerBlank", "4 2", 35},
                      SpeedCase{"HugePositive", "99999999999999999999", 35},
                      SpeedCase{"HugeNegative", "-99999999999999999999", std::nullopt},
                      SpeedCase{"ArabicIndicDigits", "\u0664\u0662", 35}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tovrin
