#pragma once

#include <QString>

namespace nookling {

// The per-user profile folder (follows the XDG variables on Linux, so tests
// and a second user can run side by side). Created on first use.
QString profileDir();

// Files inside the profile.
QString localStorePath();
QString logFilePath();

} // namespace nookling
