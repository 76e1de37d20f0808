#include "ui/reply_layout.h"

#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovrin {

namespace {

// Qt's layout compares widths in 1/64 of a pixel.
long in_64ths(qreal x) {
    return std::lround(x * 64.0);
}

// Beyond any place the window can show.
constexpr qreal k_everywhere = 1e7;

// Where a paragraph's line ends are drawn from: an edge well inside the last line of a piece,
// since Qt rounds the edges of what it draws to 1/64 of a pixel.
constexpr qreal k_edge = 0.5;

// The alignment Qt's layout gives a paragraph of `direction`: the document's, made absolute,
// left and right swapped for right-to-left text.
Qt::Alignment paragraph_alignment(Qt::Alignment align, Qt::LayoutDirection direction) {
    if (!(align & Qt::AlignHorizontal_Mask)) {
        align |= Qt::AlignLeft;
    }
    if (!(align & Qt::AlignAbsolute) && (align & (Qt::AlignLeft | Qt::AlignRight))) {
        if (direction == Qt::RightToLeft) {
            align ^= (Qt::AlignLeft | Qt::AlignRight);
        }
        align |= Qt::AlignAbsolute;
    }
    return align;
}

// Lays `layout` out at `width` as Qt's document layout does: leading included, lines stacked
// from 0, a grapheme wider than the line given the room it needs. The height of all its lines.
qreal stack_lines(QTextLayout& layout, QTextOption option, qreal width) {
    const bool word_or_anywhere = option.wrapMode() == QTextOption::WrapAtWordBoundaryOrAnywhere;
    qreal y = 0;
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLeadingIncluded(true);
        line.setLineWidth(width);
        if (in_64ths(line.naturalTextWidth()) > in_64ths(width)) {
            line.setLineWidth(width);
            if (in_64ths(line.naturalTextWidth()) > in_64ths(width)) {
                if (word_or_anywhere) {
                    option.setWrapMode(QTextOption::WrapAnywhere);
                    layout.setTextOption(option);
                }
                line.setLineWidth(std::max(line.naturalTextWidth(), width));
                if (word_or_anywhere) {
                    option.setWrapMode(QTextOption::WordWrap);
                    layout.setTextOption(option);
                }
            }
        }
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

qreal lines_height(const QTextLayout& layout, int lines) {
    qreal h = 0;
    for (int i = 0; i < lines; ++i) {
        h += layout.lineAt(i).height();
    }
    return h;
}

}  // namespace

bool ReplyLayout::Frame::operator==(const Frame& other) const {
    return width == other.width && left == other.left && top == other.top && right == other.right &&
           bottom == other.bottom && font == other.font &&
           option.wrapMode() == other.option.wrapMode() &&
           option.alignment() == other.option.alignment() &&
           option.textDirection() == other.option.textDirection() &&
           option.flags() == other.option.flags() &&
           option.tabStopDistance() == other.option.tabStopDistance() &&
           option.useDesignMetrics() == other.option.useDesignMetrics();
}

ReplyLayout::ReplyLayout(QTextDocument* document, QWidget* view)
    : QAbstractTextDocumentLayout(document), m_view(view) {}

ReplyLayout::~ReplyLayout() = default;

ReplyLayout::Frame ReplyLayout::current_frame() const {
    const QTextDocument* doc = document();
    const QTextFrameFormat root = doc->rootFrame()->frameFormat();
    const qreal edge = root.border() + root.padding();
    Frame frame;
    frame.width = doc->pageSize().width();
    frame.left = root.leftMargin() + edge;
    frame.top = root.topMargin() + edge;
    frame.right = root.rightMargin() + edge;
    frame.bottom = root.bottomMargin() + edge;
    frame.font = doc->defaultFont();
    frame.option = doc->defaultTextOption();
    return frame;
}

qreal ReplyLayout::line_width() const {
    return m_frame.width < 0 ? k_everywhere : m_frame.width - m_frame.left - m_frame.right;
}

std::unique_ptr<QTextLayout> ReplyLayout::layout_of(const QString& text,
                                                    Qt::LayoutDirection direction,
                                                    qreal* height) const {
    auto layout = std::make_unique<QTextLayout>(text, m_frame.font, paintDevice());
    layout->setTextOption(option_for(direction));
    // What is laid out once is drawn many times: keep the shaped glyphs.
    layout->setCacheEnabled(true);
    *height = stack_lines(*layout, option_for(direction), line_width());
    ++m_layouts_made;
    return layout;
}

QTextOption ReplyLayout::option_for(Qt::LayoutDirection direction) const {
    QTextOption option = m_frame.option;
    option.setTextDirection(direction);
    option.setAlignment(paragraph_alignment(option.alignment(), direction));
    if (m_frame.width < 0) {
        option.setWrapMode(QTextOption::ManualWrap);
    }
    return option;
}

void ReplyLayout::lay_out_all() {
    m_frame = current_frame();
    m_paragraphs.clear();
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        block.clearLayout();
        m_paragraphs.emplace_back();
        lay_out(block, 0);
    }
    place_paragraphs(0);
}

