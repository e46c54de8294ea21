// Stepping through pages and files, writing rotations back, and the file commands, on the
// real window offscreen with real files.

#include "CNorvaleViewerDoc.h"
#include "Commands.h"
#include "Dialogs.h"
#include "FileReplace.h"
#include "TiffReader.h"
#include "WindowTest.h"

#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// A file that cannot be opened gives an empty array, while an empty file still gives the 32 bytes
// of its SHA-256. Comparing digests from before and after thus also covers a file that is absent
// both times.
QByteArray Digest(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Page sizes of a TIFF file as it is displayed, "WxH" each.
QStringList PageSizes(const QString& path) {
    // The list stays empty when the file does not open as a TIFF, which is how the exit test sees
    // that no copy was written.
    QStringList sizes;
    if (const auto reader = nv::TiffReader::Open(path))
        for (int i = 0; i < reader->PageCount(); ++i)
            sizes << QStringLiteral("%1x%2").arg(reader->Info(i).width).arg(reader->Info(i).height);
    return sizes;
}

}  // namespace

// QTest runs the private slots below as separate tests. They drive the window with commands, keys
// and close(), then check two sides: what the view reports (caption, status, page angles) and what
// is on disk, read back through Digest() and PageSizes() rather than through the view. m_dialogs
// holds the answers a test prepares and the messages it counts.
class FileFlowTest : public nvtest::WindowTest {
    Q_OBJECT

private:
    // No page of the shown file is turned, the shown page included.
    bool Unturned() const {
        // The angles are those still pending in the view, not turns already written into the file.
        // An empty list counts as unturned as well, so the Save test asks IsReady() first.
        const std::vector<int> angles = View()->PageAngles();
        return std::all_of(angles.begin(), angles.end(), [](int angle) { return angle == 0; });
    }
    QStringList WorkLeftovers() const {
        return QDir(nv::WorkBaseFolder()).entryList({QStringLiteral("OstrelTiff*")}, QDir::Dirs) +
               QDir(m_dir->path()).entryList({QStringLiteral("*.tmp")}, QDir::Files);
    }

private slots:
    void pagesStepWithoutWrapping() {
        // The three sizes differ, so the size in the status line shows which page is really up,
        // not just its number.
        const QString path = Fixture(QStringLiteral("three.tif"), {{60, 40}, {30, 50}, {20, 20}});
        QVERIFY(Start(path));
        Command(ID_PAGE_NEXT);
        QCOMPARE(Status(), QStringLiteral("Tagged Image File Format (30 x 50)  Pages 2/3"));
        Command(ID_PAGE_LAST);
        Command(ID_PAGE_NEXT);  // stays on the last page
        QCOMPARE(Status(), QStringLiteral("Tagged Image File Format (20 x 20)  Pages 3/3"));
        Command(ID_PAGE_FIRST);
        Command(ID_PAGE_PREVIOUS);
        QCOMPARE(Status(), QStringLiteral("Tagged Image File Format (60 x 40)  Pages 1/3"));
        QTest::keyClick(View(), Qt::Key_PageDown);
        // CurrentPage() counts from 0 and the status line from 1, so page 2 of 3 is 1 here.
        QCOMPARE(View()->Image()->CurrentPage(), 1);
        QTest::keyClick(View(), Qt::Key_PageUp);
        QCOMPARE(View()->Image()->CurrentPage(), 0);
    }

    void filesStepThroughTheFolderAndWrap() {
        Fixture(QStringLiteral("a.tif"), {{10, 10}});
        const QString b = Fixture(QStringLiteral("b.TIF"), {{20, 20}});
        Fixture(QStringLiteral("c.tiff"), {{30, 30}});
        Fixture(QStringLiteral("d.txt.tif.bak"), {{40, 40}});
        QVERIFY(Start(b));
        // The upper-case .TIF counts and d.txt.tif.bak does not, since its last extension is bak.
        // That leaves a.tif, b.TIF and c.tiff, with b.TIF at index 1.
        QCOMPARE(View()->Files().Size(), 3);
        QCOMPARE(View()->Files().Current(), 1);
        Command(ID_IMAGE_NEXT);
        QCOMPARE(Caption(), QStringLiteral("c.tiff - Norvale Viewer"));
        QTest::keyClick(View(), Qt::Key_Right);
        QCOMPARE(Caption(), QStringLiteral("a.tif - Norvale Viewer"));
        QTest::keyClick(View(), Qt::Key_Left);
        QCOMPARE(Caption(), QStringLiteral("c.tiff - Norvale Viewer"));
        Command(ID_IMAGE_FIRST);
        QCOMPARE(Caption(), QStringLiteral("a.tif - Norvale Viewer"));
        Command(ID_IMAGE_LAST);
        QCOMPARE(Status(), QStringLiteral("Tagged Image File Format (30 x 30)  Pages 1/1"));
    }

