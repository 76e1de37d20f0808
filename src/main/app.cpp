#include "main/app.h"

#include "common/endpoint.h"
#include "common/tls.h"
#include "conversation/worker.h"

#include <QImageReader>
#include <QPixmap>

#include <stdexcept>

namespace tovrin {

QIcon read_icon(const QString& path) {
    QImageReader reader(path);
    QIcon icon;
    for (int i = 0, n = std::max(reader.imageCount(), 1); i < n; ++i) {
        if (i > 0 && !reader.jumpToImage(i)) {
            break;
        }
        const QImage image = reader.read();
        if (image.isNull()) {
            if (i == 0) {
                throw std::runtime_error("cannot read the icon " + path.toStdString() + ": " +
                                         reader.errorString().toStdString());
            }
            break;
        }
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

App::App(const Settings& settings, Console& console, AppSeams seams)
    : m_settings(settings), m_console(console) {
    // 1. The audio output, before anything is shown.
    m_audio = AudioOutput::open();

    // 2. The window. START runs each conversation on its own worker thread.
    m_runner = std::make_unique<ConversationRunner>([this](std::stop_token stop) {
        ConversationPorts ports = m_ports->open(stop);
        run_worker(m_flags, m_chosen, m_console, ports, stop);
    });
    m_window = std::make_unique<MainWindow>(MainWindow::Deps{
        m_flags, m_console, *m_runner, [audio = m_audio.get()] { audio->halt(); },
        QStringLiteral("TovrinAI.jpg"), seams.lockout, m_settings.status,
        // A local model server may need no key.
        m_settings.groq_api_key.empty() && !is_loopback_host(m_settings.chat_url)});

    // 3. The chat client, with the configured key.
    const QSslConfiguration tls = tls_configuration(m_settings.ca_file);
    m_chat = std::make_unique<ChatService>(
        ChatConfig{m_settings.groq_api_key, m_settings.chat_url, tls,
                   HttpLimits{m_settings.chat_connect_timeout, m_settings.chat_timeout}});
    m_ports = std::make_unique<ProductionPorts>(
        m_settings, tls,
        ProductionPorts::Deps{m_flags, m_chosen, m_console, *m_audio, *m_chat, *m_window},
        std::move(seams.open_microphone), seams.pause_scale);

    // 4. Title halves and the state label.
    m_window->create_title_and_state();

    // 5.
    m_console.line("RUNNING UPDATED CODE");

    // 6. Every run begins with the normal persona.
    m_chosen = Persona::normal;

    // 7. Icon, title, size and background.
    m_window->dress(read_icon(QStringLiteral("TovrinAI.ico")));

    // 8-10. Every other widget, then the home screen.
    m_window->create_widgets();
}

App::~App() {
    // A worker still running uses what is torn down here.
    m_runner->finish(std::chrono::seconds(10));
}

}  // namespace tovrin