void ReplyLayout::lay_out(const QTextBlock& block, std::size_t keep) {
    Paragraph& p = m_paragraphs[static_cast<std::size_t>(block.blockNumber())];
    const QString text = block.text();
    const Qt::LayoutDirection direction = block.textDirection();
    keep = std::min(keep, p.pieces.size());
    p.pieces.resize(keep);
    int start = keep > 0 ? p.pieces.back().end : 0;
    qreal y = keep > 0 ? p.pieces.back().top + p.pieces.back().height : 0;
    const auto size = static_cast<int>(text.size());
    while (true) {
        int end = std::min(size, start + k_window);
        if (end < size && text.at(end - 1).isHighSurrogate()) {
            --end;  // a pair is never parted
        }
        Piece piece;
        piece.start = start;
        piece.top = y;
        qreal height = 0;
        piece.layout = layout_of(text.mid(start, end - start), direction, &height);
        const int count = piece.layout->lineCount();
        const bool last = end == size;
        if (last && count <= 1) {
            // The line typing goes on in.
            piece.lines = count;
            piece.end = end;
            piece.height = height;
            y += height;
            p.pieces.push_back(std::move(piece));
            break;
        }
        if (count >= 2) {
            // Every line but the last is finished: what follows cannot change where it ends.
            piece.lines = count - 1;
            piece.end = start + piece.layout->lineAt(count - 1).textStart();
        } else {
            // One line that fills the whole stretch: it ends here.
            piece.lines = count;
            piece.end = end;
        }
        piece.height = lines_height(*piece.layout, piece.lines);
        y += piece.height;
        start = piece.end;
        p.pieces.push_back(std::move(piece));
    }
    p.height = y;
    p.length = size;
}

void ReplyLayout::place_paragraphs(std::size_t from) {
    qreal y = m_frame.top;
    if (from > 0 && from <= m_paragraphs.size()) {
        const Paragraph& before = m_paragraphs[from - 1];
        y = before.top + before.height;
    }
    for (std::size_t i = from; i < m_paragraphs.size(); ++i) {
        Paragraph& p = m_paragraphs[i];
        p.top = y;
        for (Piece& piece : p.pieces) {
            piece.layout->setPosition(QPointF(m_frame.left, p.top + piece.top));
        }
        y += p.height;
    }
}

qreal ReplyLayout::content_bottom() const {
    return m_paragraphs.empty() ? m_frame.top
                                : m_paragraphs.back().top + m_paragraphs.back().height;
}