    void leavingAFileWritesEachPageTurnedByItsAngle() {
        const QString path = Fixture(QStringLiteral("a.tif"), {{60, 40}, {30, 50}, {20, 10}});
        const QString other = Fixture(QStringLiteral("b.tif"), {{8, 8}});
        QVERIFY(Start(path));
        Command(ID_PAGE_NEXT);
        Command(ID_ROTATE_RIGHT);
        Command(ID_PAGE_NEXT);
        Command(ID_ROTATE_LEFT);
        QCOMPARE(PageSizes(path), QStringList({"60x40", "30x50", "20x10"}));  // nothing written yet

        Command(ID_IMAGE_NEXT);
        QCOMPARE(Caption(), QStringLiteral("b.tif - Norvale Viewer"));
        // Page 1 was not turned and keeps 60x40. A quarter turn swaps width and height, so 30x50
        // becomes 50x30 and 20x10 becomes 10x20; the sizes cannot tell a right turn from a left
        // one.
        QCOMPARE(PageSizes(path), QStringList({"60x40", "50x30", "10x20"}));
        QVERIFY(WorkLeftovers().isEmpty());
        QVERIFY(m_dialogs.messages.empty());

        // Back to it: every page shows unturned again, and leaving writes nothing.
        const QByteArray before = Digest(path);
        Command(ID_IMAGE_PREVIOUS);
        QVERIFY(Unturned());
        // Four quarter turns add up to 360 degrees, which has to count as no turn at all;
        // otherwise leaving would rewrite the file and could change its digest.
        for (int i = 0; i < 4; ++i) Command(ID_ROTATE_RIGHT);
        Command(ID_IMAGE_NEXT);
        QCOMPARE(Digest(path), before);
        Q_UNUSED(other);
    }

    void closingTheWindowWritesPendingRotations() {
        const QString path = Fixture(QStringLiteral("a.tif"), {{60, 40}});
        QVERIFY(Start(path));
        Command(ID_ROTATE_RIGHT);
        m_app->mainFrame()->close();
        QCOMPARE(PageSizes(path), QStringList({"40x60"}));
    }

    void saveWritesAndShowsTheFileAfresh() {
        const QString path = Fixture(QStringLiteral("a.tif"), {{60, 40}, {30, 50}});
        QVERIFY(Start(path));
        // The digest alone would miss a rewrite that produces the same bytes; the time of last
        // change is there to show it.
        const QDateTime modified = QFileInfo(path).lastModified();
        const QByteArray before = Digest(path);
        QTest::keySequence(m_app->mainFrame(), QKeySequence(Qt::CTRL | Qt::Key_S));
        QCOMPARE(Digest(path), before);  // nothing turned: nothing written
        QCOMPARE(QFileInfo(path).lastModified(), modified);

        Command(ID_PAGE_NEXT);
        Command(ID_ROTATE_LEFT);
        Command(ID_FILE_SAVE);
        QCOMPARE(PageSizes(path), QStringList({"60x40", "50x30"}));
        QVERIFY(View()->IsReady());
        // The turn is in the file now. An angle still pending in the view would turn page 2 a
        // second time.
        QVERIFY(Unturned());
        QCOMPARE(Status(), QStringLiteral("Tagged Image File Format (60 x 40)  Pages 1/2"));
        QCOMPARE(View()->Image()->ViewMode(), 1);
    }

