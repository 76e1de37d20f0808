#pragma once

#include "common/console.h"
#include "conversation/conversation_runner.h"
#include "conversation/flags.h"
#include "conversation/ports.h"

#include <QIcon>
#include <QObject>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

namespace tovrin {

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

    QWidget& widget() { return m_window; }

    // A sink for the conversation whose token is `stop`: its calls are posted to the GUI
    // thread and dropped there once the conversation has been superseded.
    std::unique_ptr<UiSink> sink_for(std::stop_token stop);

private:
    Deps m_deps;
    QWidget m_window;
};

}  // namespace tovrin
