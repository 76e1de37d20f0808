// The reply area's layout: for ordinary replies it draws exactly what Qt's own layout draws and
// puts the cursor where Qt's does; for any reply, typing one more character lays out one short
// piece, and the area holds exactly the text typed.
#include "ui/reply_layout.h"
#include "ui/fonts.h"

#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tovrin {
namespace {

// A text area dressed as the reply area is, with Qt's layout or with ours.
std::unique_ptr<QTextEdit> reply_area(bool ours, const QFont& font) {
    auto area = std::make_unique<QTextEdit>();
    area->setAcceptRichText(false);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->document()->setUndoRedoEnabled(false);
    area->document()->setDocumentMargin(1);
    area->setFixedSize(1000, 300);
    area->setStyleSheet(
        "QTextEdit { color: #11ff00; background-color: black; padding: 0px; border: 0px solid "
        "black; }");
    area->setFont(font);
    if (ours) {
        area->document()->setDocumentLayout(new ReplyLayout(area->document(), area.get()));
    }
    area->show();
    return area;
}

// Types `text` one code point at a time, as the typing run does.
void type(QTextEdit& area, const QString& text) {
    for (const char32_t c : text.toUcs4()) {
        QTextCursor cursor(area.document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(QString::fromUcs4(&c, 1));
    }
}

int differing_pixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) {
        return -1;
    }
    int n = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            n += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        }
    }
    return n;
}

struct Look {
    const char* name;
    QString text;
    Face face;
    int points;
};

const QString k_plain_words = QStringLiteral(
    "TovrinAI: Paris, obviously! It has been the capital of France for a very long "
    "time, and before that the kings kept their court there, across the river from the old "
    "city; people still argue about which bridge is the oldest. The quick brown fox jumps over "
    "the lazy dog, again and again, until the line wraps at word boundaries across the whole "
    "width of the reply area, in the reply colour and font, and then a few more words follow "
    "so that the text runs past the bottom of the visible part of the area altogether, which "
    "is three hundred pixels high and a thousand wide, and then it goes on a bit longer still.");
const QString k_words = QString(k_plain_words).replace("obviously!", "obviously \U0001F621!");

void PrintTo(const Look& look, std::ostream* os) {
    *os << look.name;
}

class SameAsQt : public ::testing::TestWithParam<Look> {};

TEST_P(SameAsQt, DrawsAndPlacesTheCursorAsQtsOwnLayout) {
    const Look& look = GetParam();
    const QFont font = font_for(look.face, look.points);
    auto qt = reply_area(false, font);
    auto ours = reply_area(true, font);
    type(*qt, look.text);
    type(*ours, look.text);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ours.get()));
    QTest::qWait(100);  // Qt's layout finishes in steps on its timer
    EXPECT_EQ(ours->toPlainText(), look.text);
    EXPECT_EQ(ours->document()->documentLayout()->documentSize(),
              qt->document()->documentLayout()->documentSize());
    EXPECT_EQ(differing_pixels(ours->grab().toImage(), qt->grab().toImage()), 0);

    fprintf(stderr, "scroll qt %d %d ours %d %d; qt cfp %d\n", qt->horizontalScrollBar()->value(),
            qt->verticalScrollBar()->value(), ours->horizontalScrollBar()->value(),
            ours->verticalScrollBar()->value(), qt->cursorForPosition(QPoint(3, 5)).position());
    fprintf(stderr, "QT hit %d ours %d, qt class %s size %f\n",
            qt->document()->documentLayout()->hitTest(QPointF(4, 6), Qt::FuzzyHit),
            ours->document()->documentLayout()->hitTest(QPointF(4, 6), Qt::FuzzyHit),
            qt->document()->documentLayout()->metaObject()->className(),
            qt->document()->documentLayout()->documentSize().height());
    // A click lands on the same character.
    for (int y = 5; y < 300; y += 17) {
        for (int x = 3; x < 1000; x += 61) {
            EXPECT_EQ(ours->cursorForPosition(QPoint(x, y)).position(),
                      qt->cursorForPosition(QPoint(x, y)).position())
                << x << "," << y;
        }
    }
    // Keys move the cursor by line as Qt's do; the cursor and a selection look the same.
    QImage seen[2];
    int i = 0;
    for (QTextEdit* area : {qt.get(), ours.get()}) {
        area->activateWindow();
        area->setFocus();
        QTextCursor c(area->document());
        c.setPosition(static_cast<int>(look.text.size() / 3));
        area->setTextCursor(c);
        QTest::keyClick(area, Qt::Key_Down);
        QTest::keyClick(area, Qt::Key_End);
        QTest::keyClick(area, Qt::Key_Left, Qt::ShiftModifier);
        QTest::keyClick(area, Qt::Key_Up, Qt::ShiftModifier);
        seen[i++] = area->viewport()->grab().toImage();
    }
    EXPECT_EQ(ours->textCursor().position(), qt->textCursor().position());
    EXPECT_EQ(ours->textCursor().anchor(), qt->textCursor().anchor());
    EXPECT_EQ(ours->cursorRect(), qt->cursorRect());
    // The selection is drawn as Qt draws it, but for an edge that may fall a pixel apart
    // where a line begins a new piece (a line of a few dozen pixels at most).
    EXPECT_LE(differing_pixels(seen[1], seen[0]), 64);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SameAsQt,
    ::testing::Values(
        Look{"Short", QStringLiteral("TovrinAI: Paris, obviously."), Face::impact, 20},
        Look{"Words", k_words, Face::impact, 20},
        Look{"WordsInGaramond", k_plain_words, Face::garamond, 25},
        Look{"Paragraphs", QStringLiteral("TovrinAI: one\n\ntwo lines\nand \U0001F1EB\U0001F1F7"),
             Face::impact, 20},
        Look{"LongWord", QStringLiteral("TovrinAI: ") + QString(400, u'w') + " and on",
             Face::consolas, 20},
        Look{"RightToLeftWords",
             QStringLiteral("TovrinAI: ") +
                 QString::fromUtf8("\u0645\u0631\u062d\u0628\u0627 \u0628\u0643 ").repeated(60),
             Face::impact, 20}),
    [](const auto& p) { return std::string(p.param.name); });

