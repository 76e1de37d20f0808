#pragma once

#include "chat/chat_client.h"
#include "common/console.h"
#include "common/settings.h"
#include "conversation/conversation_runner.h"
#include "conversation/flags.h"
#include "conversation/persona.h"
#include "main/production_ports.h"
#include "main/remembered_choices.h"
#include "ui/main_window.h"
#include "voice/audio_output.h"

#include <QIcon>
#include <QString>

#include <memory>

namespace tovrin {

// Reads an icon that must exist: fails on a missing, unreadable or non-image file (a bare
// QIcon would silently be empty). Throws std::runtime_error naming the file and the cause.
QIcon read_icon(const QString& path);

// What tests and benchmarks may replace in the running program. The defaults are the
// program's own.
struct AppSeams {
    MicrophoneOpener open_microphone;         // empty: the default microphone, through SDL
    double pause_scale = 1.0;                 // speaking's pauses
    std::chrono::milliseconds lockout{4000};  // go home's START lockout
    QString data_dir = {};                    // empty: the installed data folder beside the binary
    QString state_dir = {};                   // empty: $XDG_STATE_HOME/tovrinai
    SynthesiserMaker make_synthesiser = {};   // empty: the online voice
};

// The running program: start-up in its fixed order, and everything that lives for the run.
// Needs a QApplication. Throws std::runtime_error naming the cause when the audio output or
// the icon cannot be had; no window is shown then. The pictures are looked for in the working
// directory, then in the installed data folder. With `remember` on, the settings screen's
// choices of an earlier run are restored and every new choice is saved.
class App {
public:
    App(const Settings& settings, Console& console, AppSeams seams = {});
    ~App();

    MainWindow& window() { return *m_window; }
    ConversationFlags& flags() { return m_flags; }
    const Chosen& chosen() const { return m_chosen; }
    ConversationRunner& runner() { return *m_runner; }

private:
    Settings m_settings;
    Console& m_console;
    ConversationFlags m_flags;
    Chosen m_chosen{Persona::normal};
    std::unique_ptr<AudioOutput> m_audio;
    std::unique_ptr<ChatService> m_chat;
    std::unique_ptr<ProductionPorts> m_ports;
    std::unique_ptr<ConversationRunner> m_runner;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<RememberedChoices> m_remembered;
};

}  // namespace tovrin
