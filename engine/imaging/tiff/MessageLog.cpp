/*
 * Gathers messages from libtiff's handlers and from direct Add calls into one list. Both handlers
 * format their text through AddLibtiff, which ends in Add, so duplicates and the line limit are
 * treated in one place. Take and Text read the result under the same mutex.
 */
#include "MessageLog.h"

#include <cstdio>

// Below Info, so that debug lines are off until a logging rule turns them on.
Q_LOGGING_CATEGORY(lcImaging, "norvale.imaging", QtInfoMsg)
Q_LOGGING_CATEGORY(lcWriteBack, "norvale.writeback", QtInfoMsg)

namespace nv {

MessageLog::MessageLog(const QLoggingCategory& category, QString label, int maxLines)
    : m_category(category), m_label(std::move(label)), m_maxLines(maxLines) {}

int MessageLog::OnError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    static_cast<MessageLog*>(user)->AddLibtiff("", module, format, args);
    return 1;  // handled: libtiff calls no global handler
}

int MessageLog::OnWarning(TIFF*, void* user, const char* module, const char* format, va_list args) {
    static_cast<MessageLog*>(user)->AddLibtiff("warning: ", module, format, args);
    return 1;
}

void MessageLog::AddLibtiff(const char* prefix, const char* module, const char* format, va_list args) {
    // vsnprintf cuts a longer message to 1023 bytes and a terminator.
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    QString line = QString::fromUtf8(prefix);
    if (module && *module) line += QString::fromUtf8(module) + QStringLiteral(": ");
    Add(line + QString::fromUtf8(text));
}

void MessageLog::Add(const QString& line) {
    // Logged whether or not it is kept: the log shows every occurrence in its order.
    if (m_label.isEmpty()) qCDebug(m_category).noquote() << line;
    else qCDebug(m_category).noquote() << m_label + QStringLiteral(": ") + line;
    // Taken only after logging, so a Qt message handler never runs with the mutex held.
    std::lock_guard lock(m_mutex);
    if (m_seen.contains(line)) return;
    if (m_lines.size() >= m_maxLines) {
        // A dropped line is not put in m_seen, so each repeat of it counts again.
        ++m_dropped;
        return;
    }
    m_seen.insert(line);
    m_lines.append(line);
}

// The caller must hold m_mutex; locking it again here would deadlock.
QStringList MessageLog::LinesLocked() const {
    QStringList lines = m_lines;
    if (m_dropped) lines.append(QStringLiteral("(%1 more messages)").arg(m_dropped));
    return lines;
}

QStringList MessageLog::Take() {
    std::lock_guard lock(m_mutex);
    QStringList lines = LinesLocked();
    m_lines.clear();
    // Forgetting the seen lines too lets a message that recurs after Take be kept again.
    m_seen.clear();
    m_dropped = 0;
    return lines;
}

QString MessageLog::Text() const {
    std::lock_guard lock(m_mutex);
    return LinesLocked().join(QLatin1Char('\n'));
}

}  // namespace nv
