#pragma once

// URL-scheme registration on freedesktop desktops: a desktop entry that
// handles the scheme, made the default in the user's mimeapps.list.

#include <string>

namespace nookling::platform::xdg {

// The program path as one Exec argument: always quoted, with the characters
// the desktop-entry rules reserve inside quotes escaped, then the string-value
// escaping of backslashes, and '%' doubled so it is not read as a field code.
std::string quoteExecArgument(const std::string &path);

// The whole desktop entry for the program.
std::string desktopEntry(const std::string &productName, const std::string &programPath,
                         const std::string &scheme);

// `existing` mimeapps.list text with `mimeType=desktopId` set in the
// [Default Applications] group. Every other line is kept as it was; the group
// is appended when missing.
std::string setDefaultHandler(const std::string &existing, const std::string &mimeType,
                              const std::string &desktopId);

} // namespace nookling::platform::xdg
