#pragma once

#include "common/console.h"
#include "conversation/conversation_runner.h"
#include "conversation/flags.h"
#include "conversation/ports.h"
#include "ui/fonts.h"
#include "ui/look.h"
#include "ui/reply_choices.h"
#include "ui/screens.h"
#include "ui/status_line.h"
#include "ui/widget_table.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>

class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;

namespace tovrin {

class RingFrame;
class TypingRun;
struct SinkGate;

// The program's one window and its screens. Everything here runs on the GUI thread, except
// sink_for(), whose sink may be used from any thread.
class MainWindow : public QObject {
    Q_OBJECT

public:
    struct Deps {
        ConversationFlags& flags;
        Console& console;
        ConversationRunner& runner;        // START launches conversations through it
        std::function<void()> halt_music;  // STOP and go home; never fails
        QString picture_path = QStringLiteral("TovrinAI.jpg");
        std::chrono::milliseconds lockout{4000};  // go home's START lockout
        // Told every choice the settings screen makes (a colour, a font, Return in the
        // typing-speed entry), with all three choices as they now stand. Empty: nothing is told.
        std::function<void(const ReplyChoices&)> chosen = {};
        // A status line under the reply area on the home and running screens; without it no
        // such line is made and every screen is as it always was.
        bool status_line = false;
        bool no_chat_key = false;  // the home screen's line says how to set one
    };

    // Start-up step 2: creates the window.
    explicit MainWindow(Deps deps);
    ~MainWindow() override;

    // Start-up step 4: the title halves and the state label, placed.
    void create_title_and_state();
    // Start-up step 7: icon, title, size and background.
    void dress(const QIcon& icon);
    // Start-up steps 8 to 10: every other widget, in creation order, and the home screen.
    void create_widgets();
    // After create_widgets: the reply colour, font and typing delay as remembered from an
    // earlier run. Tells `chosen` nothing.
    void apply_choices(const ReplyChoices& choices);

    QWidget& widget() { return m_window; }

    // A sink for the conversation whose token is `stop`: its calls are posted to the GUI
    // thread and dropped there once the conversation has been superseded.
    std::unique_ptr<UiSink> sink_for(std::stop_token stop);

    // The actions, as their buttons and keys run them. None of them waits for the worker.
    void a();         // START: begins a conversation, unless one is started
    void stop();      // STOP: ends the conversation, stays on the running screen
    void show();      // go home: ends any conversation, locks START for a while
    void hm();        // removes START, ABOUT, both BACK buttons and SETTINGS
    void settings();  // SETTINGS: the settings screen
    void about();     // ABOUT: the about screen, its text filled in afresh
    void gv();        // Return in the typing-speed entry: applies its text to `speed`

    // Empties the reply area and types `text` into it (ending any earlier run).
    void show_text(const QString& text);
    // Types `more` after the text of the current run, at the same pace.
    void append_text(const QString& more);
    // Sets the state label's text and, when `colour` names one, its text colour.
    void set_state_label(const QString& text, const QString& colour);
    // What the conversation's ports report for the status line; nothing without one.
    void set_status(const StatusUpdate& update);

    // The typing delay in milliseconds; 0 or less types without delay.
    int speed() const { return m_speed; }

signals:
    // The status line's whole text whenever it changes (the line itself may show it shortened).
    void status_changed(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void create(std::span<const WidgetRow> rows);
    void fit_title();
    void apply(std::span<const Placement> placements);
    void place(W id, QPoint at);
    void remove(W id);
    void restyle(W id);
    void set_caption(W id, const QString& text);
    void set_reply_colour(QRgb colour);
    void set_reply_font(std::size_t font);
    void tell_chosen();
    void make_picture();
    void create_status_line();
    // Shows the status board's text, on screen or not.
    void show_status(bool on_screen);
    QString home_hint() const;
    void end_lockout();
    void halt_music();

    RingFrame*& frame(W id) { return m_frames[static_cast<std::size_t>(id)]; }
    Look& look(W id) { return m_looks[static_cast<std::size_t>(id)]; }
    QPushButton* button(W id);
    QTextEdit* text_area(W id);
    QLabel* label(W id);
    QLineEdit* entry();

    Deps m_deps;
    QWidget m_window;
    std::array<RingFrame*, k_widget_count> m_frames{};
    std::array<Look, k_widget_count> m_looks{};
    QPointer<QLabel> m_picture;  // `label5`, made anew at every START
    std::unique_ptr<TypingRun> m_typing;
    int m_speed;
    QRgb m_reply_colour;
    std::size_t m_reply_font = 0;  // into k_font_choices
    QTimer m_lockout;
    bool m_first_frame_seen = false;
    std::shared_ptr<SinkGate> m_gate;
    QLabel* m_status = nullptr;  // only with the status line switched on
    QString m_status_said;       // the whole text it shows
    StatusBoard m_board;
};

}  // namespace tovrin
