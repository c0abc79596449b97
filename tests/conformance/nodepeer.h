#pragma once

// Runs a conformance script of a Node peer to completion. The scripts print
// one JSON object per line: {"step": name, "ok": true} for each step passed,
// {"ok": false, "error": text} on a failure.

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <csignal>
#include <sys/types.h>

namespace nookling::testing {

struct NodePeerRun {
    bool finished = false; // false: killed by PID after the timeout
    int exitCode = -1;
    QStringList steps;
    QString failure;
    QString errorOutput;
};

inline NodePeerRun runNodePeer(const QString &node, const QString &workingDir,
                               const QStringList &args, int timeoutMs) {
    NodePeerRun run;
    QProcess process;
    process.setWorkingDirectory(workingDir);
    process.start(node, args);
    if (!process.waitForStarted(5000))
        return run;
    const qint64 pid = process.processId();
    if (!process.waitForFinished(timeoutMs)) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        process.waitForFinished(2000);
        return run;
    }
    run.finished = true;
    run.exitCode = process.exitCode();
    const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.isEmpty())
            continue;
        if (o["ok"].toBool())
            run.steps << o["step"].toString();
        else
            run.failure = o["error"].toString();
    }
    run.errorOutput = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace nookling::testing
