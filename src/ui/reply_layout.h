#pragma once

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QPointer>
#include <QTextOption>
#include <QWidget>

#include <memory>
#include <vector>

class QTextLayout;

namespace tovrin {

// The reply area's document layout: the lines Qt's own layout makes, laid out so that typing a
// character costs the same however long the reply already is.
//
// Qt's layout lays a whole paragraph out again for every character typed into it, shaping
// every glyph anew: at the reply cap that is hundreds of milliseconds for a run of combining
// marks on one letter or a few thousand emoji. Here a paragraph is kept as pieces of finished
// lines, each laid out once; only the last line is laid out again as characters arrive. A
// line holding more than k_window UTF-16 units (only runs of zero-width characters get there:
// marks, joiners) ends there, a line break that exists in the layout alone, never in the text.
// The text is never changed: what the document holds is exactly what was typed.
//
// For ordinary text the lines, their places and the pixels drawn are those of Qt's layout.
// Qt's cursor (moving by line with Home, End, Up and Down, its rectangle) reads a paragraph's
// own whole layout, which costs what Qt's layout costs: it is made only while the view has the
// keyboard focus (the user is at the text) and for paragraphs of up to k_navigable units.
// GUI thread only.
class ReplyLayout final : public QAbstractTextDocumentLayout {
    Q_OBJECT

public:
    // The longest stretch of a paragraph laid out at once.
    static constexpr int k_window = 512;
    // The longest paragraph whose lines Qt's cursor movements get to see.
    static constexpr int k_navigable = 4096;

    // For `document`, shown in `view` (may be null: always navigable). Set it as the document's
    // layout; the document owns it.
    ReplyLayout(QTextDocument* document, QWidget* view);
    ~ReplyLayout() override;

    void draw(QPainter* painter, const PaintContext& context) override;
    int hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const override;
    int pageCount() const override;
    QSizeF documentSize() const override;
    QRectF frameBoundingRect(QTextFrame* frame) const override;
    QRectF blockBoundingRect(const QTextBlock& block) const override;

    // How many times a piece of text or a whole paragraph has been laid out since the document
    // was made (for tests: typing one character lays out one short piece).
    long layouts_made() const { return m_layouts_made; }

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;

private:
    // Lines laid out together: the first `lines` lines of `layout`, whose text begins at
    // `start` in the paragraph. The layout may hold one line more (the one the next piece
    // begins with), which is never drawn from here.
    struct Piece {
        std::unique_ptr<QTextLayout> layout;
        int start = 0;
        int end = 0;  // where the next piece begins
        int lines = 0;
        qreal top = 0;  // from the paragraph's top
        qreal height = 0;
    };
    struct Paragraph {
        std::vector<Piece> pieces;  // the last is the one typing goes on in
        qreal top = 0;              // in the document
        qreal height = 0;
        int length = 0;  // of its text, when laid out
    };
    // What a layout depends on besides the text.
    struct Frame {
        qreal width = 0;  // the page's; below 0: no wrapping
        qreal left = 0;
        qreal top = 0;
        qreal right = 0;
        qreal bottom = 0;
        QFont font;
        QTextOption option;
        bool operator==(const Frame& other) const;
    };

    Frame current_frame() const;
    qreal line_width() const;
    QTextOption option_for(Qt::LayoutDirection direction) const;
    void lay_out_all();
    // Lays `block` out again, keeping its first `keep` pieces as they are.
    void lay_out(const QTextBlock& block, std::size_t keep);
    // A layout of `text`, every line laid out; `height` is theirs.
    std::unique_ptr<QTextLayout> layout_of(const QString& text, Qt::LayoutDirection direction,
                                           qreal* height) const;
    void place_paragraphs(std::size_t from);
    qreal content_bottom() const;

    QPointer<QWidget> m_view;
    Frame m_frame;
    std::vector<Paragraph> m_paragraphs;
    QSizeF m_size;
    mutable long m_layouts_made = 0;
};

}  // namespace tovrin
