#pragma once

#include <QGuiApplication>
#include <QWindow>

#include <algorithm>

namespace nv {

// The busy cursor for the life of the object; nests. Only where it can be seen: the first
// file is read before the main window appears, with no window of ours for the cursor to
// show over, and loading the theme's busy cursor then only delays the first picture.
class WaitCursor {
public:
    WaitCursor() : m_set(AnyWindowShown()) {
        if (m_set) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~WaitCursor() {
        if (m_set) QGuiApplication::restoreOverrideCursor();
    }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    static bool AnyWindowShown() {
        const QWindowList windows = QGuiApplication::topLevelWindows();
        return std::any_of(windows.begin(), windows.end(), [](const QWindow* window) { return window->isVisible(); });
    }

    const bool m_set;
};

}  // namespace nv
