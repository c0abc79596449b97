/*
 * Collects Qt log messages in memory by swapping in a process-wide message handler while an object
 * lives. The static handler finds that object through a shared pointer and appends under its
 * mutex, since Qt calls handlers on whichever thread logs. Readers filter a copy of the list.
 */
#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace nookling::testing {

// Captures every log line while alive (and still forwards nothing), so a test
// can assert on the program's diagnostic lines. One at a time per process.
class LogCapture {
public:
    struct Line {
        QtMsgType level;
        QString text;
    };

    LogCapture() {
        // Set before the handler goes in, so the first message already has a target.
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture() {
        // The earlier handler returns before the pointer is cleared, the reverse of construction.
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Copies under the lock, so the filters below walk their copy unlocked and logging can go on
    // meanwhile.
    QList<Line> lines() const {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    QStringList texts() const {
        QStringList out;
        for (const auto &l : lines())
            out << l.text;
        return out;
    }
    // Lines that start with `prefix`.
    QStringList matching(const QString &prefix) const {
        QStringList out;
        for (const auto &l : lines())
            if (l.text.startsWith(prefix))
                out << l.text;
        return out;
    }
    bool contains(const QString &needle) const {
        for (const auto &l : lines())
            if (l.text.contains(needle))
                return true;
        return false;
    }
    void clear() {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &msg) {
        if (!s_current)
            return;
        QMutexLocker lock(&s_current->m_mutex);
        s_current->m_lines.append({type, msg});
    }

    static inline LogCapture *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QList<Line> m_lines;
};

} // namespace nookling::testing
