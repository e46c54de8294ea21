// Full screen, the slide show, the view's keys and wheel, and the properties of a file.

#include "Commands.h"
#include "PropertiesDialog.h"
#include "WindowTest.h"

#include <QApplication>
#include <QMenuBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimerEvent>
#include <QToolBar>
#include <QWheelEvent>

#include <cmath>
#include <memory>

// Drives the real viewer window through full screen, the slide show, zooming and the file
// properties, then reads the result back from Frame() and View(). Tests write fixture images and
// start the app through the base class, which also holds the app and dialogs they share. Input
// sent through the private helpers is handled before they return, so a check may follow at once.
// Changes that wait for the platform, such as entering full screen, are polled with the QTRY_
// macros instead.
class ModesTest : public nvtest::WindowTest {
    Q_OBJECT

private:
    // isVisible() also needs a visible parent, so this is false while the frame itself is hidden.
    // The toolbar is looked up by its object name, which therefore has to stay "toolbar".
    bool BarsShown() const {
        return Frame()->menuBar()->isVisible() && Frame()->statusBar()->isVisible() &&
               Frame()->findChild<QToolBar*>(QStringLiteral("toolbar"))->isVisible();
    }
    // Hands the view a timer event with the slide timer's own id, so a slide advances without
    // waiting for the real interval. The id is read at the moment of the call.
    void Tick() {
        QTimerEvent tick(View()->SlideTimerId());
        QApplication::sendEvent(View(), &tick);
    }
    // The angle is in Qt's eighths of a degree, 120 for one notch of a common wheel. The pixel
    // delta is left null, so the view has only the angle to go by.
    void Wheel(QPoint angle, Qt::ScrollPhase phase = Qt::NoScrollPhase, QWidget* target = nullptr) {
        QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), angle, Qt::NoButton, Qt::NoModifier, phase,
                          false);
        QApplication::sendEvent(target ? target : View(), &wheel);
    }

