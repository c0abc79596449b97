#pragma once

#include "net/supabase/sessionstorage.h"

namespace nookling::net {

// The desktop keychain through QtKeychain (Secret Service / KWallet), under
// the application's service name.
class KeychainSecretStore : public SecretStore {
    Q_OBJECT
public:
    explicit KeychainSecretStore(QObject *parent = nullptr);

    void read(const QString &key, std::function<void(Outcome, QByteArray)> done) override;
    void write(const QString &key, const QByteArray &data,
               std::function<void(Outcome)> done) override;
    void remove(const QString &key, std::function<void(Outcome)> done) override;
};

} // namespace nookling::net
