#include "platform/SecretStore.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "platform/PrivateFile.h"

namespace {
constexpr std::string_view kPrefix = "enc1:";

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// Wipes the key from memory when it goes out of scope.
struct KeyHolder {
    Key bytes{};
    ~KeyHolder() { sodium_memzero(bytes.data(), bytes.size()); }
};

enum class KeyState {
    Missing,  // nothing stands at the path
    Unusable, // something stands there that is not a key of this user
    Exposed,  // a key, but readable or writable by the group or others
    Trusted,
};

bool SodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// why, when given, says what is wrong with a key that is not there or not usable.
KeyState ReadKey(const std::string& path, Key& key, std::string* why = nullptr)
{
    const auto unusable = [why](KeyState state, const char* text) {
        if (why != nullptr) *why = text;
        return state;
    };
    // A link is followed; what counts is the file that was opened.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? unusable(KeyState::Missing, "がありません") : unusable(KeyState::Unusable, "を読めません");
    struct stat info {};
    KeyState state = KeyState::Unusable;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        unusable(state, "はファイルではありません");
    } else if (info.st_uid != geteuid()) {
        unusable(state, "はほかのユーザーのものです");
    } else if (info.st_size != static_cast<off_t>(key.size())) {
        unusable(state, "の大きさが鍵のものではありません");
    } else if (read(fd, key.data(), key.size()) != static_cast<ssize_t>(key.size())) {
        unusable(state, "を読めません");
    } else {
        state = (info.st_mode & 077) != 0 ? KeyState::Exposed : KeyState::Trusted;
    }
    close(fd);
    return state;
}

// A fresh key at path. Where no key stood, one made meanwhile by another instance of the
// program is taken instead of being replaced, so both protect with the same key.
bool MakeKey(const std::string& path, KeyState found, Key& key)
{
    crypto_secretbox_keygen(key.data());
    const std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
    if (found != KeyState::Missing) return WritePrivateFile(path, bytes, Placement::Replace);
    if (WritePrivateFile(path, bytes, Placement::KeepExisting)) return true;
    return ReadKey(path, key) == KeyState::Trusted;
}
}  // namespace

void WipeSecret(std::string& secret)
{
    sodium_memzero(secret.data(), secret.capacity());
    secret.clear();
}

std::string SecretKeyPathFor(const std::string& profilePath)
{
    const std::size_t slash = profilePath.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = profilePath.rfind('.');
    const std::size_t stemEnd = (dot == std::string::npos || dot <= nameStart) ? profilePath.size() : dot;
    std::string keyPath = profilePath.substr(0, stemEnd) + ".key";
    // A profile that is itself named "*.key" must not take its own file for the key.
    if (keyPath == profilePath) keyPath += ".key";
    return keyPath;
}

SecretStore::SecretStore(std::string keyPath) : m_strKeyPath(std::move(keyPath)) {}

std::optional<std::string> SecretStore::Protect(std::string_view secret) const
{
    if (secret.empty()) return std::string();
    if (!SodiumReady()) return std::nullopt;
    KeyHolder key;
    const KeyState state = ReadKey(m_strKeyPath, key.bytes);
    if (state != KeyState::Trusted && !MakeKey(m_strKeyPath, state, key.bytes)) return std::nullopt;

    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + secret.size());
    unsigned char* nonce = box.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(secret.data()),
                          secret.size(), nonce, key.bytes.data());

    std::string text(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return std::string(kPrefix) + text;
}

bool SecretStore::IsProtectedForm(std::string_view stored) { return stored.starts_with(kPrefix); }

std::optional<std::string> SecretStore::Unprotect(std::string_view stored) const
{
    if (!IsProtectedForm(stored)) return std::string(stored);
    const std::string_view text = stored.substr(kPrefix.size());
    // Nothing to decode: an empty buffer would hand the decoder no place at all.
    if (text.empty() || !SodiumReady()) return std::nullopt;

    std::vector<unsigned char> box(text.size());
    std::size_t boxSize = 0;
    const char* end = nullptr;
    if (sodium_base642bin(box.data(), box.size(), text.data(), text.size(), nullptr, &boxSize, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() || boxSize < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return std::nullopt;

    KeyHolder key;
    const KeyState state = ReadKey(m_strKeyPath, key.bytes);
    if (state != KeyState::Trusted && state != KeyState::Exposed) return std::nullopt;

    const unsigned char* nonce = box.data();
    const unsigned char* cipher = nonce + crypto_secretbox_NONCEBYTES;
    const std::size_t cipherSize = boxSize - crypto_secretbox_NONCEBYTES;
    std::string secret(cipherSize - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(secret.data()), cipher, cipherSize, nonce, key.bytes.data()) != 0) return std::nullopt;
    return secret;
}

std::string SecretStore::WhyUnopened() const
{
    KeyHolder key;
    std::string why;
    const KeyState state = ReadKey(m_strKeyPath, key.bytes, &why);
    if (state == KeyState::Trusted || state == KeyState::Exposed) why = "では開けません (ほかの鍵で保存されたか、値が壊れています)";
    return "鍵ファイル " + m_strKeyPath + " " + why;
}