void ReplyLayout::documentChanged(int from, int charsRemoved, int charsAdded) {
    QTextDocument* doc = document();
    const QSizeF old_size = m_size;
    const qreal old_bottom = content_bottom();
    qreal changed_top = 0;
    bool moved_below = true;
    if (doc->pageSize().isNull()) {
        m_paragraphs.clear();
    } else if (!(current_frame() == m_frame) ||
               m_paragraphs.size() != static_cast<std::size_t>(doc->blockCount()) ||
               charsRemoved >= doc->characterCount()) {
        lay_out_all();
    } else {
        // The paragraphs are the same ones: lay out again only from where the text changed.
        const QTextBlock first = doc->findBlock(from);
        const QTextBlock last = doc->findBlock(std::max(from, from + charsAdded - 1));
        const auto number = static_cast<std::size_t>(first.blockNumber());
        const qreal first_height = m_paragraphs[number].height;
        for (QTextBlock block = first; block.isValid(); block = block.next()) {
            block.clearLayout();
            Paragraph& p = m_paragraphs[static_cast<std::size_t>(block.blockNumber())];
            // Pieces that end before the change stay; the one it touches is laid out again.
            std::size_t keep = 0;
            if (block == first) {
                const int at = from - block.position();
                while (keep < p.pieces.size() && p.pieces[keep].end < at) {
                    ++keep;
                }
                keep = std::min(keep, p.pieces.empty() ? 0 : p.pieces.size() - 1);
                changed_top = p.top + (keep < p.pieces.size() ? p.pieces[keep].top : 0);
            }
            lay_out(block, keep);
            if (block == last) {
                break;
            }
        }
        moved_below = first != last || m_paragraphs[number].height != first_height;
        place_paragraphs(number);
    }
    m_size = QSizeF(std::max<qreal>(m_frame.width, 0), content_bottom() + m_frame.bottom);
    if (m_size != old_size) {
        emit documentSizeChanged(m_size);
    }
    // Only what was laid out again is drawn again, down to the end of what moved.
    const qreal changed_bottom =
        moved_below ? std::max(old_bottom, content_bottom()) + 1 : content_bottom();
    emit update(QRectF(0, changed_top, k_everywhere, changed_bottom - changed_top));
}

void ReplyLayout::draw(QPainter* painter, const PaintContext& context) {
    const QPen old_pen = painter->pen();
    painter->setPen(context.palette.color(QPalette::Text));
    const QTextDocument* doc = document();
    std::size_t number = 0;
    for (QTextBlock block = doc->begin(); block.isValid() && number < m_paragraphs.size();
         block = block.next(), ++number) {
        const Paragraph& p = m_paragraphs[number];
        if (context.clip.isValid() &&
            (p.top + p.height < context.clip.top() || p.top > context.clip.bottom())) {
            continue;
        }
        // The selections in this paragraph, in its own positions.
        const int at = block.position();
        QList<QTextLayout::FormatRange> selections;
        for (const Selection& s : context.selections) {
            const int begin = s.cursor.selectionStart() - at;
            const int end = s.cursor.selectionEnd() - at;
            if (begin < block.length() && end > 0 && end > begin) {
                selections.append({begin, end - begin, s.format});
            }
        }
        for (const Piece& piece : p.pieces) {
            const qreal top = p.top + piece.top;
            QRectF own(-k_everywhere, top, 2 * k_everywhere, piece.height - k_edge);
            if (context.clip.isValid()) {
                own = own.intersected(context.clip);
                if (own.isEmpty()) {
                    continue;
                }
            }
            // A selection goes on into the lines the piece does not draw (so that a selected
            // line end is drawn as Qt draws it), and in the last piece into the paragraph's end.
            const int piece_end = &piece == &p.pieces.back()
                                      ? block.length()
                                      : piece.start + static_cast<int>(piece.layout->text().size());
            QList<QTextLayout::FormatRange> ranges;
            for (const QTextLayout::FormatRange& s : selections) {
                const int begin = std::max(s.start, piece.start);
                const int end = std::min(s.start + s.length, piece_end);
                if (end > begin) {
                    ranges.append({begin - piece.start, end - begin, s.format});
                }
            }
            // The lines of this piece alone: a line the next piece begins with is left to it.
            piece.layout->draw(painter, QPointF(), ranges, own);
        }
        const int cursor = context.cursorPosition - at;
        if (cursor >= 0 && cursor < block.length() && !p.pieces.empty()) {
            auto piece = std::find_if(p.pieces.rbegin(), p.pieces.rend(),
                                      [&](const Piece& pc) { return pc.start <= cursor; });
            if (piece != p.pieces.rend()) {
                const QVariant width = property("cursorWidth");
                piece->layout->drawCursor(painter, QPointF(), cursor - piece->start,
                                          width.isValid() ? width.toInt() : 1);
            }
        }
    }
    painter->setPen(old_pen);
}

