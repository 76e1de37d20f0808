#pragma once

// A real window on the offscreen platform, with a real ConversationRunner whose worker body
// the test chooses, a recording console and a music halt that only counts.

#include "conversation/conversation_runner.h"
#include "conversation/flags.h"
#include "support/recording_console.h"
#include "support/wait_until.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QIcon>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <stop_token>
#include <string>

// Readable positions in failure messages.
inline void PrintTo(const QPoint& p, std::ostream* os) {
    *os << "(" << p.x() << ", " << p.y() << ")";
}

namespace tovrin::test {

using namespace std::chrono_literals;

// A conversation worker that stays until its conversation is superseded or the test lets it
// go, as a real one does while it listens or waits for a reply.
class BlockingWorkers {
public:
    void run(std::stop_token stop) {
        const int now = ++m_active;
        int seen = m_most_at_once.load();
        while (now > seen && !m_most_at_once.compare_exchange_weak(seen, now)) {
        }
        ++m_started;
        if (on_start) {
            on_start(stop);
        }
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, stop, [this] { return m_released; });
        }
        if (on_leave) {
            on_leave(stop);
        }
        --m_active;
    }

    // Lets every worker, present and future, leave.
    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_cv.notify_all();
    }

    int active() const { return m_active.load(); }
    int most_at_once() const { return m_most_at_once.load(); }
    int started() const { return m_started.load(); }

    // Run on the worker thread when it begins and when it is about to leave.
    std::function<void(std::stop_token)> on_start;
    std::function<void(std::stop_token)> on_leave;

private:
    std::atomic<int> m_active{0};
    std::atomic<int> m_most_at_once{0};
    std::atomic<int> m_started{0};
    std::mutex m_mutex;
    std::condition_variable_any m_cv;
    bool m_released = false;
};

class WindowTest : public ::testing::Test {
protected:
    // Builds the window in start-up order and shows it.
    void open(std::chrono::milliseconds lockout = 0ms,
              QString picture = qEnvironmentVariable("TOVRINAI_ASSETS") + "/TovrinAI.jpg") {
        m_window = std::make_unique<MainWindow>(MainWindow::Deps{
            flags, console, runner, [this] { ++halts; }, std::move(picture), lockout});
        m_window->create_title_and_state();
        m_window->dress(QIcon());
        m_window->create_widgets();
        m_window->widget().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window->widget()));
    }

    void TearDown() override {
        workers.release();
        EXPECT_TRUE(runner.wait_idle(5s));
        m_window.reset();
    }

    MainWindow& window() { return *m_window; }
    // Destroys the window, as closing it does, whatever the workers are doing.
    void close_window() { m_window.reset(); }

    template <typename T = QWidget>
    T* find(const char* name) {
        return m_window->widget().findChild<T*>(QString::fromLatin1(name));
    }
    QPushButton* button(const char* name) { return find<QPushButton>(name); }
    QTextEdit* reply_area() { return find<QTextEdit>("label3"); }

    // What the window placed: the named widget together with its focus ring.
    QWidget* placed(const char* name) {
        QWidget* w = find(name);
        while (w != nullptr && w->parentWidget() != &m_window->widget()) {
            w = w->parentWidget();
        }
        return w;
    }

    // Every named widget on screen now, with the top-left corner it was placed at.
    std::map<std::string, QPoint> screen() {
        std::map<std::string, QPoint> shown;
        for (QWidget* w : m_window->widget().findChildren<QWidget*>()) {
            const QString name = w->objectName();
            if (name.isEmpty() || name.startsWith("qt_")) {
                continue;
            }
            QWidget* outer = placed(name.toLatin1().constData());
            if (outer != nullptr && outer->isVisibleTo(&m_window->widget())) {
                shown[name.toStdString()] = outer->pos();
            }
        }
        return shown;
    }

    // Clicks a button once it is on screen and enabled, as a user would.
    void click(const char* name) {
        QPushButton* b = button(name);
        ASSERT_NE(b, nullptr) << name;
        ASSERT_TRUE(wait_until([&] { return b->isVisible() && b->isEnabled(); }, 5s)) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }

    // Sets the typing delay as the typing-speed entry does.
    void set_speed(const QString& text) {
        find<QLineEdit>("entry")->setText(text);
        m_window->gv();
    }

    // Types `text` at the current delay and waits until it is all there.
    void type_reply(const QString& text) {
        window().show_text(text);
        ASSERT_TRUE(wait_until([&] { return reply_area()->toPlainText() == text; }));
    }

    RecordingConsole console;
    ConversationFlags flags;
    std::atomic<int> halts{0};
    BlockingWorkers workers;
    ConversationRunner runner{[this](std::stop_token stop) { workers.run(std::move(stop)); }};

private:
    std::unique_ptr<MainWindow> m_window;
};

}  // namespace tovrin::test