    void saveAsCopiesTheShownFile() {
        const QString path = Fixture(QStringLiteral("a.tif"), {{60, 40}});
        const QString copy = m_dir->filePath(QStringLiteral("copy.tif"));
        QVERIFY(Start(path));
        m_dialogs.saveAsAnswer = copy;
        Command(ID_FILE_SAVEAS);
        QCOMPARE(Digest(copy), Digest(path));

        Command(ID_ROTATE_RIGHT);
        Command(ID_FILE_SAVEAS);  // over the earlier copy
        // Save As first writes the pending turn into the shown file, 60x40 becoming 40x60, and
        // then copies that file. Both therefore end with the same bytes, and the window stays on
        // a.tif instead of moving to the copy.
        QCOMPARE(PageSizes(path), QStringList({"40x60"}));
        QCOMPARE(Digest(copy), Digest(path));
        QCOMPARE(Caption(), QStringLiteral("a.tif - Norvale Viewer"));

        // Onto itself: the rotations are written, the copy fails, the file stays whole.
        m_dialogs.saveAsAnswer = path;
        Command(ID_ROTATE_RIGHT);
        Command(ID_FILE_SAVEAS);
        // The second right turn swaps 40x60 back to 60x40, so this size proves that the turn was
        // written although the copy failed.
        QCOMPARE(PageSizes(path), QStringList({"60x40"}));
        QVERIFY(WorkLeftovers().isEmpty());
    }

    void deleteShowsTheNextFile() {
        Fixture(QStringLiteral("a.tif"), {{10, 10}});
        Fixture(QStringLiteral("b.tif"), {{20, 20}});
        const QString c = Fixture(QStringLiteral("c.tif"), {{30, 30}});
        QVERIFY(Start(c));
        Command(ID_ROTATE_RIGHT);  // discarded with the file
        // c.tif is last in the folder, so the next file is found by wrapping round to a.tif, and
        // the list shrinks from 3 to 2.
        QTest::keySequence(m_app->mainFrame(), QKeySequence(Qt::Key_Delete));
        QVERIFY(!QFile::exists(c));
        QCOMPARE(Caption(), QStringLiteral("a.tif - Norvale Viewer"));
        QCOMPARE(View()->Files().Size(), 2);
    }

    void deletingTheOnlyFileLeavesAnEmptyView() {
        const QString path = Fixture(QStringLiteral("only.tif"), {{10, 10}});
        QVERIFY(Start(path));
        Command(ID_FILE_DELETE);
        QVERIFY(!QFile::exists(path));
        QVERIFY(!View()->IsReady());
        // Nothing is shown, and nothing is named as if it were.
        QCOMPARE(Caption(), QStringLiteral("Norvale Viewer"));
        QCOMPARE(Status(), QString());
        Command(ID_IMAGE_NEXT);  // an empty list: nothing happens
        QVERIFY(m_app->OpenDocumentFile(Fixture(QStringLiteral("new.tif"), {{12, 12}})));
        QVERIFY(View()->IsReady());
    }

