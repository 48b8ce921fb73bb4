/*
 * Asks the server for a hash of its copy of a file and compares it with one worked out here from
 * the start of the local file. OfferedHash picks the command and the matching digest from the
 * server's feature list, HexIn digs the digest out of the free text of the reply, and LocalHash
 * reads the local side. The local file is read only after the server has answered, so a server
 * that offers or gives no hash costs no disk reading.
 */
#include "transfer/ResumeCheck.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "ftp/FtpConnection.h"
#include "ftp/FtpControlChannel.h"
#include "ftp/FtpFeatures.h"

namespace {
struct HashCommand {
    const char* verb;
    const EVP_MD* (*digest)();
};

// The hash the server would give for the whole file, and how to ask for it.
std::optional<HashCommand> OfferedHash(CFtpConnection& connection)
{
    if (connection.IsSftp()) return std::nullopt;  // SFTP servers hash nothing for us
    const FtpFeatures& features = connection.Channel().Features();
    if (features.Has("HASH")) {
        // "SHA-256*;SHA-1;MD5": the starred one is what HASH answers with.
        const std::string parameters = features.Parameters("HASH");
        const std::size_t star = parameters.find('*');
        // With no ';' before the star, rfind gives npos, and adding 1 wraps it to 0, the start of
        // the list. In "SHA-1;SHA-256*;MD5" the star is at 13 and the ';' before it at 5, so the
        // name is the 7 characters from 6.
        const std::size_t begin = star == std::string::npos ? 0 : parameters.rfind(';', star) + 1;
        const std::string chosen = star == std::string::npos ? std::string() : parameters.substr(begin, star - begin);
        if (chosen == "SHA-256") return HashCommand{"HASH", EVP_sha256};
        if (chosen == "SHA-1") return HashCommand{"HASH", EVP_sha1};
        if (chosen == "MD5") return HashCommand{"HASH", EVP_md5};
    }
    if (features.Has("XSHA256")) return HashCommand{"XSHA256", EVP_sha256};
    if (features.Has("XMD5")) return HashCommand{"XMD5", EVP_md5};
    return std::nullopt;
}

// The longest run of hexadecimal digits in a reply's text after its code, in lower case.
std::string HexIn(std::string_view text)
{
    std::string best;
    std::string run;
    // The first four characters are the reply code and its separator; the code's digits would
    // count as a run too.
    for (const char c : text.substr(std::min<std::size_t>(4, text.size()))) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            run += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            continue;
        }
        if (run.size() > best.size()) best = run;
        run.clear();
    }
    // A digest that ends the text is still in run, as no other character came to close it.
    return run.size() > best.size() ? run : best;
}

std::optional<std::string> LocalHash(int fd, std::uint64_t length, const EVP_MD* digest)
{
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), digest, nullptr) != 1) return std::nullopt;
    std::vector<char> buffer(1 << 20);
    for (std::uint64_t offset = 0; offset < length;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - offset));
        const ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset));
        // Zero means the file ends before length, so no hash of that many bytes exists.
        if (got <= 0) return std::nullopt;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
        offset += static_cast<std::uint64_t>(got);
    }
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), value, &size) != 1) return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex += kHex[value[i] >> 4];
        hex += kHex[value[i] & 15];
    }
    return hex;
}
}  // namespace

bool ServerCopyStartsLike(CFtpConnection& connection, const std::string& serverPath, int fd, std::uint64_t length)
{
    const std::optional<HashCommand> command = OfferedHash(connection);
    if (!command) return true;
    const FtpReply reply = connection.Channel().Command(command->verb, serverPath);
    if (!reply.IsPositive()) return true;
    const std::string server = HexIn(reply.text);
    const std::optional<std::string> local = LocalHash(fd, length, command->digest());
    // A hash that cannot be had locally proves nothing either way: the copy is not trusted.
    return local && server == *local;
}
