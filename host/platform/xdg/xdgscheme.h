#pragma once

// URL-scheme registration on freedesktop desktops: a desktop entry that
// handles the scheme, made the default in the user's mimeapps.list; and the
// autostart entry that starts the program at log-in.

#include <string>

namespace nookling::platform::xdg {

// The program path as one Exec argument: always quoted, with the characters
// the desktop-entry rules reserve inside quotes escaped, then the string-value
// escaping of backslashes, and '%' doubled so it is not read as a field code.
std::string quoteExecArgument(const std::string &path);

// The whole desktop entry for the program.
std::string desktopEntry(const std::string &productName, const std::string &programPath,
                         const std::string &scheme);

// The XDG autostart entry that starts the program at log-in (no arguments).
std::string autostartEntry(const std::string &productName, const std::string &programPath);

// Whether an autostart file's text starts anything: the autostart rules skip
// an entry whose [Desktop Entry] group says Hidden=true, and GNOME one that
// says X-GNOME-Autostart-enabled=false.
bool autostartEnabled(const std::string &entryText);

// The program an entry's Exec line starts: its first argument with the
// string-value escapes and the quoting undone ("nookling", "/opt/my apps/n").
// Empty when the [Desktop Entry] group has no Exec.
std::string execProgram(const std::string &entryText);

// `existing` mimeapps.list text with `mimeType=desktopId` set in the
// [Default Applications] group. Every other line is kept as it was; the group
// is appended when missing.
std::string setDefaultHandler(const std::string &existing, const std::string &mimeType,
                              const std::string &desktopId);

} // namespace nookling::platform::xdg
