#pragma once

#include "net/supabase/sessionstorage.h"

#include <memory>

namespace nookling::platform {
class CredentialStore;
}

namespace nookling::net {

// A SecretStore over the system's credential store (the Windows Credential
// Manager in the program): each key under "<service>/<key>", answers
// delivered from the event loop as the keychain's jobs deliver theirs.
class CredentialSecretStore : public SecretStore {
    Q_OBJECT
public:
    CredentialSecretStore(std::unique_ptr<platform::CredentialStore> store, QString service,
                          QObject *parent = nullptr);
    ~CredentialSecretStore() override;

    void read(const QString &key, std::function<void(Outcome, QByteArray)> done) override;
    void write(const QString &key, const QByteArray &data,
               std::function<void(Outcome)> done) override;
    void remove(const QString &key, std::function<void(Outcome)> done) override;

private:
    std::string nameOf(const QString &key) const;

    std::unique_ptr<platform::CredentialStore> m_store;
    QString m_service;
};

} // namespace nookling::net