// However long the reply, one more character lays out the line it lands in, not the reply.
TEST(ReplyLayout, TypingLaysOutOnlyTheLastLine) {
    struct Hard {
        const char* name;
        std::u32string unit;
    };
    const Hard hard[] = {
        {"marks", U"\u0301"},
        {"word", U"abcdefghijklmnopqrstuvwxyz"},
        {"rtl", U"\u0645\u0631\u062d\u0628\u0627"},
        {"zwj", U"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"},
        {"flags", U"\U0001F1EB\U0001F1F7\U0001F1EF\U0001F1F5"},
        {"zero-width", U"\u200B"},
    };
    for (const Hard& h : hard) {
        // Long, and yet short enough for Qt's cursor to want a whole layout of it when asked.
        std::u32string text = U"a";
        while (text.size() < 3000) {
            text += h.unit;
        }
        const QString reply = QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size()));
        auto area = reply_area(true, font_for(Face::impact, 20));
        auto* layout = static_cast<ReplyLayout*>(area->document()->documentLayout());
        const QList<uint> ucs4 = reply.toUcs4();
        // All but the last hundred at once (as they would stand after typing them).
        QTextCursor(area->document())
            .insertText(QString::fromUcs4(reinterpret_cast<const char32_t*>(ucs4.data()),
                                          ucs4.size() - 100));
        const long before = layout->layouts_made();
        type(*area, QString::fromUcs4(
                        reinterpret_cast<const char32_t*>(ucs4.data()) + ucs4.size() - 100, 100));
        // One short piece per character, now and then the line just finished once more.
        EXPECT_LE(layout->layouts_made() - before, 150) << h.name;
        EXPECT_EQ(area->toPlainText(), reply) << h.name;
        EXPECT_GT(layout->documentSize().height(), 0) << h.name;
    }
}

// A font change lays the whole reply out again, as Qt's layout does it.
TEST(ReplyLayout, ANewFontLaysTheReplyOutAsQtDoes) {
    auto qt = reply_area(false, font_for(Face::impact, 20));
    auto ours = reply_area(true, font_for(Face::impact, 20));
    for (QTextEdit* area : {qt.get(), ours.get()}) {
        type(*area, k_plain_words);
        area->setFont(font_for(Face::garamond, 25));
    }
    QTest::qWait(100);
    EXPECT_EQ(differing_pixels(ours->grab().toImage(), qt->grab().toImage()), 0);
    ours->clear();
    EXPECT_EQ(ours->toPlainText(), "");
    type(*ours, "TovrinAI: again");
    EXPECT_EQ(ours->toPlainText(), "TovrinAI: again");
}

// Each line is as tall as the fonts on it need: an emoji typed late does not push every line
// typed before it down (Qt's layout gives the whole paragraph the emoji font's height).
TEST(ReplyLayout, ALateEmojiMovesNoEarlierLine) {
    auto ours = reply_area(true, font_for(Face::garamond, 25));
    type(*ours, k_plain_words);
    const QImage before = ours->grab(QRect(0, 0, 1000, 150)).toImage();
    const qreal height = ours->document()->documentLayout()->documentSize().height();
    type(*ours, " \U0001F621");
    EXPECT_EQ(differing_pixels(ours->grab(QRect(0, 0, 1000, 150)).toImage(), before), 0);
    EXPECT_LE(ours->document()->documentLayout()->documentSize().height(), height + 40);
}

}  // namespace
}  // namespace tovrin
