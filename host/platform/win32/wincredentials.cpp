// The Windows Credential Manager behind CredentialStore. Plain C++ on the
// Win32 API.

#include "host/platform/win32/wincredentials.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <wincred.h>

#include <cstdint>
#include <limits>
#include <string>

namespace nookling::platform::win32 {

namespace {

constexpr std::size_t kLengthBytes = 4;
// Room for secret bytes in the head credential: 2,560 - 4 = 2,556.
constexpr std::size_t kHeadBytes = kPartBytes - kLengthBytes;

// Converts strictly: invalid UTF-8 gives an empty string, just as empty input does, so callers
// reject both with one empty() check.
std::wstring widen(const std::string &utf8) {
    if (utf8.empty())
        return {};
    // The first call only measures; with the length passed explicitly the count includes no
    // terminator.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                      static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        out.data(), n);
    return out;
}

CredentialStatus statusOf(DWORD error) {
    switch (error) {
    case ERROR_NOT_FOUND:
        return CredentialStatus::NotFound;
    case ERROR_NO_SUCH_LOGON_SESSION: // no user profile to keep credentials in
        return CredentialStatus::Unavailable;
    default:
        return CredentialStatus::Failed;
    }
}

std::wstring partName(const std::wstring &name, std::size_t index) {
    return index == 0 ? name : name + L"#" + std::to_wstring(index);
}

// How many credentials a secret of `length` bytes takes.
std::size_t partsFor(std::size_t length) {
    // Rounds the bytes beyond the head up to whole parts: 2,556 bytes take 1 credential, 2,557
    // take 1 + 2,560 / 2,560 = 2, and 5,117 take 3. The result is at least 1, which write() relies
    // on when its loop starts at parts - 1.
    return length <= kHeadBytes ? 1 : 1 + (length - kHeadBytes + kPartBytes - 1) / kPartBytes;
}

CredentialStatus readPart(const std::wstring &target, std::string &blob) {
    PCREDENTIALW cred = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred))
        return statusOf(GetLastError());
    blob.assign(reinterpret_cast<const char *>(cred->CredentialBlob), cred->CredentialBlobSize);
    // The plaintext is wiped before CredFree gives the buffer back.
    SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
    CredFree(cred);
    return CredentialStatus::Ok;
}

CredentialStatus writePart(const std::wstring &target, const char *data, std::size_t size) {
    // TargetName is a non-const pointer, so it gets a mutable copy that must live until CredWriteW
    // returns.
    std::wstring name = target;
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = name.data();
    cred.CredentialBlobSize = static_cast<DWORD>(size);
    cred.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char *>(data));
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    return CredWriteW(&cred, 0) ? CredentialStatus::Ok : statusOf(GetLastError());
}

CredentialStatus removePart(const std::wstring &target) {
    return CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0) ? CredentialStatus::Ok
                                                             : statusOf(GetLastError());
}

// The caller must have checked that head holds at least kLengthBytes. Going through unsigned char
// keeps a byte of 0x80 or more from sign-extending into the higher bits. Bytes 00 0A 00 00 give 10
// << 8 = 2,560.
std::uint32_t lengthOf(const std::string &head) {
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < kLengthBytes; ++i)
        length |= std::uint32_t(static_cast<unsigned char>(head[i])) << (8 * i);
    return length;
}

class WinCredentialStore final : public CredentialStore {
public:
    // Gathers the parts in a local string and hands it over only after the size check, so secret
    // is unchanged on failure. NotFound is returned only when the head itself is missing.
    CredentialStatus read(const std::string &name, std::string &secret) override {
        const std::wstring target = widen(name);
        if (target.empty())
            return CredentialStatus::Failed;
        std::string head;
        if (const auto status = readPart(target, head); status != CredentialStatus::Ok)
            return status;
        if (head.size() < kLengthBytes)
            return CredentialStatus::Failed;
        const std::uint32_t length = lengthOf(head);
        std::string out = head.substr(kLengthBytes);
        const std::size_t parts = partsFor(length);
        for (std::size_t i = 1; i < parts; ++i) {
            std::string part;
            const auto status = readPart(partName(target, i), part);
            if (status != CredentialStatus::Ok) // a part gone: the secret is damaged
                return status == CredentialStatus::NotFound ? CredentialStatus::Failed : status;
            out += part;
        }
        if (out.size() != length)
            return CredentialStatus::Failed;
        secret = std::move(out);
        return CredentialStatus::Ok;
    }

    CredentialStatus write(const std::string &name, const std::string &secret) override {
        const std::wstring target = widen(name);
        if (target.empty() || secret.size() > std::numeric_limits<std::uint32_t>::max())
            return CredentialStatus::Failed;
        // Counted before anything is written: the number comes from the old head, which is about
        // to be replaced.
        const std::size_t before = storedParts(target);
        const std::size_t parts = partsFor(secret.size());
        // The later parts first, the head last: until the head is written a
        // reader still finds the old head's length.
        for (std::size_t i = parts - 1; i >= 1; --i) {
            // For a 6,000-byte secret (3 parts), part 2 starts at 2,556 + 2,560 = 5,116 and holds
            // the last 884 bytes; part 1 starts at 2,556 and is full.
            const std::size_t offset = kHeadBytes + (i - 1) * kPartBytes;
            const std::size_t size = std::min(kPartBytes, secret.size() - offset);
            if (const auto status = writePart(partName(target, i), secret.data() + offset, size);
                status != CredentialStatus::Ok)
                return status;
        }
        std::string head(kLengthBytes, '\0');
        for (std::size_t i = 0; i < kLengthBytes; ++i)
            head[i] = static_cast<char>((secret.size() >> (8 * i)) & 0xFF);
        // An empty secret leaves just the four zero length bytes, which read() turns back into an
        // empty secret with Ok.
        head.append(secret, 0, std::min(kHeadBytes, secret.size()));
        const auto status = writePart(target, head.data(), head.size());
        SecureZeroMemory(head.data(), head.size());
        if (status != CredentialStatus::Ok)
            return status;
        // Without a readable old head, before is 0 and nothing is removed. Failures are ignored,
        // since read() stops at the count the new head gives.
        for (std::size_t i = parts; i < before; ++i) // what a longer old secret left behind
            removePart(partName(target, i));
        return CredentialStatus::Ok;
    }

    CredentialStatus remove(const std::string &name) override {
        const std::wstring target = widen(name);
        if (target.empty())
            return CredentialStatus::Failed;
        const std::size_t parts = storedParts(target);
        // The head goes first, after the count was taken from it: if this fails the later parts
        // are untouched, and once it is gone read() reports NotFound whatever happens to the rest.
        if (const auto status = removePart(target); status != CredentialStatus::Ok)
            return status;
        for (std::size_t i = 1; i < parts; ++i)
            removePart(partName(target, i));
        return CredentialStatus::Ok;
    }

private:
    // Yields 0 for a head that is missing, unreadable or too short; remove() then still tries the
    // head and returns that call's status.
    static std::size_t storedParts(const std::wstring &target) {
        std::string head;
        if (readPart(target, head) != CredentialStatus::Ok || head.size() < kLengthBytes)
            return 0;
        const std::size_t parts = partsFor(lengthOf(head));
        SecureZeroMemory(head.data(), head.size());
        return parts;
    }
};

} // namespace

std::unique_ptr<CredentialStore> createCredentialStore() {
    return std::make_unique<WinCredentialStore>();
}

} // namespace nookling::platform::win32
