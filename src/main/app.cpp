#include "main/app.h"

#include "common/data_files.h"
#include "common/diagnostics.h"
#include "common/endpoint.h"
#include "common/http_client.h"
#include "common/shown_text.h"
#include "common/user_dirs.h"
#include "conversation/worker.h"

#include <QImageReader>
#include <QPixmap>

#include <malloc.h>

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

namespace {

// Keeps glibc from raising its threshold for serving large blocks from the operating system as
// the program runs (it does so after each large block is freed). Peers' answers and voices are
// read in blocks of up to a megabyte or two; once the threshold has risen those are carved
// from the heap, and the holes they leave make the resident size creep up for hours of
// conversation although nothing is held. Blocks from the operating system go back to it whole.
void keep_large_blocks_out_of_the_heap() {
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

}  // namespace

App::App(const Settings& settings, Console& console, AppSeams seams)
    : m_settings(settings), m_console(console) {
    keep_large_blocks_out_of_the_heap();
    // Before anything can print, log or show a word: no output gives the keys away.
    register_secrets({m_settings.groq_api_key, m_settings.speech_key});
    install_diagnostics_filter();
    const DataFiles data =
        seams.data_dir.isEmpty() ? DataFiles::beside_executable() : DataFiles(seams.data_dir);
    if (m_settings.remember) {
        m_remembered = std::make_unique<RememberedChoices>(
            seams.state_dir.isEmpty() ? program_state_dir() : seams.state_dir);
    }

    // 1. The audio output, before anything is shown.
    m_audio = AudioOutput::open(m_settings.speaker);

    // 2. The window. START runs each conversation on its own worker thread.
    m_runner = std::make_unique<ConversationRunner>([this](std::stop_token stop) {
        ConversationPorts ports = m_ports->open(stop);
        run_worker(m_flags, m_chosen, m_console, ports, stop);
    });
    std::function<void(const ReplyChoices&)> chosen;
    if (m_remembered) {
        chosen = [store = m_remembered.get()](const ReplyChoices& c) { store->save(c); };
    }
    // The picture is read anew at every START, from where it was found now.
    m_window = std::make_unique<MainWindow>(MainWindow::Deps{
        m_flags, m_console, *m_runner, [audio = m_audio.get()] { audio->halt(); },
        data.find(QStringLiteral("TovrinAI.jpg")).value_or(QStringLiteral("TovrinAI.jpg")),
        seams.lockout, std::move(chosen), m_settings.status,
        // A local model server may need no key.
        m_settings.groq_api_key.empty() && !is_loopback_host(m_settings.chat_url)});

    // 3. The chat client, with the configured key.
    const HttpTrust trust = HttpTrust::system_and(m_settings.ca_file);
    m_chat = std::make_unique<ChatService>(
        ChatConfig{m_settings.groq_api_key, m_settings.chat_url, trust,
                   HttpLimits{m_settings.chat_connect_timeout, m_settings.chat_timeout},
                   m_settings.chat_model});
    m_ports = std::make_unique<ProductionPorts>(
        m_settings, trust,
        ProductionPorts::Deps{m_flags, m_chosen, m_console, *m_audio, *m_audio, *m_chat, *m_window},
        std::move(seams.open_microphone), seams.pause_scale, std::move(seams.make_synthesiser));

    // 4. Title halves and the state label.
    m_window->create_title_and_state();

    // 5.
    m_console.line("RUNNING UPDATED CODE");

    // 6. Every run begins with the normal persona.
    m_chosen = Persona::normal;

    // 7. Icon, title, size and background.
    const std::optional<QString> icon = data.find(QStringLiteral("TovrinAI.ico"));
    if (!icon) {
        throw std::runtime_error("cannot read the icon TovrinAI.ico: File not found in " +
                                 data.places().toStdString());
    }
    m_window->dress(read_icon(*icon));

    // 8-10. Every other widget, then the home screen.
    m_window->create_widgets();
    if (m_remembered) {
        if (const std::optional<ReplyChoices> choices = m_remembered->load()) {
            m_window->apply_choices(*choices);
        }
    }
}

App::~App() {
    // A worker still running uses what is torn down here.
    m_runner->finish(std::chrono::seconds(10));
}

}  // namespace tovrin
