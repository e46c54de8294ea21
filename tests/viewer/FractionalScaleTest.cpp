// The view on a screen scaled by a fraction (125 %, 150 %): Actual size shows each image pixel
// as one device pixel, neither blurred nor cut. Run with the scale as its argument; it runs
// offscreen unless QT_QPA_PLATFORM names another platform (a Wayland compositor). A picture
// that is not right is kept (see KeepPicture).

#include "Commands.h"
#include "WindowTest.h"

#include <QTest>

namespace {

// One-pixel black and white squares: any resampling greys them, any lost row or column
// shifts the pattern.
bool Checker(int x, int y) { return (x + y) % 2 == 0; }

bool WriteCheckerTiff(const QString& path, QSize size) {
    nvtest::PageParams page = nvtest::BarePage();
    page.width = uint32_t(size.width()), page.height = uint32_t(size.height()), page.rowsPerStrip = page.height;
    page.sample = [](uint32_t x, uint32_t y, int) { return Checker(int(x), int(y)) ? 255.0 : 0.0; };
    return nvtest::WritePages(path, {page});
}

}  // namespace

class FractionalScaleTest : public nvtest::ViewTest {
    Q_OBJECT

private slots:
    void actualSizeIsOneImagePixelPerDevicePixel() {
        const qreal scale = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble();
        const QString path = m_dir.filePath(QStringLiteral("checker.tif"));
        // Odd sizes: at 125 % or 150 % they end between two logical pixels.
        const QSize page(301, 203);
        QVERIFY(WriteCheckerTiff(path, page));
        QVERIFY(Start());
        CNorvaleViewerView* view = m_view;
        QCOMPARE(view->devicePixelRatioF(), scale);
        QVERIFY(m_app->OpenDocumentFile(path));
        m_app->mainFrame()->action(ID_VIEW_ACTUALSIZE)->trigger();
        QCOMPARE(view->Image()->Snapshot().drawWidth, page.width());

        const QImage shown = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QPoint origin = view->Image()->Snapshot().Picture().topLeft();
        QVERIFY(QRect(QPoint(), shown.size()).contains(QRect(origin, page)));
        int wrong = 0;
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x)
                wrong += shown.pixel(origin + QPoint(x, y)) != (Checker(x, y) ? 0xffffffffu : 0xff000000u);
        if (wrong) qWarning() << "shown:" << nvtest::KeepPicture(QStringLiteral("fractional-%1").arg(scale), shown);
        QCOMPARE(wrong, 0);
    }
};

int main(int argc, char** argv) {
    // At the scale the first argument gives, offscreen unless QT_QPA_PLATFORM names a platform.
    const QByteArray scale = nvtest::TakeArgument(argc, argv);
    return nvtest::RunWindowTest<FractionalScaleTest>(argc, argv, {{}, scale, {}});
}

#include "FractionalScaleTest.moc"
