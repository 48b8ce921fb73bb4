#pragma once

#include <optional>
#include <string>
#include <string_view>

// Overwrites a secret's bytes, its whole buffer, before it is emptied, so that the memory
// given back holds nothing of it.
void WipeSecret(std::string& secret);

// The key file that protects the secrets of a profile: beside it, under the profile's name
// with ".key" in place of its extension ("<folder>/Marovinde.key"); a profile already named
// "*.key" gets ".key" added, so the key never lands in the profile's own file.
std::string SecretKeyPathFor(const std::string& profilePath);

// Protects a short secret (the server password) for storing in the profile: an authenticated
// cipher text under a random key of this user, in text form with the prefix "enc1:".
//
// The key file is trusted only when it is a regular file of this user holding exactly one
// key, as the opened file shows; a link to such a file counts (it is followed, and a fresh
// key replaces the file it points at, not the link). One that fails this is never used and is replaced by a fresh key at the
// next Protect. One that is right but open to the group or others is still used to open
// what it protected, so the stored password is not lost, but it may have been read, so the
// next Protect replaces it too and protects with the fresh key.
class SecretStore {
public:
    explicit SecretStore(std::string keyPath);

    // "" for "". nullopt when no trusted key can be had (the key file cannot be made).
    std::optional<std::string> Protect(std::string_view secret) const;
    // The secret a stored value holds. A value without the prefix is the secret itself, as
    // typed into the file by hand. A protected value that does not open (damaged, empty,
    // under another key, no key) is nullopt: its text is no secret, and only the key it
    // was made with can tell what it holds.
    std::optional<std::string> Unprotect(std::string_view stored) const;
    static bool IsProtectedForm(std::string_view stored);
    // Why a protected value did not open, naming the key file: missing, unreadable, not a
    // file, another user's, not the size of a key, or a key that does not open it.
    std::string WhyUnopened() const;

    const std::string& KeyPath() const { return m_strKeyPath; }

private:
    std::string m_strKeyPath;
};