int ReplyLayout::hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const {
    // Qt's answer: a point above a paragraph is before it, below it after its end; inside, the
    // line at its height (the nearest line, across the gaps) and the place in it nearest the
    // point. Where it is on no character, an exact hit is none.
    enum Hit { before, after, inside, exact };
    const QTextDocument* doc = document();
    int position = 0;
    Hit hit = before;
    std::size_t number = 0;
    for (QTextBlock block = doc->begin(); block.isValid() && number < m_paragraphs.size();
         block = block.next(), ++number) {
        const Paragraph& p = m_paragraphs[number];
        if (point.y() < p.top) {
            if (block.position() < position) {
                position = block.position();
                hit = before;
            }
            continue;
        }
        if (point.y() > p.top + p.height) {
            if (block.position() + block.length() > position) {
                position = block.position() + block.length();
                hit = after;
            }
            continue;
        }
        Hit here = inside;
        int offset = 0;
        bool found = false;
        for (const Piece& piece : p.pieces) {
            const QPointF origin = piece.layout->position();
            for (int i = 0; i < piece.lines && !found; ++i) {
                const QTextLine line = piece.layout->lineAt(i);
                const QRectF rect = line.naturalTextRect().translated(origin);
                if (rect.top() > point.y()) {
                    offset = std::min(offset, piece.start + line.textStart());
                } else if (rect.bottom() <= point.y()) {
                    offset = std::max(offset, piece.start + line.textStart() + line.textLength());
                } else {
                    if (rect.left() <= point.x() && rect.right() >= point.x()) {
                        here = exact;
                    }
                    offset = piece.start + line.xToCursor(point.x() - origin.x(),
                                                          accuracy == Qt::ExactHit
                                                              ? QTextLine::CursorOnCharacter
                                                              : QTextLine::CursorBetweenCharacters);
                    found = true;
                }
            }
            if (found) {
                break;
            }
        }
        position = block.position() + offset;
        hit = here;
        break;
    }
    if (accuracy == Qt::ExactHit && hit < exact) {
        return -1;
    }
    return std::clamp(position, 0, std::max(doc->characterCount() - 1, 0));
}

int ReplyLayout::pageCount() const {
    return 1;
}

QSizeF ReplyLayout::documentSize() const {
    return m_size;
}

QRectF ReplyLayout::frameBoundingRect(QTextFrame*) const {
    return QRectF(QPointF(0, 0), m_size);
}

QRectF ReplyLayout::blockBoundingRect(const QTextBlock& block) const {
    if (!block.isValid() || static_cast<std::size_t>(block.blockNumber()) >= m_paragraphs.size()) {
        return {};
    }
    const Paragraph& p = m_paragraphs[static_cast<std::size_t>(block.blockNumber())];
    // Qt's cursor asks for a paragraph's bounds when it needs its lines (Home, End, Up, Down)
    // and its rectangle: the paragraph's own layout is made then, as Qt would make it, if the
    // user is at the text. (Its cursor follows the typing too, asking at every character.)
    QTextLayout* own = block.layout();
    const bool at_the_text = m_view == nullptr || m_view->hasFocus();
    if (at_the_text && own != nullptr && own->lineCount() == 0 && p.length <= k_navigable) {
        const Qt::LayoutDirection direction = block.textDirection();
        own->setTextOption(option_for(direction));
        stack_lines(*own, option_for(direction), line_width());
        own->setPosition(QPointF(m_frame.left, p.top));
        ++m_layouts_made;
    }
    return QRectF(m_frame.left, p.top, line_width(), p.height);
}

}  // namespace tovrin
