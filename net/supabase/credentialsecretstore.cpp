/*
 * Adapts a credential store whose calls answer at once to the callback style of SecretStore. Each
 * operation builds one entry name from service and key, runs the store call straight away, maps
 * the status to an Outcome and queues the callback on this object. Because this object is the
 * context of the queued call, an answer still waiting when it is destroyed is dropped.
 */
#include "net/supabase/credentialsecretstore.h"

#include "host/platform/credentials.h"

#include <QMetaObject>

namespace nookling::net {

namespace {

SecretStore::Outcome outcomeOf(platform::CredentialStatus status) {
    switch (status) {
    case platform::CredentialStatus::Ok:
        return SecretStore::Outcome::Ok;
    case platform::CredentialStatus::NotFound:
        return SecretStore::Outcome::NotFound;
    case platform::CredentialStatus::Unavailable:
        return SecretStore::Outcome::Unavailable;
    case platform::CredentialStatus::Failed:
        return SecretStore::Outcome::Failed;
    }
    // Reached only when the status holds a value outside the enumerators above; it then counts as
    // a failure.
    return SecretStore::Outcome::Failed;
}

} // namespace

CredentialSecretStore::CredentialSecretStore(std::unique_ptr<platform::CredentialStore> store,
                                             QString service, QObject *parent)
    : SecretStore(parent), m_store(std::move(store)), m_service(std::move(service)) {}

// Defined here because deleting through the unique_ptr needs the complete CredentialStore type,
// which the header only forward declares.
CredentialSecretStore::~CredentialSecretStore() = default;

// For service "app" and key "session" the name is "app/session", in UTF-8.
std::string CredentialSecretStore::nameOf(const QString &key) const {
    return (m_service + QLatin1Char('/') + key).toStdString();
}

// The calls are quick and local; only the answer waits for the event loop,
// so a caller never sees it before its own call has returned.
void CredentialSecretStore::read(const QString &key,
                                 std::function<void(Outcome, QByteArray)> done) {
    std::string secret;
    const Outcome outcome = outcomeOf(m_store->read(nameOf(key), secret));
    QByteArray data = outcome == Outcome::Ok ? QByteArray::fromStdString(secret) : QByteArray();
    // Has to come after the copy into data, since it zeroes the buffer that copy is made from.
    std::fill(secret.begin(), secret.end(), '\0');
    QMetaObject::invokeMethod(
        this, [done = std::move(done), outcome, data = std::move(data)] { done(outcome, data); },
        Qt::QueuedConnection);
}

void CredentialSecretStore::write(const QString &key, const QByteArray &data,
                                  std::function<void(Outcome)> done) {
    const Outcome outcome = outcomeOf(m_store->write(nameOf(key), data.toStdString()));
    QMetaObject::invokeMethod(
        this, [done = std::move(done), outcome] { done(outcome); }, Qt::QueuedConnection);
}

void CredentialSecretStore::remove(const QString &key, std::function<void(Outcome)> done) {
    const Outcome outcome = outcomeOf(m_store->remove(nameOf(key)));
    QMetaObject::invokeMethod(
        this, [done = std::move(done), outcome] { done(outcome); }, Qt::QueuedConnection);
}

} // namespace nookling::net
