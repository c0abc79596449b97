#pragma once

// The Windows Credential Manager as a CredentialStore: generic credentials of
// the current user, kept on this machine (not roaming).
//
// One generic credential holds at most 2,560 bytes, less than a session's
// tokens, so a secret is kept in parts: the credential named as asked holds
// the secret's length (4 bytes, little-endian) and its first bytes; the rest
// follows in "<name>#1", "<name>#2", ... of up to kPartBytes each.

#include "host/platform/credentials.h"

#include <cstddef>
#include <memory>

namespace nookling::platform::win32 {

constexpr std::size_t kPartBytes = 2560; // CRED_MAX_CREDENTIAL_BLOB_SIZE

std::unique_ptr<CredentialStore> createCredentialStore();

} // namespace nookling::platform::win32
