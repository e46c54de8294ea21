/*
 * Starts the whole viewer in-process and checks what its window shows, reports and stores. Most
 * tests write small TIFF files, start the application on them with fake dialogs that record
 * messages, and then read the frame's texts, the view's pixels and the image engine's snapshot.
 * The fake dialogs and the stored window placement are shared by the tests, so both are reset
 * before each one. Where a test starts the application more than once, each run ends before the
 * next begins, and settings carry the state across.
 */
#include "AppHarness.h"
#include "CNorvaleViewerDoc.h"
#include "Commands.h"
#include "FakeDialogs.h"
#include "FreshHome.h"
#include "WaitCursor.h"
#include "WindowPlacement.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusTipEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <memory>

namespace {

// QSettings cannot be copied; C++17 builds the returned object directly in the caller's place. The
// callers use it as a temporary, whose destructor writes changes out, so an application started
// afterwards reads them.
QSettings PlacementSettings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Norvale Viewer"));
}

// Counts the events of one type that reach views, and how many of them came while the view
// showed a picture.
class ViewEvents : public QObject {
public:
    // A filter on the application sees events for every object, so it can be installed before the
    // view exists. Tests that count start-up events must create this object before they start the
    // application.
    explicit ViewEvents(QEvent::Type type) : m_type(type) { qApp->installEventFilter(this); }
    ~ViewEvents() override { qApp->removeEventFilter(this); }
    int count = 0;
    int whileReady = 0;

protected:
    // Runs before the view handles the event, so IsReady() tells the state the event found.
    // Returning false lets the event go on to its target, and counting changes nothing.
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == m_type)
            if (const auto* view = qobject_cast<CNorvaleViewerView*>(object)) {
                ++count;
                if (view->IsReady()) ++whileReady;
            }
        return false;
    }

private:
    QEvent::Type m_type;
};

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // One folder for all tests: a fixture written under a name already used replaces the earlier
    // file.
    QTemporaryDir m_dir;
    nvtest::FakeDialogs m_dialogs;

    QString Fixture(const QString& name, const std::vector<nvtest::FixturePage>& pages) {
        return nvtest::WriteFixture(m_dir, name, pages);
    }
    // The application gets a pointer to m_dialogs. Tests keep the application in a local variable,
    // so it is gone before this member is.
    std::unique_ptr<CNorvaleViewerApp> Start(const QStringList& files) {
        return nvtest::StartApp(files, {}, &m_dialogs);
    }

