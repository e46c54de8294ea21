// Why a file did not load reaches the imaging log, where a maintainer looks; the user is
// told in the window's fixed words.

#include "FakeWindow.h"
#include "Fixtures.h"
#include "FreshHome.h"

#include <QFile>
#include <QLoggingCategory>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

namespace {

// Collects what goes to the "norvale.imaging" category, debug lines included, for its life.
class ImagingLog {
public:
    // The list is in place before the handler that fills it is installed, and the debug rule
    // before both, so nothing logged from here on is missed.
    ImagingLog() {
        QLoggingCategory::setFilterRules(QStringLiteral("norvale.imaging.debug=true"));
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler(&ImagingLog::Handle);
    }
    // Once the earlier handler is back, Handle gets no new messages and the pointer to the dying
    // list can go.
    ~ImagingLog() {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
        QLoggingCategory::setFilterRules(QString());
    }
    // A copy's destructor would put the earlier handler back while the first collector is still in
    // use.
    ImagingLog(const ImagingLog&) = delete;
    ImagingLog& operator=(const ImagingLog&) = delete;

    QStringList Lines() const {
        std::lock_guard lock(s_mutex);
        return m_lines;
    }

private:
    // Qt takes a plain function here, not a bound member, so lines reach the collector through
    // s_lines; two collectors alive at once would share that one pointer. Messages of other
    // categories are dropped, not passed to the earlier handler. The lock is needed because Qt
    // calls the handler on whichever thread logs.
    static void Handle(QtMsgType, const QMessageLogContext& context, const QString& message) {
        std::lock_guard lock(s_mutex);
        if (s_lines && context.category && QByteArray(context.category) == "norvale.imaging") s_lines->append(message);
    }

    static inline std::mutex s_mutex;
    static inline QStringList* s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

// A short write counts as failure. The file closes as the function returns, so the bytes are out
// before the engine opens the path.
bool WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

TEST(LoadReasons, AFailedLoadLogsWhatTheReaderSaid) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString corpus = nvtest::CorpusDir();
    struct Case {
        const char* name;
        QString path;
        std::function<bool(const QString&)> make;  // null: the file is there already, or on purpose not
        QString reason;                            // a part of the logged reason
    } cases[] = {
        {"no such file", dir.filePath(QStringLiteral("gone.tif")), nullptr, QStringLiteral("no such file")},
        {"TIFF header, then nonsense", dir.filePath(QStringLiteral("nonsense.tif")),
         [](const QString& p) { return WriteBytes(p, QByteArray("II*\0", 4) + QByteArray(60, '\xee')); },
         QStringLiteral("TIFFFetchDirectory")},
        {"no strip inflates", dir.filePath(QStringLiteral("deflate.tif")),
         [](const QString& p) {
             nvtest::RawTiff raw;
             raw.compression = COMPRESSION_ADOBE_DEFLATE;
             // Not a zlib stream: the low half of its first byte must be 8, and in 0x5a it is 10.
             raw.data = QByteArray(64, '\x5a');
             return nvtest::WriteRawTiff(p, raw);
         },
         QStringLiteral("ZIPDecode")},
        {"text named as a picture", dir.filePath(QStringLiteral("note.png")),
         [](const QString& p) { return WriteBytes(p, "not a picture at all\n"); },
         QStringLiteral("Unsupported image format")},
        {"rows per strip of 0, from the corpus",
         corpus.isEmpty() ? QString() : corpus + QStringLiteral("/bad/golang-image/tiff/0x0.tiff"), nullptr,
         QStringLiteral("RowsPerStrip")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.path.isEmpty()) continue;  // the corpus is not beside the checkout
        if (c.make) {
            ASSERT_TRUE(c.make(c.path));
        }
        nvtest::FakeWindow window(400, 300);
        mvImage engine(&window);
        // Begins after the engine is made, so the lines collected come from the load and what
        // follows it.
        ImagingLog log;
        EXPECT_FALSE(engine.Load(c.path));
        EXPECT_FALSE(engine.IsReady());
        EXPECT_TRUE(window.messages.empty()) << "the view tells the user, in its own words";
        const QString prefix = c.path + QStringLiteral(" not loaded: ");
        // Stays empty if no line names this path; the check below then fails and prints all that
        // was collected. If several match, the last one counts.
        QString logged;
        for (const QString& line : log.Lines())
            if (line.startsWith(prefix)) logged = line;
        EXPECT_TRUE(logged.contains(c.reason)) << "logged: " << log.Lines().join('\n').toStdString();
    }
}

}  // namespace
