// The secret store over a plain credential store, as Windows builds use it
// with the Credential Manager: names, outcomes, answers from the event loop,
// and the session storage on top (file fallback when the store is unusable).

#include "host/platform/credentials.h"
#include "net/supabase/credentialsecretstore.h"
#include "net/supabase/sessionstorage.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>

using namespace nookling::net;
using nookling::platform::CredentialStatus;
using nookling::platform::CredentialStore;

namespace {

// Credentials in memory; `status`, when set, is the answer to every call.
class MemoryCredentials : public CredentialStore {
public:
    // A forced status returns before the lookup and leaves secret untouched, even when that status
    // is Ok. The name is recorded first, so refused calls show up in names too.
    CredentialStatus read(const std::string &name, std::string &secret) override {
        names.push_back(name);
        if (status)
            return *status;
        const auto it = entries.find(name);
        if (it == entries.end())
            return CredentialStatus::NotFound;
        secret = it->second;
        return CredentialStatus::Ok;
    }
    CredentialStatus write(const std::string &name, const std::string &secret) override {
        names.push_back(name);
        if (status)
            return *status;
        entries[name] = secret;
        return CredentialStatus::Ok;
    }
    CredentialStatus remove(const std::string &name) override {
        names.push_back(name);
        if (status)
            return *status;
        // erase returns the number of entries removed, 0 or 1, which separates NotFound from Ok.
        return entries.erase(name) ? CredentialStatus::Ok : CredentialStatus::NotFound;
    }

    std::map<std::string, std::string> entries;
    std::vector<std::string> names;
    std::optional<CredentialStatus> status;
};

// The store owns the credentials through the unique_ptr; the raw pointer only lets tests look
// inside and is valid as long as the store lives. Members are initialized in declaration order, so
// credentials must stay above store.
struct Fixture {
    MemoryCredentials *credentials = new MemoryCredentials;
    CredentialSecretStore store{std::unique_ptr<CredentialStore>(credentials),
                                QStringLiteral("com.nookling.app")};
};

} // namespace

// Each test builds its own Fixture, so no entries or forced status carry over from one to the
// next.
class TestCredentialSecretStore : public QObject {
    Q_OBJECT
private slots:
    void storesUnderServiceAndKey() {
        Fixture f;
        const QString key = QStringLiteral("sb-127-auth-token:/home/zo\u00EB/\uD504\uB85C\uD544");
        // The length is given because the text contains a NUL. Without it the array would end
        // after the 18 bytes before the NUL instead of holding all 36.
        const QByteArray secret("{\"access_token\":\"a\0b\",\"refresh\":\"r\"}", 36);
        bool wrote = false;
        f.store.write(key, secret, [&](SecretStore::Outcome o) {
            // A failed QCOMPARE returns only from the lambda. wrote then stays false, and the wait
            // below fails the test function itself.
            QCOMPARE(o, SecretStore::Outcome::Ok);
            wrote = true;
        });
        QTRY_VERIFY(wrote);
        // UTF-8 of "<service>/<key>", the bytes whole (NUL included).
        const std::string name = "com.nookling.app/sb-127-auth-token:/home/zo\xC3\xAB/"
                                 "\xED\x94\x84\xEB\xA1\x9C\xED\x95\x84";
        QCOMPARE(f.credentials->names.back(), name);
        QCOMPARE(f.credentials->entries.at(name), secret.toStdString());

        // An optional keeps "no answer yet" apart from an answer with empty data.
        std::optional<QByteArray> back;
        f.store.read(key, [&](SecretStore::Outcome o, QByteArray data) {
            QCOMPARE(o, SecretStore::Outcome::Ok);
            back = data;
        });
        QTRY_VERIFY(back.has_value());
        QCOMPARE(*back, secret);
    }

    void mapsEveryStatus_data() {
        QTest::addColumn<CredentialStatus>("status");
        QTest::addColumn<SecretStore::Outcome>("outcome");
        QTest::newRow("ok") << CredentialStatus::Ok << SecretStore::Outcome::Ok;
        QTest::newRow("not found") << CredentialStatus::NotFound << SecretStore::Outcome::NotFound;
        QTest::newRow("unavailable")
            << CredentialStatus::Unavailable << SecretStore::Outcome::Unavailable;
        QTest::newRow("failed") << CredentialStatus::Failed << SecretStore::Outcome::Failed;
    }

