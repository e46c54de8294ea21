#pragma once

#include <QLoggingCategory>
#include <QSet>
#include <QString>
#include <QStringList>

#include <tiffio.h>

#include <cstdarg>
#include <mutex>

// Where the imaging layer's diagnostics go. Both categories are silent unless switched on,
// for instance with QT_LOGGING_RULES="norvale.*.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcImaging)    // "norvale.imaging": reading and decoding
Q_DECLARE_LOGGING_CATEGORY(lcWriteBack)  // "norvale.writeback": the page writer and the write-back

namespace nv {

// What libtiff and our own code said about one file. Every line is kept (up to a limit,
// each distinct line once) for the caller to show or attach to an error, and goes to a Qt
// logging category at once, so that a maintainer can follow what happened even where the
// caller drops it. Safe to use from several threads.
class MessageLog {
public:
    // label names the file in the logging output (the kept lines are left without it).
    explicit MessageLog(const QLoggingCategory& category, QString label = QString(), int maxLines = 500);
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    // libtiff's per-handle handlers (TIFFErrorHandlerExtR) with this log as their user data.
    static int OnError(TIFF*, void* user, const char* module, const char* format, va_list args);
    static int OnWarning(TIFF*, void* user, const char* module, const char* format, va_list args);

    // One line of our own.
    void Add(const QString& line);

    // The kept lines, and a count of those dropped past the limit; Take also forgets them.
    QStringList Take();
    QString Text() const;

private:
    void AddLibtiff(const char* prefix, const char* module, const char* format, va_list args);
    QStringList LinesLocked() const;

    const QLoggingCategory& m_category;
    const QString m_label;
    const int m_maxLines;
    mutable std::mutex m_mutex;  // guards what follows
    QStringList m_lines;
    QSet<QString> m_seen;
    int m_dropped = 0;
};

}  // namespace nv
