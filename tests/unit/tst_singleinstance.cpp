/*
 * Tests SingleInstance across real processes by letting the test executable start itself as the
 * other instance. main looks at an environment variable: with a profile set, the process acts as a
 * child that claims the profile and turns the outcome into its exit code; otherwise it runs the
 * test class. startChild sets the variables, and the tests check exit codes, output and the
 * primary's signal. Parent and child must use the same application id, profile path and test mode
 * to meet.
 */
#include "host/singleinstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

using nookling::host::SingleInstance;

namespace {

// Kept apart from 0 (handed over) and 1 (failed), so a test can tell from the exit code which
// outcome the child got.
constexpr int kExitPrimary = 10;
constexpr int kExitUnreachable = 11;

// Starts this same executable again with the two variables main reads added to the system
// environment. The caller must wait for the process itself. Standard error goes to the test
// output, while standard output stays readable through the QProcess.
QProcess *startChild(const QString &profile, const QString &mode, const QStringList &args,
                     QObject *parent) {
    auto *p = new QProcess(parent);
    p->setProgram(QCoreApplication::applicationFilePath());
    p->setArguments(args);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NOOKLING_SI_PROFILE", profile);
    env.insert("NOOKLING_SI_MODE", mode);
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start();
    return p;
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void keyDependsOnUserAndProfile() {
        const QString a = SingleInstance::keyFor("com.nookling.app", "ann", "/home/ann/p1");
        QCOMPARE(SingleInstance::keyFor("com.nookling.app", "ann", "/home/ann/p1/"), a);
        QVERIFY(SingleInstance::keyFor("com.nookling.app", "bob", "/home/ann/p1") != a);
        QVERIFY(SingleInstance::keyFor("com.nookling.app", "ann", "/home/ann/p2") != a);
        QVERIFY(a.startsWith("com.nookling.app-"));
    }

    void secondLaunchHandsOverInOrder() {
        QTemporaryDir profile;
        SingleInstance primary("com.nookling.app", profile.path());
        QCOMPARE(primary.claim({"nookling"}, "/"), SingleInstance::Outcome::Primary);
        QSignalSpy spy(&primary, &SingleInstance::secondLaunch);

        for (const QString link :
             {"nookling://auth/callback#a=1", "nookling://auth/callback#a=2"}) {
            QProcess *child = startChild(profile.path(), "claim", {link}, this);
            // Polls with the event loop running, because the primary lives in this process and
            // needs the loop to take the hand-over; a blocking waitForFinished could leave the
            // child without its answer.
            QTRY_COMPARE_WITH_TIMEOUT(child->state(), QProcess::NotRunning, 10000);
            QCOMPARE(child->exitCode(), 0);
        }
        QTRY_COMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0).at(0).toStringList().last(),
                 QStringLiteral("nookling://auth/callback#a=1"));
        QCOMPARE(spy.at(1).at(0).toStringList().last(),
                 QStringLiteral("nookling://auth/callback#a=2"));
        QVERIFY(!spy.at(0).at(1).toString().isEmpty()); // working directory travels too
    }

    void profilesRunSideBySide() {
        QTemporaryDir p1;
        QTemporaryDir p2;
        SingleInstance first("com.nookling.app", p1.path());
        QCOMPARE(first.claim({"nookling"}, "/"), SingleInstance::Outcome::Primary);
        QProcess *child = startChild(p2.path(), "claim", {}, this);
        QVERIFY(child->waitForFinished(10000));
        QCOMPARE(child->exitCode(), kExitPrimary);
    }

    void crashedInstanceLockIsTakenOver() {
        QTemporaryDir profile;
        QProcess *holder = startChild(profile.path(), "hold", {}, this);
        // The child prints after its claim has returned, so waiting for output keeps the kill from
        // landing before the claim.
        QVERIFY(holder->waitForReadyRead(10000));
        QCOMPARE(holder->readAll().trimmed(), QByteArray("primary"));
        holder->kill(); // no clean-up: lock file and socket stay behind
        QVERIFY(holder->waitForFinished(5000));

        SingleInstance next("com.nookling.app", profile.path());
        QCOMPARE(next.claim({"nookling"}, "/"), SingleInstance::Outcome::Primary);
    }
};

// Child modes: "claim" exits with the outcome; "hold" claims and keeps running.
static int runChild(int argc, char **argv, const QString &profile, const QString &mode) {
    QCoreApplication app(argc, argv);
    // Test mode is a per-process setting, so the parent's initTestCase does not cover the child.
    QStandardPaths::setTestModeEnabled(true);
    SingleInstance instance("com.nookling.app", profile);
    const auto outcome = instance.claim(QCoreApplication::arguments(), QDir::currentPath());
    if (mode == QLatin1String("hold")) {
        std::printf("primary\n");
        // Standard output is a pipe here and therefore buffered; without the flush the parent
        // would wait for a line that stays in this process while exec runs.
        std::fflush(stdout);
        return QCoreApplication::exec();
    }
    switch (outcome) {
    case SingleInstance::Outcome::HandedOver:
        return 0;
    case SingleInstance::Outcome::Primary:
        return kExitPrimary;
    case SingleInstance::Outcome::Unreachable:
        return kExitUnreachable;
    case SingleInstance::Outcome::Failed:
        return 1;
    }
    return 1;
}

int main(int argc, char **argv) {
    const QString profile = qEnvironmentVariable("NOOKLING_SI_PROFILE");
    if (!profile.isEmpty())
        return runChild(argc, argv, profile, qEnvironmentVariable("NOOKLING_SI_MODE"));
    QCoreApplication app(argc, argv);
    TestSingleInstance t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_singleinstance.moc"
