// Session storage: keychain first, an owner-only file in the profile when no
// keychain service exists, and one storage entry per profile.

#include "net/supabase/authrules.h"
#include "net/supabase/sessionstorage.h"
#include "support/logcapture.h"

#include <QFile>
#include <QHash>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace nookling::net;
using nookling::testing::LogCapture;

namespace {

// In-memory keychain, or one that reports that no keychain service exists.
class FakeSecretStore : public SecretStore {
public:
    explicit FakeSecretStore(bool available) : m_available(available) {}

    // The answer is posted through a zero timer, so the callback runs from the event loop after
    // this call has returned. The store is the timer's context object, so destroying the store
    // drops answers still pending. Availability and the entry are looked up when the timer fires,
    // not when the call is made.
    void read(const QString &key, std::function<void(Outcome, QByteArray)> done) override {
        // Counted at the call itself, even when no service exists, so a test can tell how often
        // the keychain was asked.
        ++calls;
        QTimer::singleShot(0, this, [this, key, done] {
            if (!m_available)
                done(Outcome::Unavailable, {});
            else if (!entries.contains(key))
                done(Outcome::NotFound, {});
            else
                done(Outcome::Ok, entries.value(key));
        });
    }
    void write(const QString &key, const QByteArray &data,
               std::function<void(Outcome)> done) override {
        ++calls;
        QTimer::singleShot(0, this, [this, key, data, done] {
            // An unavailable store keeps nothing, so entries shows only writes that were also
            // answered with Ok.
            if (m_available)
                entries.insert(key, data);
            done(m_available ? Outcome::Ok : Outcome::Unavailable);
        });
    }
    void remove(const QString &key, std::function<void(Outcome)> done) override {
        ++calls;
        QTimer::singleShot(0, this, [this, key, done] {
            // Removing a key that is absent still answers Ok while the store is available;
            // NotFound comes only from read.
            entries.remove(key);
            done(m_available ? Outcome::Ok : Outcome::Unavailable);
        });
    }

    QHash<QString, QByteArray> entries;
    int calls = 0;

private:
    bool m_available;
};

// Turns the callback into a return value by running the event loop until the answer arrives. An
// empty optional means that nothing was stored, or that the wait timed out, which also marks the
// test as failed.
std::optional<QByteArray> loadSync(SessionStorage &storage) {
    std::optional<QByteArray> out;
    bool done = false;
    storage.load([&](const std::optional<QByteArray> &data) {
        out = data;
        done = true;
    });
    // On failure the QTRY macro executes a plain return, which does not compile in a function that
    // returns a value. The void lambda gives it something to return from; the outer function then
    // carries on.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(done, 5000); }();
    return out;
}

bool saveSync(SessionStorage &storage, const QByteArray &data) {
    bool ok = false;
    bool done = false;
    storage.save(data, [&](bool result) {
        ok = result;
        done = true;
    });
    // Wrapped in a lambda for the same reason as in loadSync. After a timeout ok is still false,
    // so the caller's QVERIFY fails as well.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(done, 5000); }();
    return ok;
}

void removeSync(SessionStorage &storage) {
    bool done = false;
    storage.remove([&] { done = true; });
    // No lambda is needed here because this function returns void.
    QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
}

// Qt reports the owner's rights and the current user's rights as separate flags. For a file the
// current user owns both pairs are set, so an exact comparison needs all four.
const QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ReadUser | QFileDevice::WriteUser;

} // namespace