    // A Save that cannot write (a read-only file) says so once, naming the file; the turns
    // stay for Save As, whose copy carries them and gets a new file's usual permissions.
    // Leaving the file then tells once more that they go, and moves on.
    void aFailedSaveIsToldAndItsTurnsStayForSaveAs() {
        const QString path = Fixture(QStringLiteral("a.tif"), {{60, 40}, {30, 50}});
        Fixture(QStringLiteral("b.tif"), {{8, 8}});
        // The folder stays writable, as the copy made later shows, so it is the file's own mode
        // that stands in the way of the Save.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        const QByteArray before = Digest(path);
        QVERIFY(Start(path));
        Command(ID_PAGE_NEXT);
        Command(ID_ROTATE_RIGHT);
        Command(ID_FILE_SAVE);
        QCOMPARE(int(m_dialogs.messages.size()), 1);
        const QString told = m_dialogs.messages.front().text;
        QVERIFY2(told.contains(QLatin1String("\"a.tif\"")) && told.contains(QLatin1String("read-only")),
                 qPrintable(told));
        QCOMPARE(Digest(path), before);
        QVERIFY(!Unturned());

        // umask() can be read only by setting it, so the first call sets 0 and the second puts the
        // old mask straight back.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        const QString copy = m_dir->filePath(QStringLiteral("copy.tif"));
        m_dialogs.saveAsAnswer = copy;
        Command(ID_FILE_SAVEAS);
        QCOMPARE(int(m_dialogs.messages.size()), 1);
        QCOMPARE(PageSizes(copy), QStringList({"60x40", "50x30"}));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(copy).constData(), &st), 0);
        // With the common mask 022 this expects 0666 & ~022 = 0644. Permissions taken over from
        // the original would show as 0444 instead.
        QCOMPARE(st.st_mode & 07777, 0666 & ~mask);
        QCOMPARE(Digest(path), before);

        Command(ID_IMAGE_NEXT);
        QCOMPARE(Caption(), QStringLiteral("b.tif - Norvale Viewer"));
        QCOMPARE(int(m_dialogs.messages.size()), 2);
        QVERIFY(m_dialogs.messages.back().text.contains(QLatin1String("discarded")));
        QCOMPARE(Digest(path), before);
        QVERIFY(WorkLeftovers().isEmpty());
    }

    // Another program (or another viewer) saved the file while it was shown: the Save is
    // refused, the file is read again at the same page, with the turns where its pages allow,
    // and the next Save goes through.
    void aFileChangedOnDiskIsReadAgainAndThenSaved() {
        // In both cases page 2 had one pending right turn and is now 16x24. With the page count
        // still 2 the turn is kept: the status says 24x16, and one more right turn makes 180
        // degrees, saved as 16x24. With 3 pages the turn is dropped: the status says 16x24, and
        // the one new turn is saved as 24x16.
        const struct {
            const char* name;
            std::vector<nvtest::FixturePage> theirs;
            QString status;
            bool turnsKept;
            QStringList saved;  // after one more turn right of page 2 and a Save
        } cases[] = {
            {"same pages",
             {{70, 20}, {16, 24}},
             QStringLiteral("Tagged Image File Format (24 x 16)  Pages 2/2"),  // the kept turn shows
             true,
             {"70x20", "16x24"}},
            {"a page more",
             {{70, 20}, {16, 24}, {10, 10}},
             QStringLiteral("Tagged Image File Format (16 x 24)  Pages 2/3"),
             false,
             {"70x20", "24x16", "10x10"}},
        };
        for (const auto& c : cases) {
            const QString path = Fixture(QStringLiteral("a.tif"), {{60, 40}, {30, 50}});
            QVERIFY(Start(path));
            Command(ID_PAGE_NEXT);
            Command(ID_ROTATE_RIGHT);
            const QString other = m_dir->filePath(QStringLiteral("other.tif"));
            QVERIFY(nvtest::WriteTiff(other, c.theirs));
            // rename() swaps another file in under the same name in one step. QFile::rename()
            // would not do, since it refuses a target that exists.
            QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0);
            const QByteArray theirs = Digest(path);
            Command(ID_FILE_SAVE);
            QCOMPARE(Digest(path), theirs);
            QCOMPARE(int(m_dialogs.messages.size()), 1);
            QVERIFY(m_dialogs.messages.front().text.contains(QLatin1String("read again")));
            QVERIFY2(Status().endsWith(c.status), qPrintable(Status()));
            QCOMPARE(Unturned(), !c.turnsKept);

            Command(ID_ROTATE_RIGHT);
            Command(ID_FILE_SAVE);
            QCOMPARE(int(m_dialogs.messages.size()), 1);
            QCOMPARE(PageSizes(path), c.saved);
            // QTest calls these two around the whole slot only, so the loop calls them itself to
            // start the next case over. The order matters: the last init() leaves a state that
            // QTest's own cleanup() can take down.
            cleanup();
            init();
        }
    }

    // Closing with turns that cannot be written asks once: Save As writes them elsewhere and
    // closes, Discard closes, Cancel keeps the window and the turns.
    void exitWithUnwritableTurnsAsksOnce() {
        const struct {
            const char* name;
            CViewDialogs::UnsavedTurns answer;
            bool closes;
            bool copied;
        } cases[] = {
            {"cancel", CViewDialogs::UnsavedTurns::Cancel, false, false},
            {"save as", CViewDialogs::UnsavedTurns::SaveAs, true, true},
            {"discard", CViewDialogs::UnsavedTurns::Discard, true, false},
        };
        for (const auto& c : cases) {
            // File names carry the case name, so that a read-only file or a copy from one case is
            // not met again in the next.
            const QString path = Fixture(QStringLiteral("%1.tif").arg(QLatin1String(c.name)), {{60, 40}});
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
            const QByteArray before = Digest(path);
            QVERIFY(Start(path));
            Command(ID_ROTATE_RIGHT);
            m_dialogs.unsavedTurnsAnswer = c.answer;
            const QString copy = m_dir->filePath(QStringLiteral("%1-copy.tif").arg(QLatin1String(c.name)));
            m_dialogs.saveAsAnswer = copy;
            m_app->mainFrame()->close();
            QCOMPARE(m_dialogs.unsavedTurnsQuestions.size(), 1);
            QVERIFY(m_dialogs.unsavedTurnsQuestions.front().contains(
                QStringLiteral("\"%1.tif\"").arg(QLatin1String(c.name))));
            QVERIFY(m_dialogs.messages.empty());
            QCOMPARE(m_app->mainFrame()->isVisible(), !c.closes);
            QCOMPARE(Digest(path), before);
            QCOMPARE(PageSizes(copy), c.copied ? QStringList({"40x60"}) : QStringList());
            if (!c.closes) QVERIFY(!Unturned());
            // After Cancel the window is still open with its turns pending; with Discard a further
            // close goes through.
            m_dialogs.unsavedTurnsAnswer = CViewDialogs::UnsavedTurns::Discard;
            cleanup();
            // This empties the records in place, so the next case again expects exactly one
            // question.
            m_dialogs = {};
        }
    }

    // Delete and Save As act only on the file shown: one another program put in its place, or
    // took away, is left alone with a message, and stays in the folder walk.
    void deleteAndSaveAsRefuseAFileThatIsNoLongerTheOneShown() {
        const struct {
            const char* name;
            bool replace;  // else removed
        } cases[] = {{"replaced", true}, {"removed", false}};
        for (const auto& c : cases) {
            const QString path = Fixture(QStringLiteral("a.tif"), {{60, 40}});
            Fixture(QStringLiteral("b.tif"), {{8, 8}});
            QVERIFY(Start(path));
            QFile::remove(path);
            if (c.replace) QVERIFY(nvtest::WriteTiff(path, {{33, 33}}));
            // In the removed case this digest is empty, so the comparison after the delete then
            // means that the file is still absent.
            const QByteArray theirs = Digest(path);
            Command(ID_FILE_DELETE);
            QCOMPARE(Digest(path), theirs);
            QCOMPARE(View()->Files().Size(), 2);
            QCOMPARE(Caption(), QStringLiteral("a.tif - Norvale Viewer"));
            const QString copy = m_dir->filePath(QStringLiteral("copy.tif"));
            m_dialogs.saveAsAnswer = copy;
            Command(ID_FILE_SAVEAS);
            QVERIFY(!QFile::exists(copy));
            Command(ID_FILE_PROPERTIES);
            // Delete and Save As each add one message. Properties adds a third only when the file
            // is gone, hence 2 for the replaced file and 3 for the removed one.
            QCOMPARE(int(m_dialogs.messages.size()), c.replace ? 2 : 3);
            QVERIFY2(m_dialogs.messages.front().text.contains(QLatin1String("was not deleted")),
                     qPrintable(m_dialogs.messages.front().text));
            QVERIFY(m_dialogs.messages.back().text.contains(c.replace ? QLatin1String("could not be saved as")
                                                                      : QLatin1String("It is gone")));
            cleanup();
            init();
        }
    }

    void printingGivesEveryPageAndKeepsTheShownOne() {
        const QString path = Fixture(QStringLiteral("a.tif"), {{60, 40}, {30, 50}, {20, 20}});
        QVERIFY(Start(path));
        Command(ID_PAGE_NEXT);
        Command(ID_ROTATE_RIGHT);
        const QString pdf = m_dir->filePath(QStringLiteral("out.pdf"));
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        View()->PrintPages(printer);
        QFile file(pdf);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The newline in the pattern keeps the page tree's "/Type /Pages" out of the count,
        // leaving one match for each page.
        QCOMPARE(file.readAll().count("/Type /Page\n") + 0, 3);
        QCOMPARE(View()->Image()->CurrentPage(), 1);
        // Printing visits all three pages; afterwards the page number and the image's active
        // frame, both counted from 0, must agree on page 2 again.
        QCOMPARE(View()->Image()->GdiImage()->GetActiveFrame(), 1u);
        // The page as it stands, turned.
        QCOMPARE(Status(), QStringLiteral("Tagged Image File Format (50 x 30)  Pages 2/3"));
    }
};

// No screens are passed, so the default platform applies and the tests run offscreen whatever
// QT_QPA_PLATFORM says.
int main(int argc, char** argv) { return nvtest::RunWindowTest<FileFlowTest>(argc, argv); }

#include "FileFlowTest.moc"
