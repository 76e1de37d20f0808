#include "ui/main_window.h"

#include "ui/about_text.h"
#include "ui/reply_layout.h"
#include "ui/ring_frame.h"
#include "ui/settings_choices.h"
#include "ui/timing.h"
#include "ui/typing_run.h"
#include "ui/typing_speed.h"
#include "ui/window_sink.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <string>

namespace tovrin {

namespace {

constexpr QRgb k_hover_bg = 0x6f716f;
constexpr QRgb k_idle_bg = 0x1f1c1c;

const QString k_start_caption = QStringLiteral("START TOVRINAI");
const QString k_locked_caption = QStringLiteral("DISABLED: WAIT 4 SEC");
const QString k_stop_caption = QStringLiteral("STOP");
const QString k_nothing_to_stop = QStringLiteral("theres nothing to stop yet dumahh");

// Space between a label's or button's edge and its text.
constexpr int k_label_padding = 3;
constexpr int k_button_padding = 1;
// The typing-speed entry is as wide as this many digits, plus the entry's own margin on
// either side of its text.
constexpr int k_entry_digits = 20;
constexpr int k_entry_text_margin = 2;
// A text area's margin around its text.
constexpr int k_text_margin = 1;

// The status line: small grey text that does not compete with the reply.
constexpr int k_status_points = 11;
constexpr QRgb k_status_colour = 0xa0a0a0;

// How the START line writes a yes or no.
std::string true_false(bool value) {
    return value ? "True" : "False";
}

}  // namespace

MainWindow::MainWindow(Deps deps)
    : m_deps(std::move(deps)),
      m_speed(k_default_speed),
      m_reply_colour(k_default_reply_colour),
      m_gate(std::make_shared<SinkGate>()) {
    m_gate->window = this;
    m_window.installEventFilter(this);
    m_window.setFocusPolicy(Qt::NoFocus);
    m_lockout.setSingleShot(true);
    m_lockout.setTimerType(Qt::PreciseTimer);
    connect(&m_lockout, &QTimer::timeout, this, [this] { end_lockout(); });
}

MainWindow::~MainWindow() = default;

void MainWindow::create_title_and_state() {
    create(title_and_state_rows());
    fit_title();
    place(W::label11, k_state_label_at);
}

void MainWindow::fit_title() {
    // The named Garamond is as wide as the title's places allow at its size. A look-alike may
    // be wider (EB Garamond's "Tovrin" would run under "AI"), and installed versions differ,
    // so its size comes from its measured width: the largest at which each half ends before
    // the next begins.
    if (named_family_installed(Face::garamond)) {
        return;
    }
    const std::array<std::pair<W, int>, 2> rooms = {{
        {W::label, k_title_ai_at.x() - k_title_at.x()},
        {W::label2, k_version_at.x() - k_title_ai_at.x()},
    }};
    const int asked = label(W::label)->font().pointSize();
    for (int points = asked; points > 1; --points) {
        bool fits = true;
        for (const auto& [id, room] : rooms) {
            label(id)->setFont(font_for(Face::garamond, points));
            frame(id)->fit();
            fits = fits && frame(id)->width() <= room;
        }
        if (fits) {
            break;
        }
    }
}

void MainWindow::dress(const QIcon& icon) {
    m_window.setWindowIcon(icon);
    m_window.setWindowTitle(QStringLiteral("TovrinAI"));
    m_window.resize(1000, 800);
    m_window.setStyleSheet(QStringLiteral("background-color: black"));
}

void MainWindow::create_widgets() {
    create(other_widget_rows());

    // A reply is typed into a layout whose cost per character does not grow with the reply.
    QTextDocument* reply = text_area(W::label3)->document();
    reply->setDocumentLayout(new ReplyLayout(reply, text_area(W::label3)));
    m_typing = std::make_unique<TypingRun>(text_area(W::label3), [this] { return m_speed; });
    connect(button(W::btn), &QPushButton::clicked, this, [this] { a(); });
    connect(button(W::btn2), &QPushButton::clicked, this, [this] { about(); });
    connect(button(W::btn3), &QPushButton::clicked, this, [this] { show(); });
    connect(button(W::btn4), &QPushButton::clicked, this, [this] { show(); });
    connect(button(W::btn5), &QPushButton::clicked, this, [this] { stop(); });
    connect(button(W::btn6), &QPushButton::clicked, this, [this] { settings(); });
    connect(entry(), &QLineEdit::returnPressed, this, [this] { gv(); });
    for (const ColourChoice& c : k_colour_choices) {
        connect(button(c.id), &QPushButton::clicked, this, [this, colour = c.colour] {
            set_reply_colour(colour);
            tell_chosen();
        });
    }
    for (std::size_t i = 0; i < k_font_choices.size(); ++i) {
        connect(button(k_font_choices[i].id), &QPushButton::clicked, this, [this, i] {
            set_reply_font(i);
            tell_chosen();
        });
    }
    // Hover is watched on the whole widget, focus ring included.
    for (W id : {W::btn, W::btn2, W::btn5}) {
        frame(id)->installEventFilter(this);
    }

    apply(k_start_up_home);
    if (m_deps.status_line) {
        create_status_line();
    }
    // Nothing has the keyboard focus until the user gives it to something.
    m_window.setFocus();
}

void MainWindow::apply_choices(const ReplyChoices& choices) {
    set_reply_colour(choices.colour);
    set_reply_font(choices.font);
    m_speed = choices.speed;
}

std::unique_ptr<UiSink> MainWindow::sink_for(std::stop_token stop) {
    return std::make_unique<WindowSink>(m_gate, std::move(stop));
}

void MainWindow::a() {
    const std::optional<bool> alive = m_deps.runner.alive();
    m_deps.console.line("started: " + true_false(m_deps.flags.started.is_set()) +
                        " thread alive: " + (alive ? true_false(*alive) : std::string("None")));
    if (m_deps.flags.started.is_set()) {
        return;
    }
    qCDebug(lc_timing, "START");
    m_deps.flags.started.set();
    m_deps.flags.speaking.clear();
    m_deps.flags.stop_flag.clear();
    m_deps.runner.start();
    hm();
    make_picture();
    apply(k_running);
    m_board.start();
    show_status(true);
}

void MainWindow::stop() {
    m_deps.flags.started.clear();
    m_deps.flags.stop_flag.set();
    halt_music();
    m_board.stop();
    show_status(true);
}

void MainWindow::show() {
    qCDebug(lc_timing, "go home");
    // A listening attempt that begins from now on returns at once.
    m_deps.flags.speaking.set();
    halt_music();
    m_deps.flags.stop_flag.set();
    m_deps.flags.started.clear();

    // Each go home locks START for the whole lockout from that moment.
    button(W::btn)->setEnabled(false);
    set_caption(W::btn, k_locked_caption);
    m_lockout.start(std::max(m_deps.lockout, std::chrono::milliseconds(0)));

    apply(k_go_home);
    if (m_picture) {
        m_picture->hide();
    }
    m_board.home(home_hint());
    show_status(true);
}

void MainWindow::hm() {
    apply(k_hm);
}

void MainWindow::settings() {
    apply(k_settings);
    show_status(false);
    for (const ColourChoice& c : k_colour_choices) {
        place(c.id, c.at);
    }
    for (const FontChoice& f : k_font_choices) {
        place(f.id, f.at);
    }
}

void MainWindow::about() {
    apply(k_about);
    show_status(false);
    QTextEdit* area = text_area(W::label4);
    area->clear();
    QTextCursor(area->document()).insertText(QString::fromUtf8(k_about_text));
    place(W::label4, k_about_text_at);
}

void MainWindow::gv() {
    m_speed = speed_from_entry(entry()->text());
    tell_chosen();
}

void MainWindow::show_text(const QString& text) {
    m_typing->show_text(text);
}

void MainWindow::append_text(const QString& more) {
    m_typing->append(more);
}

void MainWindow::set_state_label(const QString& text, const QString& colour) {
    label(W::label11)->setText(text);
    const QColor c = QColor::fromString(colour);
    if (c.isValid()) {
        look(W::label11).fg = c;
        restyle(W::label11);
    }
    frame(W::label11)->fit();
}

void MainWindow::set_status(const StatusUpdate& update) {
    if (m_status != nullptr && m_board.report(update)) {
        show_status(m_status->isVisible());
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched == &m_window && type == QEvent::Paint && !m_first_frame_seen) {
        m_first_frame_seen = true;
        qCDebug(lc_timing, "first frame shown");
    } else if (type == QEvent::Enter || type == QEvent::Leave) {
        const bool enter = type == QEvent::Enter;
        for (W id : {W::btn, W::btn2}) {
            if (watched == frame(id)) {
                look(id).bg = QColor(enter ? k_hover_bg : k_idle_bg);
                restyle(id);
            }
        }
        if (watched == frame(W::btn5)) {
            const bool nothing_typed = text_area(W::label3)->toPlainText().trimmed().isEmpty();
            if (!enter) {
                set_caption(W::btn5, k_stop_caption);
            } else if (nothing_typed) {
                set_caption(W::btn5, k_nothing_to_stop);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

void MainWindow::create(std::span<const WidgetRow> rows) {
    for (const WidgetRow& row : rows) {
        Look& lk = look(row.id);
        lk = Look{QColor(row.fg), QColor(row.bg), row.border, Relief::flat, 0};
        const QString text = QString::fromUtf8(row.text);
        QWidget* inner = nullptr;
        switch (row.kind) {
            case Kind::label: {
                auto* l = new QLabel;
                l->setTextFormat(Qt::PlainText);
                // No extra indent: a styled label would otherwise add half an "x" of space
                // on its left and centre its text in a label that much too wide.
                l->setIndent(0);
                l->setText(text);
                lk.padding = k_label_padding;
                inner = l;
                break;
            }
            case Kind::button: {
                auto* b = new QPushButton(text);
                // A click does not take the keyboard focus, so that typing in the entry goes
                // on after a colour or font click; Tab does.
                b->setFocusPolicy(Qt::TabFocus);
                lk.relief = Relief::raised;
                lk.padding = k_button_padding;
                inner = b;
                break;
            }
            case Kind::text_area: {
                auto* t = new QTextEdit;
                t->setAcceptRichText(false);
                t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                t->document()->setUndoRedoEnabled(false);
                t->document()->setDocumentMargin(k_text_margin);
                t->setFixedSize(row.size);
                inner = t;
                break;
            }
            case Kind::entry: {
                auto* e = new QLineEdit;
                lk.relief = Relief::sunken;
                inner = e;
                break;
            }
        }
        inner->setObjectName(QString::fromLatin1(widget_name(row.id)));
        inner->setFont(font_for(row.face, row.points));
        if (row.kind == Kind::entry) {
            const QFontMetrics metrics(inner->font());
            inner->setFixedWidth(k_entry_digits * metrics.horizontalAdvance(u'0') +
                                 2 * (row.border + k_entry_text_margin));
        }
        frame(row.id) = new RingFrame(inner, row.ring, &m_window);
        restyle(row.id);
        frame(row.id)->hide();
    }
}

void MainWindow::apply(std::span<const Placement> placements) {
    for (const Placement& p : placements) {
        if (p.at) {
            place(p.id, *p.at);
        } else {
            remove(p.id);
        }
    }
}

void MainWindow::place(W id, QPoint at) {
    frame(id)->place(at);
}

void MainWindow::remove(W id) {
    RingFrame* f = frame(id);
    // A removed widget takes the keyboard focus with it rather than handing it on to the
    // next control on the screen.
    if (f->isAncestorOf(QApplication::focusWidget())) {
        m_window.setFocus();
    }
    f->hide();
}

void MainWindow::restyle(W id) {
    QWidget* inner = frame(id)->inner();
    inner->setStyleSheet(style_sheet(inner->metaObject()->className(), look(id)));
    frame(id)->fit();
}

void MainWindow::set_caption(W id, const QString& text) {
    button(id)->setText(text);
    frame(id)->fit();
}

void MainWindow::set_reply_colour(QRgb colour) {
    m_reply_colour = colour;
    look(W::label3).fg = QColor(colour);
    restyle(W::label3);
}

void MainWindow::set_reply_font(std::size_t font) {
    m_reply_font = font;
    const FontChoice& f = k_font_choices.at(font);
    text_area(W::label3)->setFont(font_for(f.face, f.reply_points));
}

void MainWindow::tell_chosen() {
    if (m_deps.chosen) {
        m_deps.chosen(ReplyChoices{m_reply_colour, m_reply_font, m_speed});
    }
}

void MainWindow::make_picture() {
    delete m_picture.data();
    QImageReader reader(m_deps.picture_path);
    const QImage image = reader.read();
    if (image.isNull()) {
        // The running screen comes up without it; >>BACK and STOP are still there.
        qCWarning(lc_ui).noquote()
            << "cannot read the picture" << m_deps.picture_path << ":" << reader.errorString();
        return;
    }
    auto* picture = new QLabel(&m_window);
    picture->setObjectName(QStringLiteral("label5"));
    picture->setStyleSheet(QStringLiteral("QLabel { background-color: black; border: 0px; }"));
    picture->setPixmap(QPixmap::fromImage(image.scaled(
        k_picture_side, k_picture_side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    picture->setFixedSize(k_picture_side, k_picture_side);
    picture->move(k_picture_at);
    picture->show();
    m_picture = picture;
}

void MainWindow::create_status_line() {
    // Made last, so nothing made earlier lies above it.
    m_status = new QLabel(&m_window);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setWordWrap(false);
    m_status->setFont(font_for(Face::arial, k_status_points));
    m_status->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background-color: black; border: 0px; padding: 0px; }")
            .arg(QColor(k_status_colour).name()));
    m_status->setGeometry(k_status_line);
    m_board.home(home_hint());
    show_status(true);
}

void MainWindow::show_status(bool on_screen) {
    if (m_status == nullptr) {
        return;
    }
    const QString& text = m_board.text();
    if (text != m_status_said) {
        m_status_said = text;
        // One line: what does not fit ends in an ellipsis rather than wrapping.
        m_status->setText(
            m_status->fontMetrics().elidedText(text, Qt::ElideRight, m_status->width()));
        qCDebug(lc_timing).noquote() << "status:" << text;
        emit status_changed(text);
    }
    m_status->setVisible(on_screen);
}

QString MainWindow::home_hint() const {
    return m_deps.no_chat_key ? no_chat_key_text() : QString();
}

void MainWindow::end_lockout() {
    button(W::btn)->setEnabled(true);
    set_caption(W::btn, k_start_caption);
}

void MainWindow::halt_music() {
    // Halting never reports a failure to the user.
    try {
        if (m_deps.halt_music) {
            m_deps.halt_music();
        }
    } catch (...) {
    }
}

QPushButton* MainWindow::button(W id) {
    return static_cast<QPushButton*>(frame(id)->inner());
}

QTextEdit* MainWindow::text_area(W id) {
    return static_cast<QTextEdit*>(frame(id)->inner());
}

QLabel* MainWindow::label(W id) {
    return static_cast<QLabel*>(frame(id)->inner());
}

QLineEdit* MainWindow::entry() {
    return static_cast<QLineEdit*>(frame(W::entry)->inner());
}

}  // namespace tovrin
