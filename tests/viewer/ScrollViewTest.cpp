#include "Commands.h"
#include "WindowTest.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

// The real view on the offscreen platform: its own scroll bars, the client area they leave,
// and the picture moved by the bars and by a drag, as seen in the view's pixels. Every
// fixture page is red with a blue marker over its top-left quarter, so the marker's
// bottom-right corner tells where the picture stands.
class ScrollViewTest : public nvtest::ViewTest {
    Q_OBJECT

private:
    bool OpenAtActualSize(QSize page) { return Open(page, ID_VIEW_ACTUALSIZE); }
    QScrollBar* Bar(Qt::Orientation orientation) const {
        for (QScrollBar* bar : m_view->findChildren<QScrollBar*>())
            if (bar->orientation() == orientation) return bar;
        return nullptr;
    }
    int Thickness() const { return m_view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_view); }
    QRect Client() const {
        mvRect rc;
        m_view->GetClientRect(&rc);
        return QRect(0, 0, rc.right, rc.bottom);
    }
    // The marker's corner lies at `corner` on the screen: blue up and to the left of it,
    // red on the three other sides.
    static bool MarkerCornerAt(const QImage& shot, QPoint corner) {
        const auto at = [&](int dx, int dy) { return shot.pixelColor(corner + QPoint(dx, dy)); };
        const bool ok = at(-3, -3) == QColor(Qt::blue) && at(3, -3) == QColor(Qt::red) &&
                        at(-3, 3) == QColor(Qt::red) && at(3, 3) == QColor(Qt::red);
        if (!ok) qWarning() << "marker corner not at" << corner;
        return ok;
    }
    // The marker corner where the bars' positions put it on a page of the given size.
    QPoint ExpectedCorner(QSize page) const {
        const QScrollBar* horizontal = Bar(Qt::Horizontal);
        const QScrollBar* vertical = Bar(Qt::Vertical);
        return {page.width() / 4 - (horizontal->isVisible() ? horizontal->value() : 0),
                page.height() / 4 - (vertical->isVisible() ? vertical->value() : 0)};
    }
    static constexpr int kPageOn = -1;
    static constexpr int kHere = -2;
    // Opens the bar's own context menu at pos and chooses the item; false when the menu
    // had no such item.
    static bool ChooseFromMenu(QScrollBar* bar, const QString& item, QPoint pos) {
        bool found = false;
        QTimer::singleShot(0, bar, [&found, item] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            for (QAction* action : menu->actions()) {
                if (action->text().remove(QLatin1Char('&')) != item) continue;
                menu->setActiveAction(action);
                found = true;
            }
            QTest::keyClick(menu, found ? Qt::Key_Return : Qt::Key_Escape);
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, bar->mapToGlobal(pos));
        QApplication::sendEvent(bar, &event);
        return found;
    }
    void SendMouse(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(pos), QPointF(m_view->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(m_view, &event);
    }

private slots:
    void actualSizeShowsTheBarsItNeedsAndShrinksTheClientArea_data() {
        QTest::addColumn<int>("extraWidth");  // page size beyond the view's
        QTest::addColumn<int>("extraHeight");
        QTest::addColumn<bool>("horizontal");
        QTest::addColumn<bool>("vertical");
        QTest::newRow("wide") << 300 << -200 << true << false;
        QTest::newRow("tall") << -300 << 200 << false << true;
        QTest::newRow("both") << 300 << 200 << true << true;
        // Ten pixels too wide and a little less high than the view: the horizontal bar
        // takes the height it would have fitted in, so both bars come.
        QTest::newRow("justWider") << 10 << -5 << true << true;
        QTest::newRow("fits") << -10 << -10 << false << false;
    }
    void actualSizeShowsTheBarsItNeedsAndShrinksTheClientArea() {
        QFETCH(int, extraWidth);
        QFETCH(int, extraHeight);
        QFETCH(bool, horizontal);
        QFETCH(bool, vertical);
        QVERIFY(Start());
        const QSize viewSize = m_view->size();
        const QSize page(viewSize.width() + extraWidth, viewSize.height() + extraHeight);
        QVERIFY(OpenAtActualSize(page));

        QScrollBar* hbar = Bar(Qt::Horizontal);
        QScrollBar* vbar = Bar(Qt::Vertical);
        QCOMPARE(hbar->isVisible(), horizontal);
        QCOMPARE(vbar->isVisible(), vertical);
        const int t = Thickness();
        const QRect client = Client();
        QCOMPARE(client.width(), viewSize.width() - (vertical ? t : 0));
        QCOMPARE(client.height(), viewSize.height() - (horizontal ? t : 0));
        if (horizontal) {
            QCOMPARE(hbar->geometry(), QRect(0, client.height(), client.width(), t));
            QCOMPARE(hbar->pageStep(), client.width());
            QCOMPARE(hbar->maximum(), page.width() - client.width() + 1);
            QCOMPARE(hbar->value(), 0);
        }
        if (vertical) {
            QCOMPARE(vbar->geometry(), QRect(client.width(), 0, t, client.height()));
            QCOMPARE(vbar->pageStep(), client.height());
            QCOMPARE(vbar->maximum(), page.height() - client.height() + 1);
        }

        // The picture at its natural size against the top-left corner, white beyond it.
        const QImage shot = m_view->grab().toImage();
        QVERIFY(MarkerCornerAt(shot, {page.width() / 4, page.height() / 4}));
        if (page.height() + 2 < client.height()) QCOMPARE(shot.pixelColor(5, page.height() + 2), QColor(Qt::white));
        if (page.width() + 2 < client.width()) QCOMPARE(shot.pixelColor(page.width() + 2, 5), QColor(Qt::white));
    }

    void scrollBarsMoveThePicture() {
        QVERIFY(Start());
        const QSize page(m_view->width() * 2, m_view->height() * 3);
        QVERIFY(OpenAtActualSize(page));
        QScrollBar* hbar = Bar(Qt::Horizontal);
        QScrollBar* vbar = Bar(Qt::Vertical);
        QVERIFY(hbar->isVisible() && vbar->isVisible());

        // Arrow steps: 30 pixels each.
        hbar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        vbar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        vbar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCOMPARE(hbar->value(), 30);
        QCOMPARE(vbar->value(), 60);
        QVERIFY(MarkerCornerAt(m_view->grab().toImage(), ExpectedCorner(page)));
        QCOMPARE(ExpectedCorner(page), QPoint(page.width() / 4 - 30, page.height() / 4 - 60));

        // A page step moves by the client extent; back up again to the top.
        vbar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        QCOMPARE(vbar->value(), 60 + Client().height());
        vbar->triggerAction(QAbstractSlider::SliderPageStepSub);
        vbar->triggerAction(QAbstractSlider::SliderPageStepSub);
        QCOMPARE(vbar->value(), 0);

        // Dragging the horizontal thumb with the mouse tracks the picture along.
        QStyleOptionSlider option;
        option.initFrom(hbar);
        option.orientation = Qt::Horizontal;
        option.minimum = hbar->minimum();
        option.maximum = hbar->maximum();
        option.sliderPosition = hbar->sliderPosition();
        option.sliderValue = hbar->value();
        option.singleStep = hbar->singleStep();
        option.pageStep = hbar->pageStep();
        option.upsideDown = hbar->invertedAppearance();
        const QRect thumb =
            hbar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, hbar);
        QVERIFY(thumb.isValid());
        QTest::mousePress(hbar, Qt::LeftButton, {}, thumb.center());
        QMouseEvent move(QEvent::MouseMove, QPointF(thumb.center() + QPoint(40, 0)),
                         QPointF(hbar->mapToGlobal(thumb.center() + QPoint(40, 0))), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(hbar, &move);
        QTest::mouseRelease(hbar, Qt::LeftButton, {}, thumb.center() + QPoint(40, 0));
        QVERIFY2(hbar->value() > 30, qPrintable(QString::number(hbar->value())));
        QCOMPARE(-m_view->Image()->Snapshot().offsetX, hbar->value());
        const QPoint corner = ExpectedCorner(page);
        QVERIFY(corner.x() > 5);
        QVERIFY(MarkerCornerAt(m_view->grab().toImage(), corner));
    }

    void leftButtonDragMovesThePictureWithTheMouse() {
        QVERIFY(Start());
        const QSize page(m_view->width() * 2, m_view->height() * 2);
        QVERIFY(OpenAtActualSize(page));
        QScrollBar* hbar = Bar(Qt::Horizontal);
        QScrollBar* vbar = Bar(Qt::Vertical);

        SendMouse(QEvent::MouseButtonPress, {300, 200}, Qt::LeftButton, Qt::LeftButton);
        SendMouse(QEvent::MouseMove, {260, 170}, Qt::NoButton, Qt::LeftButton);
        QCOMPARE(hbar->value(), 40);
        QCOMPARE(vbar->value(), 30);
        QVERIFY(MarkerCornerAt(m_view->grab().toImage(), {page.width() / 4 - 40, page.height() / 4 - 30}));

        // Each step is measured from the last one.
        SendMouse(QEvent::MouseMove, {270, 160}, Qt::NoButton, Qt::LeftButton);
        QCOMPARE(hbar->value(), 30);
        QCOMPARE(vbar->value(), 40);
        QVERIFY(MarkerCornerAt(m_view->grab().toImage(), ExpectedCorner(page)));

        // Moves without the button change nothing, not even the anchor.
        SendMouse(QEvent::MouseMove, {100, 100}, Qt::NoButton, Qt::NoButton);
        QCOMPARE(hbar->value(), 30);
        QCOMPARE(m_view->DragAnchor(), QPoint(270, 160));

        // Past the top-left edge the picture stops; past the far edge the thumb stops at
        // the end of the bar.
        SendMouse(QEvent::MouseMove, {600, 500}, Qt::NoButton, Qt::LeftButton);
        QCOMPARE(hbar->value(), 0);
        QCOMPARE(vbar->value(), 0);
        SendMouse(QEvent::MouseButtonPress, {600, 400}, Qt::LeftButton, Qt::LeftButton);
        SendMouse(QEvent::MouseMove, {-5000, -5000}, Qt::NoButton, Qt::LeftButton);
        QCOMPARE(hbar->value(), hbar->maximum());
        QCOMPARE(vbar->value(), vbar->maximum());
        QCOMPARE(m_view->grab().toImage().pixelColor(5, 5), QColor(Qt::red));
    }

    // Every request of a bar, its context menu's included, moves the picture through the
    // engine, and the thumb stands where the engine puts it.
    void everyBarRequestReachesTheEngine_data() {
        QTest::addColumn<bool>("vertical");
        QTest::addColumn<QString>("menuItem");  // empty: the bar's action
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("expected");  // from 100; kPageOn is 100 + the client extent
        const int none = QAbstractSlider::SliderNoAction;
        QTest::newRow("line down") << true << QString() << int(QAbstractSlider::SliderSingleStepAdd) << 130;
        QTest::newRow("line up") << true << QString() << int(QAbstractSlider::SliderSingleStepSub) << 70;
        QTest::newRow("page down") << true << QString() << int(QAbstractSlider::SliderPageStepAdd) << kPageOn;
        QTest::newRow("page up") << true << QString() << int(QAbstractSlider::SliderPageStepSub) << 0;
        QTest::newRow("to the end") << true << QString() << int(QAbstractSlider::SliderToMaximum) << 100;
        QTest::newRow("to the start") << false << QString() << int(QAbstractSlider::SliderToMinimum) << 100;
        QTest::newRow("menu Scroll down") << true << QStringLiteral("Scroll down") << none << 130;
        QTest::newRow("menu Scroll up") << true << QStringLiteral("Scroll up") << none << 70;
        QTest::newRow("menu Page down") << true << QStringLiteral("Page down") << none << kPageOn;
        QTest::newRow("menu Page up") << true << QStringLiteral("Page up") << none << 0;
        QTest::newRow("menu Top") << true << QStringLiteral("Top") << none << 100;
        QTest::newRow("menu Bottom") << true << QStringLiteral("Bottom") << none << 100;
        QTest::newRow("menu Scroll right") << false << QStringLiteral("Scroll right") << none << 130;
        QTest::newRow("menu Page right") << false << QStringLiteral("Page right") << none << kPageOn;
        QTest::newRow("menu Left edge") << false << QStringLiteral("Left edge") << none << 100;
        QTest::newRow("menu Scroll here, vertical") << true << QStringLiteral("Scroll here") << none << kHere;
        QTest::newRow("menu Scroll here, horizontal") << false << QStringLiteral("Scroll here") << none << kHere;
    }
    void everyBarRequestReachesTheEngine() {
        QFETCH(bool, vertical);
        QFETCH(QString, menuItem);
        QFETCH(int, action);
        QFETCH(int, expected);
        QVERIFY(Start());
        const QSize page(m_view->width() * 3, m_view->height() * 3);
        QVERIFY(OpenAtActualSize(page));
        QScrollBar* bar = Bar(vertical ? Qt::Vertical : Qt::Horizontal);
        QVERIFY(bar->isVisible());
        bar->setSliderDown(true);
        bar->setSliderPosition(100);
        bar->setSliderDown(false);
        QCOMPARE(bar->value(), 100);

        // "Scroll here" three quarters down the bar.
        const QPoint here = vertical ? QPoint(bar->width() / 2, bar->height() * 3 / 4)
                                     : QPoint(bar->width() * 3 / 4, bar->height() / 2);
        if (menuItem.isEmpty()) bar->triggerAction(QAbstractSlider::SliderAction(action));
        else QVERIFY(ChooseFromMenu(bar, menuItem, here));

        const mvImage::State state = m_view->Image()->Snapshot();
        const int engine = vertical ? -state.offsetY : -state.offsetX;
        QCOMPARE(bar->value(), engine);
        if (expected == kPageOn) expected = 100 + (vertical ? Client().height() : Client().width());
        if (expected == kHere) QVERIFY2(bar->value() > bar->maximum() / 2, qPrintable(QString::number(bar->value())));
        else QCOMPARE(bar->value(), expected);
        const QPoint corner = ExpectedCorner(page);
        if (QRect(QPoint(4, 4), Client().size() - QSize(8, 8)).contains(corner)) {
            QVERIFY(MarkerCornerAt(m_view->grab().toImage(), corner));
        }
    }

    void wheelOverABarZoomsLikeOverThePicture() {
        QVERIFY(Start());
        QVERIFY(OpenAtActualSize(QSize(m_view->width() * 2, m_view->height() * 2)));
        QScrollBar* vbar = Bar(Qt::Vertical);
        vbar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        for (const int delta : {-120, -120}) {
            QWheelEvent wheel(QPointF(5, 5), QPointF(vbar->mapToGlobal(QPoint(5, 5))), QPoint(), QPoint(0, delta),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(vbar, &wheel);
        }
        QCOMPARE(m_view->Image()->ZoomPercent(), 80.0);
        QCOMPARE(vbar->value(), -m_view->Image()->Snapshot().offsetY);
        QCOMPARE(vbar->value(), 30);
    }

    void thumbTrackedBeyond32767StaysThere() {
        QVERIFY(Start());
        // The marker ends 40000 rows down.
        const QSize page(64, 160000);
        QVERIFY(OpenAtActualSize(page));
        QScrollBar* vbar = Bar(Qt::Vertical);
        QVERIFY(vbar->isVisible());
        QVERIFY(!Bar(Qt::Horizontal)->isVisible());

        // The way a thumb drag reaches the view: the slider is down while it moves.
        vbar->setSliderDown(true);
        vbar->setSliderPosition(39900);
        vbar->setSliderDown(false);

        QCOMPARE(vbar->value(), 39900);
        QCOMPARE(m_view->Image()->Snapshot().offsetY, -39900);
        const QImage shot = m_view->grab().toImage();
        QCOMPARE(shot.pixelColor(5, 95), QColor(Qt::blue));
        QCOMPARE(shot.pixelColor(5, 105), QColor(Qt::red));
        QCOMPARE(shot.pixelColor(40, 50), QColor(Qt::red));
        QCOMPARE(shot.pixelColor(70, 50), QColor(Qt::white));
    }
};

int main(int argc, char** argv) { return nvtest::RunWindowTest<ScrollViewTest>(argc, argv); }

#include "ScrollViewTest.moc"
