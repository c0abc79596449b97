/*
 * Builds, reads and edits key-and-group text held in strings, without touching the file system.
 * Two builders write whole entries and share the quoting of the program path; execProgram undoes
 * that quoting layer by layer in reverse order. The readers and the default-handler editor share
 * the small helpers for splitting lines, trimming and spotting group headers, and they honour a
 * key only while inside the group they look for. No state is kept between calls.
 */
#include "host/platform/xdg/xdgscheme.h"

#include <sstream>
#include <vector>

namespace nookling::platform::xdg {

std::string quoteExecArgument(const std::string &path) {
    // Quoting rule: inside double quotes, ", `, $ and \ take a backslash.
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    // The string-value escape rule applies on top: every backslash doubles.
    // A literal '%' must be written "%%" so it is not a field code.
    std::string out;
    // This pass must run second, so that the backslashes added above are doubled too: a path a$b
    // becomes "a\$b" in the first pass and "a\\$b" here.
    for (char c : quoted) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '%')
            out += "%%";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string desktopEntry(const std::string &productName, const std::string &programPath,
                         const std::string &scheme) {
    std::ostringstream s;
    // The %u stands outside the quoted path so that it stays a field code, which the launcher
    // replaces with the URL being opened.
    s << "[Desktop Entry]\n"
      << "Type=Application\n"
      << "Version=1.0\n"
      << "Name=" << productName << "\n"
      << "Comment=Desktop companion\n"
      << "Exec=" << quoteExecArgument(programPath) << " %u\n"
      << "Terminal=false\n"
      << "StartupNotify=false\n"
      << "Categories=Utility;\n"
      << "MimeType=x-scheme-handler/" << scheme << ";\n";
    return s.str();
}

std::string autostartEntry(const std::string &productName, const std::string &programPath) {
    std::ostringstream s;
    s << "[Desktop Entry]\n"
      << "Type=Application\n"
      << "Version=1.0\n"
      << "Name=" << productName << "\n"
      << "Comment=Desktop companion\n"
      << "Exec=" << quoteExecArgument(programPath) << "\n"
      << "Terminal=false\n"
      << "StartupNotify=false\n"
      << "X-GNOME-Autostart-enabled=true\n";
    return s.str();
}

namespace {

std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        // getline cuts only at '\n', and trim leaves '\r' alone, so a CRLF file would otherwise
        // fail the exact comparisons of headers and values.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string trim(const std::string &s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t");
    // The length counts both end positions: for "  a b " b is 2 and e is 4, giving three
    // characters, "a b".
    return s.substr(b, e - b + 1);
}

bool isGroupHeader(const std::string &line) {
    const std::string t = trim(line);
    // The size test comes first because front() and back() must not be called on an empty string.
    return t.size() >= 2 && t.front() == '[' && t.back() == ']';
}

} // namespace

bool autostartEnabled(const std::string &entryText) {
    bool inEntryGroup = false;
    bool sawGroup = false;
    for (const std::string &line : splitLines(entryText)) {
        const std::string t = trim(line);
        if (t.empty() || t.front() == '#')
            continue;
        if (isGroupHeader(t)) {
            // Any other header switches the flag off again, so keys in later groups are ignored.
            inEntryGroup = t == "[Desktop Entry]";
            sawGroup = sawGroup || inEntryGroup;
            continue;
        }
        if (!inEntryGroup)
            continue;
        const auto eq = t.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = trim(t.substr(0, eq));
        const std::string value = trim(t.substr(eq + 1));
        // One disabling key settles the answer, whatever the other lines say or their order.
        if ((key == "Hidden" && value == "true") ||
            (key == "X-GNOME-Autostart-enabled" && value == "false"))
            return false;
    }
    // Text without the group, including empty text, counts as not enabled.
    return sawGroup;
}

namespace {

// The value of `key` in the [Desktop Entry] group, string escapes undone.
std::string entryValue(const std::string &entryText, const std::string &key) {
    bool inEntryGroup = false;
    for (const std::string &line : splitLines(entryText)) {
        const std::string t = trim(line);
        if (isGroupHeader(t)) {
            inEntryGroup = t == "[Desktop Entry]";
            continue;
        }
        const auto eq = t.find('=');
        if (!inEntryGroup || t.empty() || t.front() == '#' || eq == std::string::npos ||
            trim(t.substr(0, eq)) != key)
            continue;
        const std::string raw = trim(t.substr(eq + 1));
        std::string value;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // A lone backslash at the very end has nothing to escape and is kept as it is.
            if (raw[i] != '\\' || i + 1 == raw.size()) {
                value += raw[i];
                continue;
            }
            const char c = raw[++i];
            // A character without a special meaning stands for itself, which is also how a doubled
            // backslash becomes a single one.
            value += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        }
        // The first match wins; later duplicates of the key are not looked at.
        return value;
    }
    return {};
}

} // namespace

std::string execProgram(const std::string &entryText) {
    const std::string exec = entryValue(entryText, "Exec");
    std::string program;
    if (!exec.empty() && exec.front() == '"') {
        // Inside quotes a backslash takes the next character as it is.
        for (std::size_t i = 1; i < exec.size() && exec[i] != '"'; ++i) {
            if (exec[i] == '\\' && i + 1 < exec.size())
                ++i;
            program += exec[i];
        }
    } else {
        // Without a space find() gives npos, and substr then takes the whole value.
        program = exec.substr(0, exec.find(' '));
    }
    // "%%" is a literal '%' (any other field code cannot start a program).
    std::string out;
    // Pairs are consumed from the left, so "%%%%" gives "%%"; a single '%' is copied unchanged.
    for (std::size_t i = 0; i < program.size(); ++i) {
        out += program[i];
        if (program[i] == '%' && i + 1 < program.size() && program[i + 1] == '%')
            ++i;
    }
    return out;
}

std::string setDefaultHandler(const std::string &existing, const std::string &mimeType,
                              const std::string &desktopId) {
    const std::string group = "[Default Applications]";
    const std::string entry = mimeType + "=" + desktopId;
    std::vector<std::string> lines = splitLines(existing);

    // The line count serves as the "not found" mark, since no valid index can equal it.
    std::size_t groupStart = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (trim(lines[i]) == group) {
            groupStart = i;
            break;
        }
    }
    if (groupStart == lines.size()) {
        // A blank line separates the new group from earlier content, unless the text is empty or
        // already ends with one.
        if (!lines.empty() && !trim(lines.back()).empty())
            lines.emplace_back();
        lines.push_back(group);
        lines.push_back(entry);
    } else {
        std::size_t end = groupStart + 1;
        // end is one past the group's last line: the next header, or the end of the text.
        while (end < lines.size() && !isGroupHeader(lines[end]))
            ++end;
        bool replaced = false;
        for (std::size_t i = groupStart + 1; i < end; ++i) {
            const auto eq = lines[i].find('=');
            // Trimming the key lets a line with spaces around '=' match as well; the whole line is
            // then replaced, along with any handlers it listed.
            if (eq != std::string::npos && trim(lines[i].substr(0, eq)) == mimeType) {
                lines[i] = entry;
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            // Insert after the group's last non-blank line.
            std::size_t at = end;
            // With the header at 0, "a=b" at 1, a blank at 2 and the next header at 3, end is 3
            // and at stops at 2, so the blank still separates the groups. The lower bound keeps
            // the entry below its own header.
            while (at > groupStart + 1 && trim(lines[at - 1]).empty())
                --at;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), entry);
        }
    }
    std::string out;
    for (const auto &l : lines)
        out += l + "\n";
    return out;
}

} // namespace nookling::platform::xdg
