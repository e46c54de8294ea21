// The view on a screen scaled to 200 %: the engine's numbers are the screen's own pixels, the
// picture is drawn at that resolution and shown without resampling, and a drag follows the
// pointer one to one. Run with --two-screens, a window moved to a screen of another scale is
// laid out again for it.

#include "Commands.h"
#include "WindowTest.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTest>

#include <cstring>

class HiDpiTest : public nvtest::ViewTest {
    Q_OBJECT

private:
    QSize Client() const {
        mvRect rc;
        m_view->GetClientRect(&rc);
        return {rc.right, rc.bottom};
    }
    QImage Surface() const { return *static_cast<QImage*>(m_view->Surface()); }
    // What the view shows, in device pixels.
    QImage Shown() const { return m_view->grab().toImage(); }
    // The fixture's blue marker ends just before corner: blue up and to its left, red on
    // the three other sides, each one device pixel away.
    static bool MarkerEndsAt(const QImage& image, QPoint corner) {
        const auto at = [&](int dx, int dy) { return image.pixelColor(corner + QPoint(dx, dy)); };
        const bool ok = at(-1, -1) == QColor(Qt::blue) && at(0, -1) == QColor(Qt::red) &&
                        at(-1, 0) == QColor(Qt::red) && at(0, 0) == QColor(Qt::red);
        if (!ok) qWarning() << "marker does not end at" << corner << "in" << image.size();
        return ok;
    }

private slots:
    void actualSizeIsOneImagePixelPerDevicePixel() {
        if (QGuiApplication::screens().size() > 1) QSKIP("one scaled screen only");
        QVERIFY(Start());
        QCOMPARE(m_view->devicePixelRatioF(), 2.0);
        // Larger than the view, so both bars show; the marker is 601 x 451 pixels, which at
        // 200 % in logical pixels would end on an even device pixel.
        QVERIFY(Open({2404, 1804}, ID_VIEW_ACTUALSIZE));
        const int thickness = 2 * m_view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_view);
        QCOMPARE(Client(), QSize(2 * m_view->width() - thickness, 2 * m_view->height() - thickness));
        QCOMPARE(m_view->Image()->Snapshot().drawWidth, 2404);
        QCOMPARE(Surface().size(), Client());

        QVERIFY(MarkerEndsAt(Surface(), {601, 451}));
        const QImage shown = Shown();
        QCOMPARE(shown.size(), 2 * m_view->size());
        QVERIFY(MarkerEndsAt(shown, {601, 451}));
        // The bars' range is in device pixels too.
        QScrollBar* hbar = m_view->findChildren<QScrollBar*>().constFirst();
        QCOMPARE(hbar->pageStep(), hbar->orientation() == Qt::Horizontal ? Client().width() : Client().height());
    }

    void fitIsDrawnAtTheScreensResolution() {
        if (QGuiApplication::screens().size() > 1) QSKIP("one scaled screen only");
        QVERIFY(Start());
        // As high as the client area's device pixels: the fit is 100 %, each image pixel
        // one device pixel, the marker 101 pixels wide.
        const QSize page(404, Client().height());
        QVERIFY(Open(page, ID_VIEW_FITTOWINDOW));
        QCOMPARE(m_view->Image()->ZoomPercent(), 100.0);
        const int left = (Client().width() - 404) / 2;
        QCOMPARE(m_view->Image()->Snapshot().drawX, left);
        QVERIFY(MarkerEndsAt(Surface(), {left + 101, page.height() / 4}));
        QVERIFY(MarkerEndsAt(Shown(), {left + 101, page.height() / 4}));
    }

    void dragFollowsThePointerOneToOne() {
        if (QGuiApplication::screens().size() > 1) QSKIP("one scaled screen only");
        QVERIFY(Start());
        const QSize page(4000, 3000);
        QVERIFY(Open(page, ID_VIEW_ACTUALSIZE));
        const auto send = [this](QEvent::Type type, QPointF pos, Qt::MouseButtons buttons) {
            QMouseEvent event(type, pos, m_view->mapToGlobal(pos),
                              type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(m_view, &event);
        };
        send(QEvent::MouseButtonPress, {300, 200}, Qt::LeftButton);
        send(QEvent::MouseMove, {280, 190}, Qt::LeftButton);
        send(QEvent::MouseMove, {279.5, 189.5}, Qt::LeftButton);
        // 20.5 and 10.5 logical pixels are 41 and 21 device pixels.
        QCOMPARE(-m_view->Image()->Snapshot().offsetX, 41);
        QCOMPARE(-m_view->Image()->Snapshot().offsetY, 21);
        QVERIFY(MarkerEndsAt(Shown(), {1000 - 41, 750 - 21}));
    }

    void movedToAScreenOfAnotherScaleLaysOutAgain() {
        const QList<QScreen*> screens = QGuiApplication::screens();
        if (screens.size() < 2) QSKIP("needs two screens of different scales");
        QVERIFY(Start());
        m_app->mainFrame()->setScreen(screens[0]);
        QVERIFY(Open({404, 404}, ID_VIEW_ACTUALSIZE));
        const qreal before = m_view->devicePixelRatioF();
        const QSize clientBefore = Client();
        QCOMPARE(m_view->Image()->Snapshot().drawWidth, 404);

        m_app->mainFrame()->setScreen(screens[1]);
        QTRY_VERIFY(m_view->devicePixelRatioF() != before);
        const qreal ratio = m_view->devicePixelRatioF() / before;
        QTRY_COMPARE(Surface().size(), Client());
        QVERIFY(Client().width() > clientBefore.width() * ratio - 4 * ratio);
        // Still one image pixel per device pixel, and the bars follow the new client area.
        QCOMPARE(m_view->Image()->Snapshot().drawWidth, 404);
        QVERIFY(MarkerEndsAt(Surface(), {101, 101}));
        QCOMPARE(m_view->Image()->Snapshot().hScrollShown, 404 > Client().width());
    }
};

int main(int argc, char** argv) {
    // Either one screen at 200 %, or two screens at 100 % and 200 %.
    if (argc > 1 && std::strcmp(argv[1], "--two-screens") == 0) {
        nvtest::TakeArgument(argc, argv);
        return nvtest::RunWindowTest<HiDpiTest>(argc, argv,
                                                {"offscreen:configfile=" NORVALE_TWO_SCREENS, {}, "left=1;right=2"});
    }
    return nvtest::RunWindowTest<HiDpiTest>(argc, argv, {"offscreen", "2", {}});
}

#include "HiDpiTest.moc"
