/*
 * Stores secrets through QtKeychain jobs and maps their errors to SecretStore outcomes. Each
 * operation creates a job as a child of the store, sets its key, connects the finished signal and
 * then starts it. The job deletes itself afterwards, and destroying the store first means the
 * callback does not run.
 */
#include "net/supabase/keychainsecretstore.h"

#include "core/deployment.h"

#include <qt6keychain/keychain.h>

namespace nookling::net {

namespace {

SecretStore::Outcome outcomeOf(QKeychain::Error error) {
    switch (error) {
    case QKeychain::NoError:
        return SecretStore::Outcome::Ok;
    case QKeychain::EntryNotFound:
        return SecretStore::Outcome::NotFound;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    // Without a session bus (headless machines, CI) the Secret Service
    // backend fails with OtherError rather than NoBackendAvailable.
    case QKeychain::OtherError:
        return SecretStore::Outcome::Unavailable;
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied:
        return SecretStore::Outcome::Failed;
    }
    // Covers error codes not listed above.
    return SecretStore::Outcome::Failed;
}

// Shared by the three kinds of job, so that what write() stores is found by read() and remove().
const QString kServiceName = QString::fromLatin1(kIdentifier);

} // namespace

KeychainSecretStore::KeychainSecretStore(QObject *parent) : SecretStore(parent) {}

void KeychainSecretStore::read(const QString &key, std::function<void(Outcome, QByteArray)> done) {
    auto *job = new QKeychain::ReadPasswordJob(kServiceName, this);
    job->setAutoDelete(true);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this, [done = std::move(done)](QKeychain::Job *j) {
        // The signal carries the base type; the cast holds because this connection is made on a
        // ReadPasswordJob.
        auto *readJob = static_cast<QKeychain::ReadPasswordJob *>(j);
        // The data is handed over whatever the error was, so the callback has to look at the
        // outcome first.
        done(outcomeOf(j->error()), readJob->binaryData());
    });
    job->start();
}

void KeychainSecretStore::write(const QString &key, const QByteArray &data,
                                std::function<void(Outcome)> done) {
    auto *job = new QKeychain::WritePasswordJob(kServiceName, this);
    job->setAutoDelete(true);
    job->setKey(key);
    // Stored as binary, so bytes that are not valid text survive the round trip.
    job->setBinaryData(data);
    connect(job, &QKeychain::Job::finished, this,
            [done = std::move(done)](QKeychain::Job *j) { done(outcomeOf(j->error())); });
    job->start();
}

// A missing entry reported as EntryNotFound reaches the callback as NotFound, not as Ok.
void KeychainSecretStore::remove(const QString &key, std::function<void(Outcome)> done) {
    auto *job = new QKeychain::DeletePasswordJob(kServiceName, this);
    job->setAutoDelete(true);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this,
            [done = std::move(done)](QKeychain::Job *j) { done(outcomeOf(j->error())); });
    job->start();
}

// The parent owns the result; with a null parent the caller has to delete it.
SecretStore *createSystemSecretStore(QObject *parent) {
    return new KeychainSecretStore(parent);
}

} // namespace nookling::net
