// nookling-server: stands in for the presence server and the auth/database
// project on loopback, keeping its data in SQLite in its own folder.
#include "core/logging.h"
#include "devserver/eventloop/eventloop.h"
#include "devserver/options.h"
#include "devserver/server.h"
#include "devserver/settings.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &c, 1);
}

void printLine(const QString &line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

// One descriptor per client: take all the system allows.
void raiseFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// --check-settings: the effective settings on standard output, what is
// wrong with them on standard error; 0 only when the server could start.
int checkSettings(const devserver::ParsedOptions &parsed) {
    printLine(devserver::describeSettings(*parsed.options, parsed.arguments).trimmed());
    const devserver::SettingsCheck check = devserver::checkSettings(*parsed.options);
    for (const QString &note : check.notes)
        std::fprintf(stderr, "nookling-server: note: %s\n", qPrintable(note));
    for (const QString &problem : check.problems)
        std::fprintf(stderr, "nookling-server: %s\n", qPrintable(problem));
    if (!check.problems.isEmpty())
        return 1;
    std::fprintf(stderr, "nookling-server: the settings are sound\n");
    return 0;
}

// systemd names the journal's stream as "DEVICE:INODE" in JOURNAL_STREAM;
// only a standard error that is that very stream is the journal (a child
// may inherit the variable with its output sent elsewhere).
bool stderrIsJournal() {
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    struct stat st = {};
    if (stream.isEmpty() || ::fstat(STDERR_FILENO, &st) != 0)
        return false;
    return stream ==
           QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino));
}

} // namespace

int main(int argc, char **argv) {
    // Everything the server writes (database, secret) is for its owner only.
    ::umask(077);
    raiseFileLimit();
    // Where epoll is missing, the plain Unix event loop: it finds a socket's
    // notifier by hash, where the GLib one searches a list on every write.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    devserver::installEventLoop();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nookling-server"));
    nookling::log::printBareLines();
    // Under systemd standard error goes to the journal, which takes a "<N>"
    // in front of a line as its priority (warnings stand out, info can be
    // filtered).
    if (stderrIsJournal() && !qEnvironmentVariableIsSet("QT_MESSAGE_PATTERN"))
        qSetMessagePattern(QStringLiteral("%{if-debug}<7>%{endif}%{if-info}<6>%{endif}"
                                          "%{if-warning}<4>%{endif}%{if-critical}<3>%{endif}"
                                          "%{if-fatal}<2>%{endif}%{message}"));

    // The data folder keeps its first name so existing accounts stay where they are.
    const QString defaultData =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
        QStringLiteral("/nookling-devserver");
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    const devserver::ParsedOptions parsed =
        devserver::loadSettings(args, QProcessEnvironment::systemEnvironment(), defaultData);
    if (parsed.help) {
        printLine(devserver::usageText());
        return 0;
    }
    if (!parsed.options) {
        std::fprintf(stderr, "nookling-server: %s\n%s", qPrintable(parsed.error),
                     qPrintable(devserver::usageText()));
        return 2;
    }
    if (parsed.checkSettings)
        return checkSettings(parsed);

    // SIGTERM and SIGINT end the event loop from the loop itself, so the
    // database is closed normally.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) {
        std::perror("socketpair");
        return 1;
    }
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [] {
        char c;
        [[maybe_unused]] const auto n = ::read(g_signalPipe[0], &c, 1);
        QCoreApplication::quit();
    });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    int rc = 0;
    {
        devserver::Server server(*parsed.options, printLine);
        QString error;
        if (!server.start(&error)) {
            std::fprintf(stderr, "nookling-server: %s\n", qPrintable(error));
            return 1;
        }
        printLine(QStringLiteral("listening on ") + server.baseUrl());
        rc = app.exec();
    }
    printLine(QStringLiteral("stopped"));
    return rc;
}
