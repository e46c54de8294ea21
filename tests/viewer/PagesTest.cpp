// The page commands beside the folder walk: go to page, copy, pinch, reload on change, the
// pages panel and saving pages as a new file, on the real window offscreen with real files.

#include "Commands.h"
#include "DecodePool.h"
#include "PageThumbnails.h"
#include "PagesPanel.h"
#include "Preload.h"
#include "WindowTest.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <tiffio.h>

#include <memory>

namespace {

// The compressed strips or tiles of every page, as stored, with each page's size.
struct RawPage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<QByteArray> chunks;
};
std::vector<RawPage> RawPages(const QString& path) {
    std::vector<RawPage> pages;
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif) return pages;
    do {
        RawPage page;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page.width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page.height);
        const bool tiled = TIFFIsTiled(tif);
        const uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t* sizes = nullptr;
            TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &sizes);
            QByteArray chunk(qsizetype(sizes ? sizes[i] : 0), '\0');
            const tmsize_t read = tiled ? TIFFReadRawTile(tif, i, chunk.data(), chunk.size())
                                        : TIFFReadRawStrip(tif, i, chunk.data(), chunk.size());
            chunk.resize(qsizetype(std::max<tmsize_t>(read, 0)));
            page.chunks.push_back(chunk);
        }
        pages.push_back(std::move(page));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

// Pages from memory for the thumbnails: the second cannot be decoded.
class TwoPages : public nv::PageSource {
public:
    int pageCount() const override { return 2; }
    nv::PageInfo info(int) const override { return {200, 100}; }

protected:
    QImage decode(int page, std::stop_token) override {
        if (page == 1) return {};
        QImage image(200, 100, QImage::Format_RGB32);
        image.fill(Qt::green);
        return image;
    }
};

}  // namespace

class PagesTest : public nvtest::WindowTest {
    Q_OBJECT

private:
    QString ThreePages() {
        return Fixture(QStringLiteral("three.tif"), {{64, 48, Qt::red}, {100, 50, Qt::green}, {30, 90, Qt::blue}});
    }
    const mvImage& Engine() const { return *View()->Image(); }
    // Until the file a step would show next has been read ahead: once the folder is listed
    // and the shown picture has gone to the screen.
    static inline const QString kNextFileAfterFrame = QStringLiteral("nextFileAfterFrame");
    void WaitForNextFile() { QTRY_VERIFY(View()->NextFileReady()); }
    nv::PagesPanel* Panel() const { return static_cast<nv::PagesPanel*>(Frame()->PagesDock()->widget()); }
    void Pinch(Qt::NativeGestureType type, double value) {
        QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, QPointF(10, 10), QPointF(10, 10),
                                  QPointF(10, 10), value, QPointF());
        QApplication::sendEvent(View(), &event);
    }
    // Another program writes path anew: in place when inPlace, else by a new file renamed
    // over it.
    void Rewrite(const QString& path, const QByteArray& content, bool inPlace) {
        const QString target = inPlace ? path : path + QStringLiteral(".other");
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(content), content.size());
        file.close();
        if (!inPlace)
            QVERIFY(std::rename(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0);
    }
    QByteArray FixtureBytes(const std::vector<nvtest::FixturePage>& pages) {
        const QString path = Fixture(QStringLiteral("source.bin"), pages);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return {};
        const QByteArray bytes = file.readAll();
        QFile::remove(path);
        return bytes;
    }