    void mapsEveryStatus() {
        QFETCH(CredentialStatus, status);
        QFETCH(SecretStore::Outcome, outcome);
        Fixture f;
        // An entry exists under the name being read, so a NotFound or failure can come only from
        // the forced status.
        f.credentials->entries["com.nookling.app/k"] = "kept";
        f.credentials->status = status;
        QList<SecretStore::Outcome> outcomes;
        // Starts as a value that is not empty, so the later check proves that the callback
        // delivered empty data and was not merely skipped.
        QByteArray readData = "unset";
        f.store.read(QStringLiteral("k"), [&](SecretStore::Outcome o, QByteArray data) {
            outcomes << o;
            readData = data;
        });
        f.store.write(QStringLiteral("k"), "new", [&](SecretStore::Outcome o) { outcomes << o; });
        f.store.remove(QStringLiteral("k"), [&](SecretStore::Outcome o) { outcomes << o; });
        // All three requests are started before the event loop runs, so this waits for three
        // answers. They are expected to be equal, so their order does not matter.
        QTRY_COMPARE(outcomes.size(), 3);
        QCOMPARE(outcomes, QList<SecretStore::Outcome>({outcome, outcome, outcome}));
        if (status != CredentialStatus::Ok)
            QCOMPARE(readData, QByteArray()); // nothing read but on success
    }

    void answersFromTheEventLoop() {
        Fixture f;
        bool answered = false;
        f.store.write(QStringLiteral("k"), "v", [&](SecretStore::Outcome) { answered = true; });
        QVERIFY(!answered); // never inside the call, as the keychain's jobs
        QTRY_VERIFY(answered);

        // A store gone before its answer: the answer is dropped, not delivered
        // to a caller that may be gone too.
        auto *later = new MemoryCredentials;
        // Created on the heap so that it can be deleted while its answer is still pending. It
        // takes ownership of later, which goes with it.
        auto *store =
            new CredentialSecretStore(std::unique_ptr<CredentialStore>(later), QStringLiteral("s"));
        bool late = false;
        store->read(QStringLiteral("k"), [&](SecretStore::Outcome, QByteArray) { late = true; });
        delete store;
        // Runs the event loop for a moment, so that an answer still queued would have its chance
        // to arrive and set late.
        QTest::qWait(20);
        QVERIFY(!late);
    }

    // Runs the same save, load and remove twice, first with a working store and then with one that
    // answers Unavailable. The caller sees the same results; only the place where the session is
    // kept differs.
    void sessionStorageOnTop() {
        QTemporaryDir dir;
        const QString fallback = SessionStorage::defaultFallbackPath(dir.path());
        for (bool usable : {true, false}) {
            Fixture f;
            if (!usable)
                f.credentials->status = CredentialStatus::Unavailable;
            // Declared after the fixture, so it is destroyed before the store it points to.
            SessionStorage storage(&f.store, QStringLiteral("sb-x-auth-token:p"), fallback);
            bool saved = false;
            storage.save("tokens", [&](bool ok) { saved = ok; });
            // saved takes the result itself, so a save that reports false runs into the timeout
            // just like one that never answers.
            QTRY_VERIFY(saved);
            QCOMPARE(storage.usesFile(), !usable);
            // The entry count is 1 in the first round and 0 in the second, where the session goes
            // to the file instead.
            QCOMPARE(f.credentials->entries.count("com.nookling.app/sb-x-auth-token:p"),
                     std::size_t(usable ? 1 : 0));
            std::optional<QByteArray> loaded;
            bool done = false;
            storage.load([&](std::optional<QByteArray> d) {
                loaded = d;
                done = true;
            });
            QTRY_VERIFY(done);
            QCOMPARE(loaded, std::optional<QByteArray>("tokens"));
            bool removed = false;
            storage.remove([&] { removed = true; });
            QTRY_VERIFY(removed);
            QVERIFY(f.credentials->entries.empty());
            // Both rounds use the same fallback path, so this also shows that the first round
            // leaves no file behind for the second.
            QVERIFY(!QFile::exists(fallback));
        }
    }
};

QTEST_GUILESS_MAIN(TestCredentialSecretStore)
#include "tst_credentialsecretstore.moc"
