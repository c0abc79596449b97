/*
 * Registers test functions before main and runs them one after another, printing a line per
 * result. TEST_CASE adds a function to the list in cases(), and runAll() calls them and sorts the
 * outcomes into passed, skipped and failed. Checks report through one shared State, so a case
 * fails when the failure count has grown while it ran. Skip and Abort are exceptions that leave a
 * case early and are caught in runAll(). State has no locking, so checks belong on the thread that
 * called runAll().
 */
#pragma once

// A small test harness for the Win32 tests, which build with the cross
// compiler alone (no Qt): named cases, checks that report and go on, checks
// that end the case, table rows named in failures, and visible skips.

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wintest {

struct Skip {
    std::string why;
};
// Carries nothing, because REQUIRE has already reported and counted the failure before throwing
// it.
struct Abort {};

struct Case {
    // Only the pointer is kept, so the text must live as long as the list; TEST_CASE passes a
    // string literal.
    const char *name;
    std::function<void()> body;
};

inline std::vector<Case> &cases() {
    // A static inside the function is built on first use. Registrations from several source files
    // run in no fixed order before main, so a plain global list might not exist yet.
    static std::vector<Case> all;
    return all;
}

struct State {
    std::string row; // the table row being checked, named in failures
    // Counts over the whole run and is not reset between cases.
    int failures = 0;
};

inline State &state() {
    static State s;
    return s;
}

struct Register {
    Register(const char *name, std::function<void()> body) {
        cases().push_back({name, std::move(body)});
    }
};

// Names the table row for the checks in its scope.
class Row {
public:
    // Rows nest: the inner name replaces the outer one, which the destructor puts back. This also
    // happens when Abort or Skip unwinds the case.
    explicit Row(std::string name) : m_previous(std::move(state().row)) {
        state().row = std::move(name);
    }
    ~Row() { state().row = std::move(m_previous); }
    Row(const Row &) = delete;
    Row &operator=(const Row &) = delete;

private:
    std::string m_previous;
};

inline std::string show(const std::string &s) {
    return "\"" + s + "\"";
}
inline std::string show(const char *s) {
    // s must not be null, since a std::string is built from it.
    return show(std::string(s));
}
inline std::string show(const std::wstring &s) {
    std::string out; // UTF-16 to UTF-8, enough for messages
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned long c = static_cast<unsigned long>(s[i]) & 0xFFFFu;
        // Joins a surrogate pair and steps over its second unit: D83D DE0A gives 0x10000 + 0xF400
        // + 0x20A = U+1F60A.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size())
            c = 0x10000 + ((c - 0xD800) << 10) + ((static_cast<unsigned long>(s[++i]) & 0x3FF));
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits: U+D55C becomes ED 95 9C.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return show(out);
}
inline std::string show(const wchar_t *s) {
    return show(std::wstring(s));
}
// Preferred over the template below, which would print a bool as 1 or 0.
inline std::string show(bool b) {
    return b ? "true" : "false";
}
template <typename T> std::string show(const T &v) {
    return std::to_string(v);
}
template <typename T> std::string show(const std::optional<T> &v) {
    return v ? show(*v) : "none";
}

// Returns ok unchanged so that REQUIRE can act on it. A failure inside a row prints like "FAIL
// a.cpp:12 [row 3]: n is 1, expected 2".
inline bool report(bool ok, const std::string &what, const char *file, int line) {
    if (!ok) {
        ++state().failures;
        std::printf("  FAIL %s:%d%s%s: %s\n", file, line, state().row.empty() ? "" : " [",
                    state().row.empty() ? "" : (state().row + "]").c_str(), what.c_str());
        // Flushed at once so the line is not lost if the process dies in a later step.
        std::fflush(stdout);
    }
    return ok;
}

template <typename A, typename B>
bool equal(const A &actual, const B &expected, const char *text, const char *file, int line) {
    const bool ok = actual == expected;
    // The message is built even when the values match, so both types need a show() overload in any
    // case.
    return report(ok, std::string(text) + " is " + show(actual) + ", expected " + show(expected),
                  file, line);
}

inline void note(const std::string &text) {
    std::printf("  note: %s\n", text.c_str());
    std::fflush(stdout);
}

// Runs every case (or those whose name contains `filter`); 0 when none failed.
inline int runAll(std::string_view filter = {}) {
    int passed = 0, skipped = 0, failed = 0;
    for (const Case &c : cases()) {
        if (!filter.empty() && std::string_view(c.name).find(filter) == std::string_view::npos)
            continue;
        std::printf("RUN  %s\n", c.name);
        std::fflush(stdout);
        const int before = state().failures;
        std::string skip;
        bool skippedCase = false;
        try {
            c.body();
        } catch (const Skip &s) {
            skippedCase = true;
            skip = s.why;
        } catch (const Abort &) {
        } catch (const std::exception &e) {
            // An exception has no source line, so the case name and 0 take their place.
            report(false, std::string("exception: ") + e.what(), c.name, 0);
        }
        state().row.clear();
        // Failures are looked at before the skip, so a case that failed a check and then skipped
        // counts as failed.
        if (state().failures != before) {
            ++failed;
            std::printf("FAIL %s\n", c.name);
        } else if (skippedCase) {
            ++skipped;
            std::printf("SKIP %s: %s\n", c.name, skip.c_str());
        } else {
            ++passed;
            std::printf("PASS %s\n", c.name);
        }
        std::fflush(stdout);
    }
    std::printf("%d passed, %d skipped, %d failed\n", passed, skipped, failed);
    std::fflush(stdout);
    // A run with no matching case returns 1, so a mistyped filter does not look like success. A
    // run in which everything was skipped returns 0.
    return failed == 0 && passed + skipped > 0 ? 0 : 1;
}

} // namespace wintest

#define WINTEST_CAT2(a, b) a##b
// The extra step lets macro arguments expand before ## joins them.
#define WINTEST_CAT(a, b) WINTEST_CAT2(a, b)
// Declares the function first so the static Register can refer to it; the last line is the head of
// the body that the user writes after the macro.
#define TEST_CASE(name)                                                                            \
    static void name();                                                                            \
    static const wintest::Register WINTEST_CAT(wintestRegister_, name)(#name, name);               \
    static void name()

#define CHECK(cond) wintest::report(static_cast<bool>(cond), #cond, __FILE__, __LINE__)
#define CHECK_EQ(actual, expected) wintest::equal((actual), (expected), #actual, __FILE__, __LINE__)
// The do/while wrapper makes it a single statement, so it works in an if/else without braces.
#define REQUIRE(cond)                                                                              \
    do {                                                                                           \
        if (!CHECK(cond))                                                                          \
            throw wintest::Abort{};                                                                \
    } while (false)
#define SKIP(why)                                                                                  \
    throw wintest::Skip {                                                                          \
        why                                                                                        \
    }