private slots:
    void init() {
        WindowTest::init();
        QSettings().remove(QStringLiteral("Settings/PagesPanel"));
    }

    void newItemsComeAfterEachMenusOwn() {
        QVERIFY(Start(ThreePages()));
        QStringList menus;
        for (QAction* menu : Frame()->menuBar()->actions()) menus << menu->text();
        QCOMPARE(menus, (QStringList{"&File", "Image", "&View", "&Edit"}));
        const auto items = [](QMenu* menu) {
            QStringList texts;
            for (QAction* item : menu->actions()) texts << (item->isSeparator() ? QStringLiteral("-") : item->text());
            return texts;
        };
        const QList<QAction*> bar = Frame()->menuBar()->actions();
        QCOMPARE(items(bar[0]->menu()),
                 (QStringList{"&Open\tCtrl+O", "&Save\tCtrl+S", "Save As...", "&Delete\tDel", "-", "Properties",
                              "&Print\tCtrl+P", "-", "E&xit", "-", "Save P&ages As..."}));
        QMenu* page = bar[1]->menu()->actions()[5]->menu();
        QCOMPARE(items(page), (QStringList{"Previous Page\tPage Up", "Next Page\tPage Down", "First Page", "Last Page",
                                           "-", "&Go to Page...\tCtrl+G"}));
        QCOMPARE(items(bar[2]->menu()).mid(8), (QStringList{"-", "&Pages\tF9"}));
        QCOMPARE(items(bar[3]->menu()), QStringList{"&Copy\tCtrl+C"});
    }

    void goToPageShowsThePageTypedAndRefusesOthers() {
        QVERIFY(Start(ThreePages()));
        m_dialogs.goToPageAnswer = QStringLiteral("3");
        QTest::keySequence(Frame(), QKeySequence(Qt::CTRL | Qt::Key_G));
        QCOMPARE(Engine().CurrentPage(), 2);
        QCOMPARE(Status(), QStringLiteral("Tagged Image File Format (30 x 90)  Pages 3/3"));
        QVERIFY(m_dialogs.messages.empty());

        for (const char* typed : {"0", "4", "two", "", "-1"}) {
            m_dialogs.goToPageAnswer = QString::fromLatin1(typed);
            Command(ID_PAGE_GOTO);
            QCOMPARE(Engine().CurrentPage(), 2);
            QCOMPARE(m_dialogs.messages.size(), size_t(1));
            QCOMPARE(m_dialogs.messages.back().text, QStringLiteral("Type a page number from 1 to 3."));
            QCOMPARE(m_dialogs.messages.back().icon, QMessageBox::Warning);
            m_dialogs.messages.clear();
        }
        m_dialogs.goToPageAnswer = QString();  // cancelled
        Command(ID_PAGE_GOTO);
        QCOMPARE(Engine().CurrentPage(), 2);
        QVERIFY(m_dialogs.messages.empty());
    }

    void copyPutsThePageOnTheClipboardAsShown() {
        QVERIFY(Start(ThreePages()));
        Command(ID_ROTATE_RIGHT);
        const QString before = Status();
        QTest::keySequence(Frame(), QKeySequence(Qt::CTRL | Qt::Key_C));
        const QImage copied = QGuiApplication::clipboard()->image();
        // 64 x 48 turned a quarter right: the marker of the top-left quarter is now top right.
        QCOMPARE(copied.size(), QSize(48, 64));
        QCOMPARE(copied.pixelColor(24, 48), QColor(Qt::red));
        QCOMPARE(copied.pixelColor(40, 8), QColor(Qt::blue));
        QCOMPARE(copied.pixelColor(8, 8), QColor(Qt::red));
        QCOMPARE(Status(), before);  // nothing reduced, nothing said
    }

    void aPageTooLargeForTheClipboardIsCopiedReduced() {
        // 8200 x 4100 is just above the 32 million pixels the clipboard takes.
        QVERIFY(Start(Fixture(QStringLiteral("wide.tif"), {{8200, 4100, Qt::green}})));
        Command(ID_EDIT_COPY);
        const QImage copied = QGuiApplication::clipboard()->image();
        QCOMPARE(copied.size(), QSize(4100, 2050));
        QCOMPARE(copied.pixelColor(3000, 1500), QColor(Qt::green));
        QCOMPARE(Status(), QStringLiteral("Copied at 1/2 of the page's size (4100 x 2050): the page is too large for "
                                          "the clipboard."));
    }

    void pinchZoomsByWholeStepsOfTheFingersSpread() {
        QVERIFY(Start(Fixture(QStringLiteral("page.tif"), {{400, 300}})));
        Command(ID_VIEW_ACTUALSIZE);
        QCOMPARE(Engine().ZoomPercent(), 100.0);
        Pinch(Qt::BeginNativeGesture, 0);
        Pinch(Qt::ZoomNativeGesture, 0.06);  // six points: not yet a step
        QCOMPARE(Engine().ZoomPercent(), 100.0);
        QVERIFY(!Engine().CustomZoom());
        Pinch(Qt::ZoomNativeGesture, 0.06);
        QCOMPARE(Engine().ZoomPercent(), 110.0);
        QVERIFY(Engine().CustomZoom());
        Pinch(Qt::ZoomNativeGesture, 0.3);  // 33 points at 110, with 2 left over: three steps
        QCOMPARE(Engine().ZoomPercent(), 140.0);
        // Fingers turning back start afresh.
        Pinch(Qt::ZoomNativeGesture, -0.08);  // -11.2 points: one step
        QCOMPARE(Engine().ZoomPercent(), 130.0);
        Pinch(Qt::EndNativeGesture, 0);
        Pinch(Qt::BeginNativeGesture, 0);
        Pinch(Qt::ZoomNativeGesture, -0.05);
        QCOMPARE(Engine().ZoomPercent(), 130.0);
    }

    void aFileChangedByAnotherProgramIsReadAgain() {
        const QString path = ThreePages();
        QVERIFY(Start(path));
        Command(ID_PAGE_NEXT);
        Command(ID_VIEW_ACTUALSIZE);
        // Replaced by a new file under its name: the same page, the same mode.
        Rewrite(path, FixtureBytes({{64, 48}, {120, 60, Qt::yellow}, {10, 10}}), false);
        QTRY_COMPARE_WITH_TIMEOUT(Status(), QStringLiteral("Tagged Image File Format (120 x 60)  Pages 2/3"), 1000);
        QCOMPARE(Engine().CurrentPage(), 1);
        QCOMPARE(Engine().ViewMode(), 0);
        QVERIFY(m_dialogs.messages.empty());
        // Written in place with a single page: the page shown is gone, the first is shown.
        Rewrite(path, FixtureBytes({{70, 40, Qt::cyan}}), true);
        QTRY_COMPARE_WITH_TIMEOUT(Status(), QStringLiteral("Tagged Image File Format (70 x 40)  Pages 1/1"), 1000);
        QCOMPARE(Engine().ViewMode(), 0);

        // Our own write-back is not taken for a change.
        Command(ID_ROTATE_RIGHT);
        Command(ID_FILE_SAVE);
        const nv::Image* saved = Engine().GdiImage();
        QVERIFY(saved);
        QTest::qWait(600);
        QCOMPARE(Engine().GdiImage(), saved);

        // Replaced by something that is no TIFF: the load message.
        Rewrite(path, QByteArray("no picture"), false);
        QTRY_COMPARE_WITH_TIMEOUT(m_dialogs.messages.size(), size_t(1), 1000);
        QCOMPARE(m_dialogs.messages[0].text, QStringLiteral("Could not load the image file."));
        QVERIFY(!View()->IsReady());
    }

    void aReloadShowsTheNewVersionWholeAtOnce() {
        // Decoded in the background (too large to decode on the spot): read again without
        // getting it ready first, the new version would show blank before its tiles come.
        const QString path = Fixture(QStringLiteral("large.tif"), {{4200, 4100, Qt::red}});
        QVERIFY(Start(path));
        nv::DecodePool::Shared().WaitAllIdle();
        const nv::Image* before = Engine().GdiImage();
        Rewrite(path, FixtureBytes({{4200, 4100, Qt::green}}), false);
        QElapsedTimer waited;
        waited.start();
        while (Engine().GdiImage() == before && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QVERIFY(Engine().GdiImage() != before);
        const QImage shot = View()->grab().toImage();
        QCOMPARE(shot.pixelColor(shot.width() * 3 / 4, shot.height() / 2), QColor(Qt::green));
    }

    void pagesPanelFollowsTheShownPageAndShowsPages() {
        QVERIFY(Start(ThreePages()));
        QDockWidget* dock = Frame()->PagesDock();
        QVERIFY(!dock->isVisible());
        const QRect viewAlone = View()->geometry();
        const QRect frameAlone = Frame()->geometry();

        QTest::keyClick(Frame(), Qt::Key_F9);
        QVERIFY(dock->isVisible());
        QVERIFY(View()->width() < viewAlone.width());
        QCOMPARE(Frame()->geometry(), frameAlone);
        QCOMPARE(QSettings().value(QStringLiteral("Settings/PagesPanel")).toBool(), true);
        nv::PageThumbnails* thumbnails = Panel()->Thumbnails();
        QCOMPARE(thumbnails->rowCount(), 3);
        QTRY_VERIFY(thumbnails->HasPicture(0) && thumbnails->HasPicture(1) && thumbnails->HasPicture(2));
        QCOMPARE(Panel()->currentIndex().row(), 0);
        // The second page's picture is green and as wide as its page is against its height.
        const QPixmap second = thumbnails->data(thumbnails->index(1), Qt::DecorationRole).value<QPixmap>();
        QCOMPARE(second.size(), QSize(96, 48));
        QCOMPARE(second.toImage().pixelColor(80, 40), QColor(Qt::green));

        // Page Down in the picture moves the highlight; a click shows the page clicked.
        QTest::keyClick(View(), Qt::Key_PageDown);
        QCOMPARE(Panel()->currentIndex().row(), 1);
        const QRect third = Panel()->visualRect(thumbnails->index(2));
        QTest::mouseClick(Panel()->viewport(), Qt::LeftButton, {}, third.center());
        QCOMPARE(Engine().CurrentPage(), 2);
        QCOMPARE(Panel()->currentIndex().row(), 2);
        // A turned page's picture is turned.
        Command(ID_ROTATE_RIGHT);
        QCOMPARE(thumbnails->data(thumbnails->index(2), Qt::DecorationRole).value<QPixmap>().size(), QSize(96, 32));

        // Hidden again: the window is laid out exactly as without the panel.
        QTest::keyClick(Frame(), Qt::Key_F9);
        QVERIFY(!dock->isVisible());
        QTest::qWait(20);
        QCOMPARE(View()->geometry(), viewAlone);
        QCOMPARE(Frame()->geometry(), frameAlone);
        QCOMPARE(QSettings().value(QStringLiteral("Settings/PagesPanel")).toBool(), false);
    }

    void pagesPanelIsRememberedAndHiddenInFullScreen() {
        QSettings().setValue(QStringLiteral("Settings/PagesPanel"), true);
        QVERIFY(Start(ThreePages()));
        QDockWidget* dock = Frame()->PagesDock();
        QVERIFY(dock->isVisible());
        QVERIFY(Frame()->action(ID_VIEW_PAGES)->isChecked());
        Command(ID_VIEW_FULLSCREEN);
        QVERIFY(!dock->isVisible());
        QTest::keyClick(View(), Qt::Key_Escape);
        QVERIFY(dock->isVisible());
        QCOMPARE(QSettings().value(QStringLiteral("Settings/PagesPanel")).toBool(), true);
    }

    void pagesPanelMakesPicturesForRowsInSightOnly() {
        std::vector<nvtest::FixturePage> pages(200, {40, 60, Qt::gray});
        QVERIFY(Start(Fixture(QStringLiteral("long.tif"), pages)));
        Frame()->action(ID_VIEW_PAGES)->trigger();
        nv::PageThumbnails* thumbnails = Panel()->Thumbnails();
        const auto settled = [&] {
            const auto [first, last] = Panel()->RowsInSight();
            for (int row = first; row <= last; ++row)
                if (!thumbnails->HasPicture(row)) return false;
            return last >= first;
        };
        QTRY_VERIFY(settled());
        Panel()->scrollToBottom();
        QTRY_VERIFY(settled());
        const auto [first, last] = Panel()->RowsInSight();
        QCOMPARE(last, 199);
        int made = 0;
        for (int row = 0; row < 200; ++row) made += thumbnails->HasPicture(row);
        // The rows seen at the top and those at the bottom, nothing in between.
        QVERIFY2(made <= 2 * (last - first + 1), qPrintable(QString::number(made)));
        QVERIFY(!thumbnails->HasPicture(100));
    }

    void aPageThatCannotBeDecodedGetsAStandInAndTheOthersTheirPictures() {
        nv::PageThumbnails thumbnails;
        thumbnails.SetSource(std::make_shared<TwoPages>());
        thumbnails.Want({1, 0});
        QTRY_VERIFY(thumbnails.HasPicture(0) && thumbnails.HasPicture(1));
        QVERIFY(thumbnails.Failed(1));
        QVERIFY(!thumbnails.Failed(0));
        const QImage first = thumbnails.data(thumbnails.index(0), Qt::DecorationRole).value<QPixmap>().toImage();
        QCOMPARE(first.size(), QSize(96, 48));
        QCOMPARE(first.pixelColor(48, 24), QColor(Qt::green));
        QVERIFY(!thumbnails.data(thumbnails.index(1), Qt::DecorationRole).value<QPixmap>().isNull());
    }

    void theNextFileIsPreparedOnlyAsItWas() {
        const QString first = Fixture(QStringLiteral("a.tif"), {{300, 200, Qt::red}});
        const QString second = Fixture(QStringLiteral("b.tif"), {{300, 200, Qt::green}});
        nv::NextFile next;
        next.Prepare(second, QSize(640, 480));
        nv::DecodePool::Shared().WaitAllIdle();
        QVERIFY(!next.Take(first));  // another file: dropped
        QVERIFY(!next.Take(second));
        next.Prepare(second, QSize(640, 480));
        nv::DecodePool::Shared().WaitAllIdle();
        const std::unique_ptr<nv::Image> taken = next.Take(second);
        QVERIFY(taken);
        QCOMPARE(taken->GetWidth(), 300u);
        QVERIFY(!next.Take(second));  // taken once
        // Changed after it was prepared: not taken.
        next.Prepare(second, QSize(640, 480));
        nv::DecodePool::Shared().WaitAllIdle();
        Rewrite(second, FixtureBytes({{30, 20}}), false);
        QVERIFY(!next.Take(second));
    }

    void steppingToTheNextFileShowsItsPictureAtOnce() {
        // Pages this large are decoded in the background, never on the spot: without the next
        // file ready, its first frame would be blank.
        Fixture(QStringLiteral("a.tif"), {{4200, 4100, Qt::red}});
        const QString second = Fixture(QStringLiteral("b.tif"), {{4200, 4100, Qt::green}});
        Fixture(QStringLiteral("c.tif"), {{4200, 4100, Qt::blue}});
        const auto shownColour = [this] {
            const QImage shot = View()->grab().toImage();
            return shot.pixelColor(shot.width() * 3 / 4, shot.height() / 2);
        };
        QVERIFY(Start(second));
        WaitForNextFile();
        Command(ID_IMAGE_NEXT);
        QCOMPARE(Status(), QStringLiteral("Tagged Image File Format (4200 x 4100)  Pages 1/1"));
        QCOMPARE(shownColour(), QColor(Qt::blue));
        // After a step back, the one before is made ready.
        WaitForNextFile();
        Command(ID_IMAGE_PREVIOUS);
        WaitForNextFile();
        Command(ID_IMAGE_PREVIOUS);
        QCOMPARE(shownColour(), QColor(Qt::red));
    }

    void theNextFileIsReadOnlyOnceThePictureIsOnTheScreen() {
        Fixture(QStringLiteral("a.tif"), {{4200, 4100, Qt::red}});
        Fixture(QStringLiteral("b.tif"), {{4200, 4100, Qt::green}});
        const QString first = Fixture(QStringLiteral("c.tif"), {{300, 200, Qt::blue}});
        QVERIFY(Start(first));
        WaitForNextFile();
        // The step shows a file read before; reading the one after it is not even asked
        // for until the picture has gone to the screen, and is then done in the background.
        Command(ID_IMAGE_FIRST);
        QVERIFY(View()->findChild<QObject*>(kNextFileAfterFrame));
        QVERIFY(!View()->NextFileReady());
        WaitForNextFile();
        Command(ID_IMAGE_NEXT);
        const QImage shot = View()->grab().toImage();
        QCOMPARE(shot.pixelColor(shot.width() * 3 / 4, shot.height() / 2), QColor(Qt::green));
    }

    void savePagesWritesTheChosenPagesLosslessly() {
        const QString path = ThreePages();
        QVERIFY(Start(path));
        Command(ID_PAGE_NEXT);
        Command(ID_ROTATE_RIGHT);
        const QString target = m_dir->filePath(QStringLiteral("extract.tif"));
        m_dialogs.savePagesAnswer = CViewDialogs::SavePagesChoice{QStringLiteral("3,1-2"), target};
        Command(ID_FILE_SAVEPAGES);
        QVERIFY2(m_dialogs.messages.empty(), qPrintable(m_dialogs.messages.empty() ? "" : m_dialogs.messages[0].text));
        QCOMPARE(Status(), QStringLiteral("3 pages saved as extract.tif."));
        const std::vector<RawPage> source = RawPages(path);
        const std::vector<RawPage> saved = RawPages(target);
        QCOMPARE(saved.size(), size_t(3));
        // Unturned pages keep their compressed data byte for byte; the turned one is turned.
        QCOMPARE(saved[0].chunks, source[2].chunks);
        QCOMPARE(saved[1].chunks, source[0].chunks);
        QCOMPARE(saved[2].width, 50u);
        QCOMPARE(saved[2].height, 100u);
        // The shown file is as it was.
        QCOMPARE(RawPages(path).size(), size_t(3));
    }

    void savePagesRefusesBadRangesAndAChangedFile() {
        const QString path = ThreePages();
        QVERIFY(Start(path));
        const QString target = m_dir->filePath(QStringLiteral("extract.tif"));
        for (const char* pages : {"3-1", "0", "4", "1-"}) {
            m_dialogs.savePagesAnswer = CViewDialogs::SavePagesChoice{QString::fromLatin1(pages), target};
            Command(ID_FILE_SAVEPAGES);
            QCOMPARE(m_dialogs.messages.size(), size_t(1));
            QCOMPARE(m_dialogs.messages[0].caption, QStringLiteral("Save Pages"));
            m_dialogs.messages.clear();
            QVERIFY(!QFile::exists(target));
        }
        // Changed under the viewer, and saved before the change is noticed: refused.
        Rewrite(path, FixtureBytes({{10, 10}}), false);
        m_dialogs.savePagesAnswer = CViewDialogs::SavePagesChoice{QStringLiteral("1"), target};
        Command(ID_FILE_SAVEPAGES);
        QCOMPARE(m_dialogs.messages.size(), size_t(1));
        QVERIFY(m_dialogs.messages[0].text.contains(QStringLiteral("has changed on disk")));
        QVERIFY(!QFile::exists(target));
        // Over the file itself: refused.
        m_dialogs.messages.clear();
        QTRY_COMPARE(Engine().PageCount(), 1u);
        m_dialogs.savePagesAnswer = CViewDialogs::SavePagesChoice{QStringLiteral("1"), path};
        Command(ID_FILE_SAVEPAGES);
        QCOMPARE(m_dialogs.messages.size(), size_t(1));
        QCOMPARE(RawPages(path).size(), size_t(1));
    }
};

int main(int argc, char** argv) { return nvtest::RunWindowTest<PagesTest>(argc, argv); }

#include "PagesTest.moc"