private slots:
    void fullScreenAndBackRestoresTheWindow() {
        QVERIFY(Start(Fixture(QStringLiteral("a.tif"), {{64, 48}})));
        const QRect before = Frame()->geometry();
        QTest::keyClick(View(), Qt::Key_Escape);  // windowed: nothing
        QCOMPARE(Frame()->geometry(), before);

        QTest::keySequence(Frame(), QKeySequence(Qt::Key_F));
        QTRY_VERIFY(Frame()->isFullScreen());
        QVERIFY(!BarsShown());
        QCOMPARE(Frame()->geometry(), QGuiApplication::primaryScreen()->geometry());
        QTest::keySequence(Frame(), QKeySequence(Qt::Key_F));  // twice: the first saved window stays
        QTest::keyClick(View(), Qt::Key_Escape);
        QTRY_VERIFY(!Frame()->isFullScreen());
        QVERIFY(BarsShown());
        // Had the second F saved the window again, the screen's geometry would come back here
        // instead of the one from before.
        QTRY_COMPARE(Frame()->geometry(), before);
        QVERIFY(!View()->InFullScreen());
    }

    void closedInFullScreenOpensWindowedAtThatSize() {
        const QString path = Fixture(QStringLiteral("a.tif"), {{64, 48}});
        QVERIFY(Start(path));
        Frame()->RouteCommand(ID_VIEW_FULLSCREEN);
        QTRY_VERIFY(Frame()->isFullScreen());
        // Closed without leaving full screen first: the next start must come up windowed with its
        // bars, yet as large as the screen.
        Frame()->close();
        m_app = nvtest::StartApp({path}, {}, &m_dialogs);
        QVERIFY(m_app);
        QVERIFY(!Frame()->isFullScreen());
        QVERIFY(BarsShown());
        // A window placed at the screen's corner is moved clear of its frame by the platform.
        QCOMPARE(Frame()->geometry().size(), QGuiApplication::primaryScreen()->geometry().size());
    }

    void slideShowAdvancesWrapsAndWritesBack() {
        const QString a = Fixture(QStringLiteral("a.tif"), {{10, 10}});
        Fixture(QStringLiteral("b.tif"), {{20, 20}});
        QVERIFY(Start(a));
        Frame()->RouteCommand(ID_VIEW_SLIDESHOW);
        QVERIFY(View()->InFullScreen());
        QVERIFY(View()->SlideShowRunning());
        // Zero means no timer in Qt, so the ticks below carry the id of a running one.
        QVERIFY(View()->SlideTimerId() != 0);
        Tick();
        QCOMPARE(Frame()->windowTitle(), QStringLiteral("b.tif - Norvale Viewer"));
        // The folder holds two files, so the second tick has to wrap from b.tif to a.tif.
        Tick();
        QCOMPARE(Frame()->windowTitle(), QStringLiteral("a.tif - Norvale Viewer"));
        QTest::keyClick(View(), Qt::Key_Escape);
        QVERIFY(!View()->SlideShowRunning());
        QCOMPARE(View()->SlideTimerId(), 0);
        QTRY_VERIFY(BarsShown());
    }

    void slideShowWithoutImageRunsWindowed() {
        // Built by hand because the argument list must name the program alone, with no file to
        // open. The dialogs are set first so that they are in place during InitInstance.
        m_app = std::make_unique<CNorvaleViewerApp>();
        m_app->SetDialogs(&m_dialogs);
        QVERIFY(m_app->InitInstance({QStringLiteral("norvale-viewer")}));
        Frame()->RouteCommand(ID_VIEW_SLIDESHOW);
        QVERIFY(!View()->InFullScreen());
        QVERIFY(View()->SlideShowRunning());
        Tick();  // nothing to advance
        // Esc ends a slide show also when it runs without full screen.
        QTest::keyClick(View(), Qt::Key_Escape);
        QVERIFY(!View()->SlideShowRunning());
        QVERIFY(!View()->InFullScreen());
    }

    void keysAndWheelZoomByOneStep() {
        // Large enough that the fit's percentage leaves room for steps both ways.
        QVERIFY(Start(Fixture(QStringLiteral("a.tif"), {{1200, 900}})));
        const double fit = View()->Image()->ZoomPercent();
        const struct {
            const char* name;
            std::function<void()> act;
            double change;
        } cases[] = {
            {"keypad plus", [this] { QTest::keyClick(View(), Qt::Key_Plus, Qt::KeypadModifier); }, 10},
            {"keypad minus", [this] { QTest::keyClick(View(), Qt::Key_Minus, Qt::KeypadModifier); }, -10},
            {"main plus", [this] { QTest::keyClick(View(), Qt::Key_Plus); }, 0},
            {"main minus", [this] { QTest::keyClick(View(), Qt::Key_Minus); }, 0},
        };
        // The cases run in order on one view and build on each other: up 10, back to the fit, then
        // twice unchanged, because plus and minus zoom only with the keypad modifier.
        double expected = fit;
        for (const auto& c : cases) {
            c.act();
            expected += c.change;
            // Compared with a tolerance, since adding and taking away 10 may not give back the
            // very same double.
            QVERIFY2(qFuzzyCompare(View()->Image()->ZoomPercent(), expected), c.name);
        }
    }

    // One notch of vertical wheel motion is one zoom step, however the device cuts it up;
    // sideways motion and empty events do nothing.
    void wheelZoomsByWholeNotches_data() {
        // The column names must match the QFETCH names in the test. A row's points are sent as
        // separate wheel events, in order.
        QTest::addColumn<QList<QPoint>>("deltas");
        QTest::addColumn<int>("steps");
        QTest::newRow("notch up") << QList<QPoint>{{0, 120}} << 1;
        QTest::newRow("notch down") << QList<QPoint>{{0, -120}} << -1;
        QTest::newRow("two notches at once") << QList<QPoint>{{0, 240}} << 2;
        QTest::newRow("zero") << QList<QPoint>{{0, 0}} << 0;
        QTest::newRow("sideways") << QList<QPoint>{{120, 0}, {-120, 0}, {240, 0}} << 0;
        // A count and a value: seven events of 15 make 105, short of the 120 a step needs. The
        // eighth in the next row completes it.
        QTest::newRow("fine wheel, 7 of 8") << QList<QPoint>(7, {0, 15}) << 0;
        QTest::newRow("fine wheel, 8 of 8") << QList<QPoint>(8, {0, 15}) << 1;
        // 20 times 15 is 300, two whole notches with 60 left over, so two steps down.
        QTest::newRow("fine wheel, 20 down") << QList<QPoint>(20, {0, -15}) << -2;
        // Only the vertical parts add up, 60 + 60 = 120; the 40s sideways count for nothing.
        QTest::newRow("diagonal swipe") << QList<QPoint>{{40, 60}, {40, 60}} << 1;
        // A part of a notch one way is dropped by a turn the other way.
        QTest::newRow("turned back") << QList<QPoint>{{0, 100}, {0, -120}} << -1;
        QTest::newRow("far past the limit") << QList<QPoint>{{0, 120 * 1000}} << 1000;
    }
    void wheelZoomsByWholeNotches() {
        QFETCH(QList<QPoint>, deltas);
        QFETCH(int, steps);
        QVERIFY(Start(Fixture(QStringLiteral("a.tif"), {{1000, 800}})));
        const double fit = View()->Image()->ZoomPercent();
        for (const QPoint& delta : deltas) Wheel(delta);
        // Steps stop below 500 percent.
        const double expected = std::min(fit + 10.0 * steps, 490.0 + std::fmod(fit, 10.0));
        // Steps keep the fit's remainder over tens: from a fit of 62.5, one step gives 72.5 and a
        // thousand end at 490 + 2.5 = 492.5.
        QCOMPARE(View()->Image()->ZoomPercent(), expected);
        // Motion that makes no step must also leave the fit mode on.
        QCOMPARE(View()->Image()->CustomZoom(), steps != 0);
    }

    void touchpadSwipeZoomsOnceForItsWholeMotion() {
        QVERIFY(Start(Fixture(QStringLiteral("a.tif"), {{1000, 800}})));
        const double fit = View()->Image()->ZoomPercent();
        Wheel({0, 0}, Qt::ScrollBegin);
        // Four updates of 30 make exactly one notch, with nothing left over for the momentum event
        // below.
        for (int i = 0; i < 4; ++i) Wheel({0, 30}, Qt::ScrollUpdate);
        Wheel({0, 0}, Qt::ScrollEnd);
        QCOMPARE(View()->Image()->ZoomPercent(), fit + 10.0);
        Wheel({0, 20}, Qt::ScrollMomentum);
        QCOMPARE(View()->Image()->ZoomPercent(), fit + 10.0);
    }

    void propertiesListTheFileAndImageFacts() {
        // The second page differs in size, so the facts must give the first page's size but count
        // both pages.
        const QString path = Fixture(QStringLiteral("facts.tif"), {{64, 48, Qt::red, 300, 150}, {8, 8}});
        const auto facts = CPropertiesDialog::Facts(path);
        // A missing label yields an empty string, so the comparison fails with a readable message.
        const auto value = [&facts](const char* label) {
            for (const auto& [name, text] : facts)
                if (name == QLatin1String(label)) return text;
            return QString();
        };
        QCOMPARE(value("Name"), QStringLiteral("facts.tif"));
        QCOMPARE(value("Pixel size"), QStringLiteral("64 x 48"));
        QCOMPARE(value("Pages"), QStringLiteral("2"));
        QCOMPARE(value("Compression"), QStringLiteral("LZW"));
        QCOMPARE(value("Resolution"), QStringLiteral("300 x 150 dpi"));
        // Only the start is compared, as the rest depends on the umask.
        QVERIFY(value("Permissions").startsWith(QStringLiteral("rw")));
        // Without a file manager on the bus, the viewer's own sheet opens.
        QVERIFY(Start(path));
        Frame()->RouteCommand(ID_FILE_PROPERTIES);
        QTRY_VERIFY(Frame()->findChild<CPropertiesDialog*>());
    }
};

int main(int argc, char** argv) { return nvtest::RunWindowTest<ModesTest>(argc, argv); }

#include "ModesTest.moc"
