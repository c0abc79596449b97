// The Windows Credential Manager store against a real Win32 API (Windows, or
// Wine): write, read back, overwrite, delete, missing entries, secrets longer
// than one credential holds, and names beyond ASCII. Every name is under a
// prefix of this run's own, removed at the end.

#include "host/platform/credentials.h"
#include "host/platform/win32/wincredentials.h"
#include "tests/win32/harness.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <wincred.h>

#include <string>
#include <vector>

using nookling::platform::CredentialStatus;
using nookling::platform::win32::createCredentialStore;
using nookling::platform::win32::kPartBytes;

namespace nookling::platform {
inline std::string show(CredentialStatus s) {
    switch (s) {
    case CredentialStatus::Ok:
        return "Ok";
    case CredentialStatus::NotFound:
        return "NotFound";
    case CredentialStatus::Unavailable:
        return "Unavailable";
    case CredentialStatus::Failed:
        return "Failed";
    }
    return "?";
}
} // namespace nookling::platform

namespace {

std::string prefix() {
    return "nookling-test-" + std::to_string(GetCurrentProcessId()) + "/";
}

std::wstring widePrefix() {
    return L"nookling-test-" + std::to_wstring(GetCurrentProcessId()) + L"/";
}

// What the Credential Manager holds under one exact UTF-16 name, if anything.
std::optional<std::size_t> rawSize(const std::wstring &target) {
    PCREDENTIALW cred = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred))
        return std::nullopt;
    const std::size_t size = cred->CredentialBlobSize;
    CredFree(cred);
    return size;
}

// A secret of `size` bytes that differs at every offset, NUL bytes included.
std::string pattern(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
    return s;
}

// Removes every credential of this run, parts included.
void removeAll() {
    DWORD count = 0;
    PCREDENTIALW *creds = nullptr;
    const std::wstring filter = widePrefix() + L"*";
    if (!CredEnumerateW(filter.c_str(), 0, &count, &creds))
        return;
    std::vector<std::wstring> names;
    for (DWORD i = 0; i < count; ++i)
        names.emplace_back(creds[i]->TargetName);
    CredFree(creds);
    for (const auto &n : names)
        CredDeleteW(n.c_str(), CRED_TYPE_GENERIC, 0);
}

std::size_t runCredentials() {
    DWORD count = 0;
    PCREDENTIALW *creds = nullptr;
    const std::wstring filter = widePrefix() + L"*";
    if (!CredEnumerateW(filter.c_str(), 0, &count, &creds))
        return 0;
    CredFree(creds);
    return count;
}

} // namespace

TEST_CASE(credentials_roundTrip) {
    const auto store = createCredentialStore();
    struct Row {
        const char *name;
        std::size_t size;
    };
    const std::size_t head = kPartBytes - 4;
    const Row rows[] = {{"empty", 0},
                        {"short", 40},
                        {"fills the first credential", head},
                        {"one byte into a second", head + 1},
                        {"several parts", head + 3 * kPartBytes + 17},
                        {"a large session", 100000}};
    unsigned seed = 1;
    for (const Row &r : rows) {
        wintest::Row row(r.name);
        const std::string name = prefix() + "round/" + r.name;
        const std::string secret = pattern(r.size, seed++);
        REQUIRE(CHECK_EQ(store->write(name, secret), CredentialStatus::Ok));
        std::string back = "left over";
        CHECK_EQ(store->read(name, back), CredentialStatus::Ok);
        CHECK(back == secret);
        CHECK_EQ(back.size(), secret.size());
        // No credential above the system's limit, however long the secret.
        const std::wstring target =
            widePrefix() + L"round/" +
            std::wstring(r.name, r.name + std::char_traits<char>::length(r.name));
        const std::size_t parts =
            r.size <= head ? 1 : 1 + (r.size - head + kPartBytes - 1) / kPartBytes;
        for (std::size_t i = 0; i < parts; ++i) {
            const auto size = rawSize(i == 0 ? target : target + L"#" + std::to_wstring(i));
            REQUIRE(CHECK(size.has_value()));
            CHECK(*size <= kPartBytes);
        }
        CHECK(!rawSize(target + L"#" + std::to_wstring(parts)).has_value());
    }
    removeAll();
}

