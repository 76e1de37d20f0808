#pragma once

#include "conversation/ports.h"

#include <QPointer>

#include <memory>
#include <stop_token>

namespace tovrin {

class MainWindow;

// Where a sink's calls end up. Made and read on the GUI thread only; sinks share it so that
// a call that arrives after the window has gone finds no window and does nothing.
struct SinkGate {
    QPointer<MainWindow> window;
};

// The worker's only road to the window. Callable from any thread: each call is posted to the
// GUI thread and runs there when its event loop turns again, in order. Once the
// conversation's token has been requested (a newer START superseded it) nothing more is
// posted, and calls already on their way are dropped on arrival.
class WindowSink final : public UiSink {
public:
    WindowSink(std::shared_ptr<const SinkGate> gate, std::stop_token stop);

    void show_text(std::string text) override;
    void append_text(std::string more) override;
    void set_state_label(std::string text, std::string colour) override;
    void set_status(StatusUpdate update) override;

private:
    template <typename Call>
    void post(Call call);

    std::shared_ptr<const SinkGate> m_gate;
    std::stop_token m_stop;
};

}  // namespace tovrin
