#pragma once

// The Win32 platform with its registry root chosen by the caller: everything
// it writes for the current user goes under HKEY_CURRENT_USER\<softwareKey>
// ("Software" in the program; a throw-away key in tests).

#include "host/platform/platform.h"

#include <memory>
#include <string>

namespace nookling::platform::win32 {

std::unique_ptr<Platform> createWin32Platform(std::wstring softwareKey);

} // namespace nookling::platform::win32