TEST_CASE(credentials_overwriteLeavesNothingBehind) {
    const auto store = createCredentialStore();
    const std::string name = prefix() + "overwrite";
    const std::string longer = pattern(4 * kPartBytes, 3), shorter = "refresh=abc";
    REQUIRE(CHECK_EQ(store->write(name, longer), CredentialStatus::Ok));
    const std::size_t partsOfLonger = runCredentials();
    CHECK_EQ(partsOfLonger, std::size_t(5));

    CHECK_EQ(store->write(name, shorter), CredentialStatus::Ok);
    std::string back;
    CHECK_EQ(store->read(name, back), CredentialStatus::Ok);
    CHECK_EQ(back, shorter);
    CHECK_EQ(runCredentials(), std::size_t(1)); // the longer secret's parts are gone

    CHECK_EQ(store->write(name, longer), CredentialStatus::Ok);
    CHECK_EQ(store->read(name, back), CredentialStatus::Ok);
    CHECK(back == longer);
    removeAll();
}

TEST_CASE(credentials_removeAndMissing) {
    const auto store = createCredentialStore();
    const std::string name = prefix() + "remove";
    std::string back = "untouched";
    CHECK_EQ(store->read(prefix() + "never written", back), CredentialStatus::NotFound);
    CHECK_EQ(back, std::string("untouched"));
    CHECK_EQ(store->remove(prefix() + "never written"), CredentialStatus::NotFound);

    REQUIRE(CHECK_EQ(store->write(name, pattern(3 * kPartBytes, 5)), CredentialStatus::Ok));
    CHECK_EQ(store->remove(name), CredentialStatus::Ok);
    CHECK_EQ(store->read(name, back), CredentialStatus::NotFound);
    CHECK_EQ(runCredentials(), std::size_t(0)); // its parts went with it
    CHECK_EQ(store->remove(name), CredentialStatus::NotFound);

    // A later part lost by other hands: the secret reads as damaged, not short.
    REQUIRE(CHECK_EQ(store->write(name, pattern(2 * kPartBytes, 6)), CredentialStatus::Ok));
    CredDeleteW((widePrefix() + L"remove#1").c_str(), CRED_TYPE_GENERIC, 0);
    CHECK_EQ(store->read(name, back), CredentialStatus::Failed);
    removeAll();
}

TEST_CASE(credentials_namesBeyondAscii) {
    const auto store = createCredentialStore();
    struct Row {
        const char *utf8;
        const wchar_t *utf16;
    };
    // A profile path in the name, as the session's key has it.
    const Row rows[] = {
        {"com.nookling.app/"
         "sb-127-auth-token:C:\\Users\\Zo\xC3\xAB\\\xED\x94\x84\xEB\xA1\x9C\xED\x95\x84",
         L"com.nookling.app/sb-127-auth-token:C:\\Users\\Zo\u00EB\\\uD504\uB85C\uD544"},
        {"com.nookling.app/sb-127-auth-token:Zoe", L"com.nookling.app/sb-127-auth-token:Zoe"},
        {"cat \xF0\x9F\x90\x88 key", L"cat \U0001F408 key"},
    };
    unsigned seed = 10;
    for (const Row &r : rows) {
        wintest::Row row(r.utf8);
        REQUIRE(
            CHECK_EQ(store->write(prefix() + r.utf8, pattern(64, seed++)), CredentialStatus::Ok));
        // Stored under the name's UTF-16 form, so other programs find it.
        CHECK(rawSize(widePrefix() + r.utf16).has_value());
    }
    seed = 10;
    for (const Row &r : rows) { // each name reads back its own secret
        wintest::Row row(r.utf8);
        std::string back;
        CHECK_EQ(store->read(prefix() + r.utf8, back), CredentialStatus::Ok);
        CHECK(back == pattern(64, seed++));
    }
    // Not UTF-8: refused rather than stored under a guessed name.
    CHECK_EQ(store->write(prefix() + "bad \xC3(", "x"), CredentialStatus::Failed);
    CHECK_EQ(store->write("", "x"), CredentialStatus::Failed);
    CHECK_EQ(runCredentials(), std::size_t(3));
    removeAll();
}