// The tests share one temporary directory, and each works on its own path inside it, so they do
// not see each other's files. Keep new tests to a path of their own.
class TestClientStorage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        // A failure in initTestCase makes Qt Test skip the test functions, so nothing runs without
        // a usable directory.
        QVERIFY(m_dir.isValid());
        qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("data")).toUtf8());
    }

    // The first load finds no keychain and switches the storage to the file. The five operations
    // after it (save, save, load, remove, load) must add no keychain call, which is why the
    // counter is expected to stay at 1.
    void fileFallbackIsOwnerOnlyWithOneWarning() {
        LogCapture log;
        FakeSecretStore secrets(false);
        const QString path = m_dir.filePath(QStringLiteral("p1/auth-session.json"));
        SessionStorage storage(&secrets, QStringLiteral("k"), path);
        QVERIFY(!loadSync(storage).has_value());
        QVERIFY(storage.usesFile());
        QVERIFY(saveSync(storage, "secret-1"));
        // The second save goes over an existing file, so the permissions checked next are those
        // after a replacement, not just after a first creation.
        QVERIFY(saveSync(storage, "secret-2"));
        QCOMPARE(QFile(path).permissions(), kOwnerOnly);
        QCOMPARE(loadSync(storage), std::optional<QByteArray>("secret-2"));
        removeSync(storage);
        QVERIFY(!QFile::exists(path));
        QVERIFY(!loadSync(storage).has_value());
        // The keychain was asked once; afterwards the file is used directly.
        QCOMPARE(secrets.calls, 1);
        // A second client of the same profile warns no more.
        SessionStorage second(&secrets, QStringLiteral("k"), path);
        // The call count was compared before this object existed, so whatever it asks of the
        // keychain does not enter that check.
        QVERIFY(!loadSync(second).has_value());
        QVERIFY(second.usesFile());
        const QStringList warnings = log.matching(QStringLiteral("[SessionStorage]"));
        QCOMPARE(warnings.size(), 1);
        QCOMPARE(log.lines().first().level, QtWarningMsg);
        // Both payloads begin with this prefix, so one search shows that neither session reached
        // the log.
        QVERIFY(!log.contains(QStringLiteral("secret-")));
    }

    void replacesLooserFile() {
        // A file left with wide permissions is replaced by an owner-only one.
        const QString path = m_dir.filePath(QStringLiteral("loose.json"));
        {
            // The inner scope closes and destroys this handle before the file is replaced.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old");
            f.close();
            // Set explicitly, because the rights of a newly created file depend on the umask. The
            // group and other read bits are the ones that must be gone afterwards.
            QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                     QFileDevice::ReadGroup | QFileDevice::ReadOther));
        }
        QVERIFY(writeOwnerOnlyFile(path, "new"));
        QFile f(path);
        QCOMPARE(f.permissions(), kOwnerOnly);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("new"));
        // No temporary file may stay beside the target once the write has succeeded.
        QVERIFY(!QFile::exists(path + QStringLiteral(".tmp")));
    }

    void keychainUsedWhenAvailable() {
        LogCapture log;
        FakeSecretStore secrets(true);
        const QString path = m_dir.filePath(QStringLiteral("p2/auth-session.json"));
        SessionStorage storage(&secrets, QStringLiteral("key-a"), path);
        QVERIFY(saveSync(storage, "tokens"));
        QCOMPARE(secrets.entries.value(QStringLiteral("key-a")), QByteArray("tokens"));
        // With a working keychain the session must not also be written to disk.
        QVERIFY(!QFile::exists(path));
        QCOMPARE(loadSync(storage), std::optional<QByteArray>("tokens"));
        removeSync(storage);
        QVERIFY(secrets.entries.isEmpty());
        QVERIFY(log.matching(QStringLiteral("[SessionStorage]")).isEmpty());
    }

    // Both storages share one store and one project, so only the profile can make their keys
    // differ. With equal keys the second save would overwrite the first, and loading a would give
    // "session-b".
    void twoProfilesDoNotOverwriteEachOther() {
        FakeSecretStore secrets(true);
        const QUrl project(QStringLiteral("https://ref.supabase.co"));
        const QString profileA = m_dir.filePath(QStringLiteral("A"));
        const QString profileB = m_dir.filePath(QStringLiteral("B"));
        SessionStorage a(&secrets, sessionStorageKey(project, profileA),
                         SessionStorage::defaultFallbackPath(profileA));
        SessionStorage b(&secrets, sessionStorageKey(project, profileB),
                         SessionStorage::defaultFallbackPath(profileB));
        QVERIFY(saveSync(a, "session-a"));
        QVERIFY(saveSync(b, "session-b"));
        QCOMPARE(loadSync(a), std::optional<QByteArray>("session-a"));
        QCOMPARE(loadSync(b), std::optional<QByteArray>("session-b"));
        removeSync(a);
        QCOMPARE(loadSync(b), std::optional<QByteArray>("session-b"));

        // Same with the file fallback.
        FakeSecretStore none(false);
        // Both storages get the same key here, so the fallback paths alone keep the two sessions
        // apart.
        SessionStorage fa(&none, {}, SessionStorage::defaultFallbackPath(profileA));
        SessionStorage fb(&none, {}, SessionStorage::defaultFallbackPath(profileB));
        QVERIFY(saveSync(fa, "file-a"));
        QVERIFY(saveSync(fb, "file-b"));
        QCOMPARE(loadSync(fa), std::optional<QByteArray>("file-a"));
        QCOMPARE(loadSync(fb), std::optional<QByteArray>("file-b"));
    }

    void realKeychainRoundTrip() {
        // Whatever this machine offers (a keychain service, or none and then
        // the file), a stored session comes back and is removed again.
        std::unique_ptr<SecretStore> secrets(createSystemSecretStore(nullptr));
        const QString profile = m_dir.filePath(QStringLiteral("real"));
        // Holds only a raw pointer to the store. It is declared after the unique_ptr and therefore
        // destroyed before it.
        SessionStorage storage(
            secrets.get(), sessionStorageKey(QUrl(QStringLiteral("http://127.0.0.1:1")), profile),
            SessionStorage::defaultFallbackPath(profile));
        QVERIFY(saveSync(storage, "round-trip"));
        QCOMPARE(loadSync(storage), std::optional<QByteArray>("round-trip"));
        // Known only at run time: if the keychain took the session, there is no file whose
        // permissions could be checked.
        if (storage.usesFile())
            QCOMPARE(QFile(storage.fallbackPath()).permissions(), kOwnerOnly);
        // Also keeps the test from leaving an entry in the real keychain of the machine.
        removeSync(storage);
        QVERIFY(!loadSync(storage).has_value());
    }

private:
    QTemporaryDir m_dir;
};

// Runs on a QCoreApplication: the timers need an event loop, but no display is required.
QTEST_GUILESS_MAIN(TestClientStorage)
#include "tst_client_storage.moc"
