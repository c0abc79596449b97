// The system secret store of Windows builds: the Credential Manager.

#include "net/supabase/credentialsecretstore.h"

#include "core/deployment.h"
#include "host/platform/credentials.h"
#include "host/platform/win32/wincredentials.h"

namespace nookling::net {

SecretStore *createSystemSecretStore(QObject *parent) {
    return new CredentialSecretStore(platform::win32::createCredentialStore(),
                                     QString::fromLatin1(kIdentifier), parent);
}

} // namespace nookling::net
