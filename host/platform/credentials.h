#pragma once

// The system's per-user store of secrets, in plain C++ (no Qt types), so the
// Windows implementation builds with the cross compiler alone. Names are
// UTF-8; secrets are bytes of any length.

#include <memory>
#include <string>

namespace nookling::platform {

enum class CredentialStatus {
    Ok,
    NotFound,    // no secret under that name
    Unavailable, // the store cannot be used in this session at all
    Failed,      // the store refused this one call
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual CredentialStatus read(const std::string &name, std::string &secret) = 0;
    // Replaces whatever was stored under `name`.
    virtual CredentialStatus write(const std::string &name, const std::string &secret) = 0;
    virtual CredentialStatus remove(const std::string &name) = 0;
};

} // namespace nookling::platform
