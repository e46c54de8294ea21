#include "CNorvaleViewerApp.h"

#include "CAboutDlg.h"
#include "CMainFrame.h"
#include "CNorvaleViewerDoc.h"
#include "Commands.h"
#include "FileNames.h"
#include "FileTypes.h"
#include "StartFolder.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QSettings>
#include <QTimer>

#include <array>
#include <climits>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

// The resources live in a static library; this keeps them linked in.
static void InitResources() { Q_INIT_RESOURCE(resources); }

namespace {

// Calls `done` once, from the event loop, after the first paint of the widget it watches:
// by then that frame is on the screen. It goes with the widget.
class AfterFirstPaint : public QObject {
public:
    AfterFirstPaint(QWidget* widget, std::function<void()> done) : QObject(widget), m_done(std::move(done)) {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, parent(), std::move(m_done));
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> m_done;
};

}  // namespace

const QString CNorvaleViewerApp::kAppTitle = QStringLiteral("Norvale Viewer");

CNorvaleViewerApp::CNorvaleViewerApp() {
    InitResources();
    QCoreApplication::setApplicationName(kAppTitle);
    QCoreApplication::setApplicationVersion(QStringLiteral(NORVALE_VERSION));
    // The profile lives under the maker's name, then the application's.
    QCoreApplication::setOrganizationName(QStringLiteral("Ostrel Application"));
    QGuiApplication::setDesktopFileName(QStringLiteral("norvale-viewer"));
    // The menu is the frame's, between caption and toolbar, and full screen takes it away
    // with the bars. A desktop's global menu bar would stay where it is; asking the desktop
    // whether it has one is also a blocking D-Bus call on the way to the first picture.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
}

CNorvaleViewerApp::~CNorvaleViewerApp() = default;

bool CNorvaleViewerApp::InitInstance(const QStringList& arguments) { return Start(arguments.mid(1), {}); }

bool CNorvaleViewerApp::InitInstance(int argc, char* argv[]) {
    // One optional file path; anything after it is not ours.
    if (argc < 2 || !argv[1]) return Start({}, {});
    QByteArray file(argv[1]);
    // Made absolute from the bytes of the working folder: Qt's own text of it may name
    // another folder when the working folder's name is not UTF-8.
    if (!file.startsWith('/')) {
        std::array<char, PATH_MAX> cwd{};
        if (::getcwd(cwd.data(), cwd.size())) file = QByteArray(cwd.data()) + '/' + file;
    }
    if (const std::optional<QString> path = nv::PathFromBytes(file)) return Start({*path}, {});
    return Start({}, QFile::decodeName(file));
}

void CNorvaleViewerApp::KeepFileArguments(int argc, char* argv[]) {
    // Kept for the life of the process, as argv itself is; a deque never moves what it holds.
    static std::deque<std::string> kept;
    for (int i = 1; i < argc; ++i) {
        struct stat st {};
        if (argv[i] && argv[i][0] == '-' && ::stat(argv[i], &st) == 0) {
            kept.push_back(std::string("./") + argv[i]);
            argv[i] = kept.back().data();
        }
    }
}

bool CNorvaleViewerApp::Start(const QStringList& files, const QString& refused) {
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/norvale-viewer.svg")));
    // No list of recently used files; of the profile only the print-preview page count.
    QSettings().value(QStringLiteral("Settings/PreviewPages"), 0);

    m_pMainWnd = std::make_unique<CMainFrame>();
    m_pMainWnd->view()->SetDialogs(m_pDialogs);
    m_pDocument = std::make_unique<CNorvaleViewerDoc>(m_pMainWnd->view());
    m_pMainWnd->view()->SetDocument(m_pDocument.get());
    if (!m_pMainWnd->OnCreate()) return false;
    m_pMainWnd->SetCommandHandler([this](int id) { return OnCommand(id); });
    m_pMainWnd->SetCloseHandler([this] { return m_pDocument->CanCloseFrame(); });

    if (!refused.isEmpty()) {
        m_pMainWnd->view()->Dialogs().ShowMessage(m_pMainWnd.get(), nv::UnfaithfulNameMessage(refused), {},
                                                  QMessageBox::Warning);
        RegisterOnce();
        return false;
    }
    // The registration writes files for the desktop and starts its database refresh; nothing
    // the viewer shows or reads depends on them, and their writes wait on the disk. They are
    // done once the first picture is on the screen, and in any case before the process ends.
    new AfterFirstPaint(m_pMainWnd->view(), [this] { RegisterOnce(); });
    m_pMainWnd->view()->DrawWhenShown();
    if (files.isEmpty()) {
        m_pDocument->OnNewDocument();
    } else if (!m_pDocument->OpenDocumentFile(files.first())) {
        RegisterOnce();
        return false;
    }

    m_pMainWnd->show();
    m_pMainWnd->view()->setFocus();
    m_pMainWnd->setAcceptDrops(true);
    m_pMainWnd->SetDropHandler([this](const QString& path) { OpenDocumentFile(path); });
    return true;
}

int CNorvaleViewerApp::ExitInstance(int exitCode) {
    RememberOpenedFile(ShownFile());
    m_pMainWnd.reset();
    m_pDocument.reset();
    RegisterOnce();
    m_registration.reset();
    return exitCode;
}

void CNorvaleViewerApp::RegisterOnce() {
    if (m_registered) return;
    m_registered = true;
    m_registration = RegisterFileTypes();
}

bool CNorvaleViewerApp::OpenDocumentFile(const QString& path) {
    // A drop while a slow file is still being read or written: one file at a time.
    if (m_pMainWnd->view()->IsBusy()) return false;
    // A name from a dialog or a drop is text: when it reads the same as another entry of its
    // folder that is other bytes, which one the user meant cannot be told.
    if (nv::HasLookalike(path)) {
        m_pMainWnd->view()->Dialogs().ShowMessage(m_pMainWnd.get(), nv::UnfaithfulNameMessage(path), {},
                                                  QMessageBox::Warning);
        return false;
    }
    if (!m_pDocument->OpenDocumentFile(path)) return false;
    RememberOpenedFile(path);
    return true;
}

bool CNorvaleViewerApp::OnCommand(int id) {
    switch (id) {
    case ID_FILE_OPEN: OnFileOpen(); return true;
    case ID_FILE_NEW: m_pDocument->OnNewDocument(); return true;
    case ID_APP_ABOUT: OnAppAbout(); return true;
    case ID_APP_EXIT: m_pMainWnd->close(); return true;
    default: return false;
    }
}

QString CNorvaleViewerApp::ShownFile() const {
    return m_pMainWnd ? m_pMainWnd->view()->Files().CurrentFile() : QString();
}

void CNorvaleViewerApp::OnFileOpen() {
    const QString shown = ShownFile();
    RememberOpenedFile(shown);
    const QString path = QFileDialog::getOpenFileName(m_pMainWnd.get(), QStringLiteral("Open"),
                                                      OpenDialogFolder(shown, LastOpenedFile()),
                                                      QStringLiteral("TIFF Files (*.tif *.tiff);;All Files (*)"));
    if (!path.isEmpty()) OpenDocumentFile(path);
}

void CNorvaleViewerApp::OnAppAbout() {
    CAboutDlg dialog(m_pMainWnd.get());
    dialog.exec();
}
