#include "ui/main_window.h"

#include <QMetaObject>
#include <QPointer>

namespace tovrin {

namespace {

class WindowSink final : public UiSink {
public:
    WindowSink(QPointer<QWidget> window, std::stop_token stop)
        : m_window(std::move(window)), m_stop(std::move(stop)) {}
    void show_text(std::string) override {}
    void set_state_label(std::string, std::string) override {}

private:
    QPointer<QWidget> m_window;
    std::stop_token m_stop;
};

}  // namespace

MainWindow::MainWindow(Deps deps) : m_deps(std::move(deps)) {}

MainWindow::~MainWindow() = default;

void MainWindow::create_title_and_state() {}

void MainWindow::dress(const QIcon& icon) {
    m_window.setWindowIcon(icon);
    m_window.setWindowTitle(QStringLiteral("TovrinAI"));
    m_window.resize(1000, 800);
    m_window.setStyleSheet(QStringLiteral("background-color: black"));
}

void MainWindow::create_widgets() {}

std::unique_ptr<UiSink> MainWindow::sink_for(std::stop_token stop) {
    return std::make_unique<WindowSink>(QPointer<QWidget>(&m_window), std::move(stop));
}

}  // namespace tovrin
