#pragma once

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "cputime.h"
#include "app/startup.h"
#include "app/tfmain.h"
#include "app/widgetshell.h"
#include "storage/tdm.h"

// The program's main window over a data root, made as main() makes it (the lists read while the
// windows are built and shown), for benchmarks that press its buttons.
// Nothing is set that the program does not set itself: message boxes and file dialogs are real
// and are answered by the benchmark when they show (WhenShown).
class BenchMainWindow
{
public:
    explicit BenchMainWindow(const QString& root)
    {
        QApplication::setQuitOnLastWindowClosed(false);
        m_dm = std::make_unique<Tdm>(QStringList{}, m_shell, root, Tdm::ListOpening::InBackground);
        m_window = std::make_unique<TfMain>(m_shell);
        m_window->AttachDataModule(*m_dm, TfMain::HiddenTabs::AfterFirstFrame);
        m_window->show();
    }
    ~BenchMainWindow()
    {
        Startup::WaitForUpdateThread();
        m_window.reset();
        m_dm.reset();
    }

    TfMain& Window() { return *m_window; }
    Tdm& Dm() { return *m_dm; }

    // Waits until the deferred start-up has run and nothing holds the busy state (the update check
    // that every activation arms holds it while it runs): a click then does what the user sees.
    bool WaitUntilIdle(int timeoutMs = 60000)
    {
        QElapsedTimer waited;
        waited.start();
        int quiet = 0;
        while (waited.elapsed() < timeoutMs) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            const bool idle =
                m_window->Context().startupFlag == 0 && !m_window->Busy() && !Startup::UpdateThreadRunning.load();
            // Idle for a while: the timers armed by the start have had their turn.
            quiet = idle ? quiet + 1 : 0;
            if (quiet >= 50)
                return true;
        }
        std::fprintf(stderr, "the window did not become idle\n");
        return false;
    }

    // Presses a button of the window as the user does (its clicked signal runs the handler).
    bool Click(const char* name)
    {
        auto* button = m_window->findChild<QPushButton*>(QString::fromLatin1(name));
        if (!button) {
            std::fprintf(stderr, "no button %s\n", name);
            return false;
        }
        button->click();
        return true;
    }

private:
    WidgetShell m_shell;
    std::unique_ptr<Tdm> m_dm;
    std::unique_ptr<TfMain> m_window;
};

// Calls `shown` for every window or dialog as it is shown (modal ones included, from inside their
// own event loop).
class WhenShown : public QObject
{
public:
    explicit WhenShown(std::function<void(QWidget*)> shown) : m_shown(std::move(shown))
    {
        qApp->installEventFilter(this);
    }
    ~WhenShown() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Show && object->isWidgetType() && static_cast<QWidget*>(object)->isWindow())
            m_shown(static_cast<QWidget*>(object));
        return false;
    }

private:
    std::function<void(QWidget*)> m_shown;
};

// Fills a save dialog as the user would (its folder, the name typed), without accepting it yet.
inline void FillSaveDialog(QFileDialog& dialog, const QString& path)
{
    const QFileInfo info(path);
    dialog.setDirectory(info.absoluteDir());
    for (auto* view : dialog.findChildren<QAbstractItemView*>())
        view->clearSelection();
    if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->setText(info.fileName());
}
