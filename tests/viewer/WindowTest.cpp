#include "WindowTest.h"

namespace nvtest {

QString WindowTest::Fixture(const QString& name, const std::vector<FixturePage>& pages) {
    return WriteFixture(*m_dir, name, pages);
}

CMainFrame* WindowTest::Start(const QString& file) {
    m_app = StartApp({file}, QRect(100, 80, 640, 480), &m_dialogs);
    return m_app ? m_app->mainFrame() : nullptr;
}

void WindowTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_dialogs = {};
}

void WindowTest::cleanup() {
    if (!m_app) return;
    Frame()->close();
    m_app->ExitInstance(0);
    m_app.reset();
}

}  // namespace nvtest