private slots:
    // Qt Test calls this before every test function and every data row. Without the removal, a
    // geometry saved by placementRoundTrip would place the windows of later tests. The assignment
    // empties the recorded messages but keeps the object's address.
    void init() {
        m_dialogs = {};
        PlacementSettings().remove(QStringLiteral("MAIN_WP"));
    }

    void opensCommandLineFileFittedWithCaptionAndStatus() {
        const QString path =
            Fixture(QStringLiteral("three.tif"),
                    {{400, 200, Qt::red, 96, 96}, {100, 100, Qt::green, 96, 96}, {50, 80, Qt::blue, 96, 96}});
        auto app = Start({path});
        QVERIFY(app);
        CMainFrame* frame = app->mainFrame();
        frame->resize(800, 600);
        // Lets the resize reach the view and the picture be fitted again before anything is
        // measured.
        QTest::qWait(50);
        QCOMPARE(frame->windowTitle(), QStringLiteral("three.tif - Norvale Viewer"));
        QCOMPARE(frame->StatusText(), QStringLiteral("Tagged Image File Format (400 x 200)  Pages 1/3"));
        QVERIFY(m_dialogs.messages.empty());

        // The page is as wide as the view and centred vertically, with white above and below.
        CNorvaleViewerView* view = frame->view();
        const QImage shot = view->grab().toImage();
        // A 2:1 page in an 800 x 600 window meets the sides first: its drawn height is half the
        // view's width, which leaves the white bands.
        QCOMPARE(view->Image()->Snapshot().drawWidth, view->width());
        QCOMPARE(shot.pixelColor(view->width() / 2, view->height() / 2), QColor(Qt::red));
        QCOMPARE(shot.pixelColor(view->width() / 2, 2), QColor(Qt::white));
        QCOMPARE(shot.pixelColor(view->width() / 2, view->height() - 3), QColor(Qt::white));
        // The marker square sits in the picture's top-left quarter.
        const int top = view->Image()->Snapshot().drawY;
        QCOMPARE(shot.pixelColor(5, top + 5), QColor(Qt::blue));

        // Fit to window from the toolbar's action works, and a resize refits.
        frame->resize(500, 700);
        QTest::qWait(50);
        QCOMPARE(view->Image()->Snapshot().drawWidth, view->width());
        // In a 500 x 700 window the width still sets the scale, so the fit leaves no margin at the
        // left and drawX is 0.
        frame->action(ID_VIEW_FITTOWINDOW)->trigger();
        QCOMPARE(view->Image()->Snapshot().drawX, 0);
    }

    void firstFitUsesTheShownViewSize() {
        // The file is loaded before the window is shown; the fit must already see the view's
        // real size, or the first zoom command would step from a percentage nobody saw.
        auto app = Start({Fixture(QStringLiteral("big.tif"), {{1200, 900}})});
        QVERIFY(app);
        const mvImage::State engine = app->mainFrame()->view()->Image()->Snapshot();
        // The reported percentage must be the one drawn: 900 image rows drawn 450 high would have
        // to give 50.
        QCOMPARE(engine.zoom, engine.drawHeight * 100.0 / engine.imageHeight);
        // Which side limits a 4:3 page depends on the view's proportions, so either one may fill
        // it.
        QVERIFY(engine.drawWidth == app->mainFrame()->view()->width() ||
                engine.drawHeight == app->mainFrame()->view()->height());
    }

    void showingTheWindowKeepsTheFirstLayout() {
        // The picture is laid out and drawn once, before the window is shown; showing the
        // window must not hand the view a resize that makes it all happen again.
        ViewEvents resizes(QEvent::Resize);
        auto app = Start({Fixture(QStringLiteral("shown.tif"), {{640, 480}})});
        QVERIFY(app);
        // Proves that the filter saw resizes at all; without it, the zero below could come from a
        // filter that counts nothing.
        QVERIFY(resizes.count > 0);
        QCOMPARE(resizes.whileReady, 0);
    }

    void idleWindowPaintsOncePerUpdate() {
        auto app = Start({Fixture(QStringLiteral("idle.tif"), {{640, 480}})});
        QVERIFY(app);
        // Start-up paints must be over before counting begins.
        QTest::qWait(50);
        ViewEvents paints(QEvent::Paint);
        app->mainFrame()->view()->update();
        // Long enough for a paint that asks for another one to show up as a second count.
        QTest::qWait(200);
        QCOMPARE(paints.count, 1);
    }

    // Covers both sides of the rule: before the application starts no window is shown and the
    // guard must leave the cursor alone; afterwards it sets the wait cursor and its destructor
    // takes it back. Override cursors form a stack, so the null at the end also shows that nothing
    // was left on it.
    void busyCursorOnlyWhileAWindowIsShown() {
        {
            const nv::WaitCursor wait;
            QVERIFY(!QGuiApplication::overrideCursor());
        }
        auto app = Start({});
        QVERIFY(app);
        {
            const nv::WaitCursor wait;
            QVERIFY(QGuiApplication::overrideCursor());
            QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        }
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    void emptyWindowWithoutFile() {
        auto app = Start({});
        QVERIFY(app);
        QCOMPARE(app->mainFrame()->StatusText(), QString());
        QVERIFY(!app->mainFrame()->view()->IsReady());
        app->mainFrame()->action(ID_VIEW_FITTOWINDOW)->trigger();  // does nothing, harmlessly
        QVERIFY(m_dialogs.messages.empty());
    }

    void undecodableFileWarnsAndKeepsRunning_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("text") << QByteArray("not an image at all");
        QTest::newRow("empty") << QByteArray();
        // The length is given because the text contains NUL bytes, where a plain conversion would
        // stop. The header's directory offset is 8, which is exactly the end of this file.
        QTest::newRow("truncated header") << QByteArray("II*\0\x08\0\0\0", 8);
    }
    void undecodableFileWarnsAndKeepsRunning() {
        QFETCH(QByteArray, content);
        const QString path = m_dir.filePath(QStringLiteral("broken.tif"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Flushes the content to disk before the viewer reads the same path.
        file.close();
        // Start-up succeeds although the content cannot be decoded. A path that cannot be opened
        // is different: there InitInstance returns false, as
        // unreadablePathOnCommandLineEndsStartUp checks.
        auto app = Start({path});
        QVERIFY(app);
        QCOMPARE(m_dialogs.messages.size(), size_t(1));
        QCOMPARE(m_dialogs.messages[0].text, QStringLiteral("Could not load the image file."));
        QCOMPARE(m_dialogs.messages[0].icon, QMessageBox::Warning);
        QVERIFY(!app->mainFrame()->view()->IsReady());
        // A good file opens afterwards.
        QVERIFY(app->OpenDocumentFile(Fixture(QStringLiteral("good.tif"), {{}})));
        QVERIFY(app->mainFrame()->view()->IsReady());
    }

    // The desktop entry must be there after each way a start can end, but not yet when
    // InitInstance returns successfully. The three ends differ in what leads to it: the first
    // frame, ExitInstance, or the failed start itself.
    void registersAtEveryStartWithoutHoldingUpThePicture() {
        const QString entry = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                              QStringLiteral("/applications/norvale-viewer.desktop");
        const QString good = Fixture(QStringLiteral("good.tif"), {{}});
        enum class End { FirstFrame, ExitBeforeAnyFrame, FailedStart };
        const struct {
            const char* name;
            QStringList files;
            End end;
        } cases[] = {
            {"file shown", {good}, End::FirstFrame},
            {"no file", {}, End::FirstFrame},
            {"closed before it was drawn", {good}, End::ExitBeforeAnyFrame},
            {"file cannot be opened", {m_dir.filePath(QStringLiteral("missing.tif"))}, End::FailedStart},
        };
        for (const auto& c : cases) {
            QFile::remove(entry);
            // Start-up is taken step by step here, so that the entry can be looked for between the
            // steps.
            auto app = std::make_unique<CNorvaleViewerApp>();
            app->SetDialogs(&m_dialogs);
            const bool started = app->InitInstance(QStringList{QStringLiteral("norvale-viewer")} + c.files);
            QVERIFY2(started == (c.end != End::FailedStart), c.name);
            // No frame and no exit follow a failed start, so the entry must already exist when
            // InitInstance returns.
            if (c.end == End::FailedStart) {
                QVERIFY2(QFile::exists(entry), c.name);
                continue;
            }
            // Not on the way to the first picture.
            QVERIFY2(!QFile::exists(entry), c.name);
            if (c.end == End::FirstFrame) {
                QVERIFY(QTest::qWaitForWindowExposed(app->mainFrame()));
                // Being exposed does not mean that the work after the first frame is done, so the
                // file is polled for.
                QTRY_VERIFY2(QFile::exists(entry), c.name);
            }
            // In the case closed early the test has run no event loop since InitInstance, so this
            // call has to write the entry. In the other cases the entry must outlast it.
            app->ExitInstance(0);
            QVERIFY2(QFile::exists(entry), c.name);
        }
    }

    void unreadablePathOnCommandLineEndsStartUp() {
        auto app = std::make_unique<CNorvaleViewerApp>();
        // Set before InitInstance, which reports the error itself; a real message box would wait
        // for a user.
        app->SetDialogs(&m_dialogs);
        QVERIFY(!app->InitInstance({QStringLiteral("norvale-viewer"), m_dir.filePath(QStringLiteral("missing.tif"))}));
        QCOMPARE(m_dialogs.messages.size(), size_t(1));
        QVERIFY(m_dialogs.messages[0].text.contains(QStringLiteral("missing.tif")));
    }

    void droppedFilesOpenInTurnAndTheLastStays() {
        // Size and page count tell the files apart: 32 x 32 with two pages can only be the second
        // one.
        const QString a = Fixture(QStringLiteral("a.tif"), {{64, 48, Qt::red}});
        const QString b = Fixture(QStringLiteral("b.tif"), {{32, 32, Qt::green}, {32, 32, Qt::green}});
        auto app = Start({});
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
        // The event keeps only a pointer to the data, which must outlive it. It is sent through
        // QObject's event(), which is public where QWidget's is protected; the call is virtual and
        // still reaches the frame.
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Straight to the window: the platform's drag-and-drop machinery is not there offscreen.
        static_cast<QObject*>(app->mainFrame())->event(&drop);
        QCOMPARE(app->document()->GetPathName(), b);
        QCOMPARE(app->mainFrame()->StatusText(), QStringLiteral("Tagged Image File Format (32 x 32)  Pages 1/2"));
    }

    void menuToolbarAndStatusBarLayout() {
        auto app = Start({});
        CMainFrame* frame = app->mainFrame();
        QStringList menus;
        // Turns each menu into one line, its title, a colon and the items joined by bars, with a
        // dash for a separator. The tab inside an item's text parts the label from the shortcut.
        for (QAction* top : frame->menuBar()->actions()) {
            QStringList items;
            for (QAction* item : top->menu()->actions())
                items << (item->isSeparator() ? QStringLiteral("-") : item->text());
            menus << top->text() + QStringLiteral(": ") + items.join(QLatin1Char('|'));
        }
        const QStringList own({
            QStringLiteral(
                "&File: &Open\tCtrl+O|&Save\tCtrl+S|Save As...|&Delete\tDel|-|Properties|&Print\tCtrl+P|-|E&xit"),
            QStringLiteral("Image: Previous\tLeft|Next\tRight|First|Last|-|Page|Rotate"),
            QStringLiteral("&View: Slide Show|-|Full Screen\tF|Fit to window|-|Zoom in\t+|Zoom out\t-|Actual size"),
        });
        // The menus and items of old, in their order; whatever came since follows them.
        QVERIFY(menus.size() >= own.size());
        // A menu passes if it equals the expected line or continues it after a bar. A longer last
        // item does not pass: "Rotate Left" in place of "Rotate" fails, while "Rotate|Other" is
        // accepted.
        for (qsizetype i = 0; i < own.size(); ++i)
            QVERIFY2(menus[i] == own[i] || menus[i].startsWith(own[i] + QLatin1Char('|')), qPrintable(menus[i]));

        auto* toolBar = frame->findChild<QToolBar*>(QStringLiteral("toolbar"));
        QVERIFY(toolBar);
        QCOMPARE(toolBar->iconSize(), QSize(32, 32));
        QStringList buttons;
        for (QAction* action : toolBar->actions())
            buttons << (action->isSeparator() ? QStringLiteral("-") : action->toolTip());
        // Compared as a whole, unlike the menus: a button added to the bar must be added here too.
        QCOMPARE(
            buttons.join(QLatin1Char('|')),
            QStringLiteral("Open|Print|Delete|-|Previous Image|Next Image|-|Slide Show|Full Screen|Fit to window|-|"
                           "Zoom In|Zoom Out|Rotate Left|Rotate Right"));
        // An action works without a picture, so a missing icon would show up nowhere else; it
        // gives a null pixmap.
        for (QAction* action : toolBar->actions())
            if (!action->isSeparator()) QVERIFY(!action->icon().pixmap(32, 32).isNull());

        // Prompts of menu items and buttons never reach the status bar.
        frame->SetStatusText(QStringLiteral("text"));
        // By default QMainWindow shows the text of such an event in its status bar, so the frame
        // has to stop it.
        QStatusTipEvent tip(QStringLiteral("Open"));
        QApplication::sendEvent(frame, &tip);
        QCOMPARE(frame->StatusText(), QStringLiteral("text"));
        QCOMPARE(frame->IndicatorTexts().size(), 3);
    }

    // Three runs in turn: the first stores a normal rectangle on closing, the second restores it
    // and closes maximized, and the third must come up maximized and still know the rectangle. The
    // braces end each application before the next one reads the settings.
    void placementRoundTrip() {
        {
            auto app = Start({});
            app->mainFrame()->setGeometry(120, 90, 640, 480);
            QTest::qWait(20);
            app->mainFrame()->close();
        }
        const QByteArray stored = PlacementSettings().value(QStringLiteral("MAIN_WP")).toByteArray();
        // Fixes the stored layout: 44 bytes, beginning with that same length as a little-endian
        // number (0x2c is 44), then four zero bytes and a 1 at offset 8. A change here would make
        // placements already stored unreadable.
        QCOMPARE(stored.size(), 44);
        QCOMPARE(stored.left(12), QByteArray("\x2c\0\0\0\0\0\0\0\x01\0\0\0", 12));
        {
            auto app = Start({});
            QCOMPARE(app->mainFrame()->geometry(), QRect(120, 90, 640, 480));
            app->mainFrame()->showMaximized();
            QTest::qWait(20);
            app->mainFrame()->close();
        }
        {
            auto app = Start({});
            // The window state may change only after the start has returned, so it is polled.
            QTRY_VERIFY(app->mainFrame()->isMaximized());
            QCOMPARE(app->mainFrame()->normalGeometry(), QRect(120, 90, 640, 480));
        }
    }

    void hostilePlacementIsFittedToTheScreen_data() {
        QTest::addColumn<QRect>("stored");
        QTest::newRow("32767 x 32767") << QRect(0, 0, 32767, 32767);
        QTest::newRow("far off the screen") << QRect(-30000, -30000, 640, 480);
    }
    void hostilePlacementIsFittedToTheScreen() {
        QFETCH(QRect, stored);
        WindowPlacement placement;
        placement.normal = stored;
        PlacementSettings().setValue(QStringLiteral("MAIN_WP"), placement.encode());
        auto app = Start({});
        const QRect screen = app->mainFrame()->screen()->availableGeometry();
        // expandedTo takes the larger of each dimension, so the result equals the screen's size
        // only if the window is neither wider nor taller. On an 800 x 600 screen a width of 32767
        // would give 32767 and fail.
        const QRect window = app->mainFrame()->geometry();
        // The client area as stored; the frame the platform adds around it may overhang.
        const bool fitted =
            screen.size().expandedTo(window.size()) == screen.size() && screen.contains(window.center());
        QVERIFY2(fitted, qPrintable(QStringLiteral("%1,%2 %3 x %4")
                                        .arg(window.x())
                                        .arg(window.y())
                                        .arg(window.width())
                                        .arg(window.height())));
    }

    void placementOfOtherSizeOrTypeIsIgnored_data() {
        QTest::addColumn<QVariant>("value");
        // Begins like a stored record, with 44 at offset 0 and 1 at offset 8, so that its first
        // bytes give no reason to ignore it.
        QByteArray record(44, '\0');
        record[0] = 44;
        record[8] = 1;
        QTest::newRow("40 bytes") << QVariant(record.left(40));
        QTest::newRow("48 bytes") << QVariant(record + QByteArray(4, '\0'));
        // The full record as 88 hexadecimal digits: the right content, but a string instead of a
        // byte array.
        QTest::newRow("string") << QVariant(QString::fromLatin1(record.toHex()));
    }
    void placementOfOtherSizeOrTypeIsIgnored() {
        QFETCH(QVariant, value);
        // Measured in a run without a stored value, because the default depends on the platform.
        QRect defaultGeometry;
        {
            auto app = Start({});
            defaultGeometry = app->mainFrame()->geometry();
        }
        // Written after the first run has ended, so nothing that run may store can replace it.
        PlacementSettings().setValue(QStringLiteral("MAIN_WP"), value);
        auto app = Start({});
        QCOMPARE(app->mainFrame()->geometry(), defaultGeometry);
    }
};

int main(int argc, char** argv) { return nvtest::RunWindowTest<MainWindowTest>(argc, argv); }

#include "MainWindowTest.moc"
