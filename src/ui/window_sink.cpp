#include "ui/window_sink.h"

#include "common/shown_text.h"
#include "ui/main_window.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>

namespace tovrin {

WindowSink::WindowSink(std::shared_ptr<const SinkGate> gate, std::stop_token stop)
    : m_gate(std::move(gate)), m_stop(std::move(stop)) {}

template <typename Call>
void WindowSink::post(Call call) {
    if (m_stop.stop_requested()) {
        return;
    }
    // The application object outlives every window, so the posted call always has a live
    // context; the gate says whether the window is still there when the call runs.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [gate = m_gate, stop = m_stop, call = std::move(call)] {
            if (!stop.stop_requested() && gate->window) {
                call(*gate->window);
            }
        },
        Qt::QueuedConnection);
}

void WindowSink::show_text(std::string text) {
    // A service may have put a key into the reply; the window never shows one.
    post([text = QString::fromStdString(without_secrets(text))](MainWindow& w) {
        w.show_text(text);
    });
}

void WindowSink::append_text(std::string more) {
    post([more = QString::fromStdString(more)](MainWindow& w) { w.append_text(more); });
}

void WindowSink::set_state_label(std::string text, std::string colour) {
    post([text = QString::fromStdString(text), colour = QString::fromStdString(colour)](
             MainWindow& w) { w.set_state_label(text, colour); });
}

void WindowSink::set_status(StatusUpdate update) {
    post([update = std::move(update)](MainWindow& w) { w.set_status(update); });
}

}  // namespace tovrin
