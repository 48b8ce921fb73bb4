/*
 * Builds and recognises names of one layout: a dot, the kept name, the marker, eight token letters
 * and four check letters computed from those eight. NewTemporaryName draws the eight at random,
 * ResumableTemporaryName derives them from the source's identity; both end in NameWithToken, so
 * IsTemporaryName can test either kind by computing the check again. The local variants cut the
 * name to fit and put the folder back in front.
 */
#include "platform/TemporaryName.h"

#include <climits>
#include <cstdint>
#include <random>

#include "platform/TextCodec.h"

namespace {
// These 12 bytes and the 8 + 4 letters of the token are counted in kTemporaryNameDecoration, so
// the lengths must change together.
constexpr std::string_view kMarker = ".~marovinde-";
constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomLength = 8;
constexpr std::size_t kCheckLength = 4;

// Four letters that follow from the random part (FNV-1a over it), so that a name merely
// shaped like ours is not taken for ours.
std::string CheckLetters(std::string_view random)
{
    std::uint32_t hash = 2166136261u;
    for (const char c : random) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    std::string check;
    for (std::size_t i = 0; i < kCheckLength; ++i) {
        // The lowest base-62 digit comes first: a hash of 130 gives 'G' (6), then 'C' (2), then
        // 'A' twice.
        check += kLetters[hash % kLetters.size()];
        hash /= static_cast<std::uint32_t>(kLetters.size());
    }
    return check;
}

bool IsTokenLetter(char c) { return kLetters.find(c) != std::string_view::npos; }

std::string NameWithToken(std::string_view keptName, const std::string& random);
}  // namespace

namespace {
std::string NameWithToken(std::string_view keptName, const std::string& random)
{
    return "." + std::string(keptName) + std::string(kMarker) + random + CheckLetters(random);
}
}  // namespace

std::string NewTemporaryName(std::string_view keptName)
{
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
    std::string random(kRandomLength, ' ');
    for (char& letter : random) letter = kLetters[pick(generator)];
    return NameWithToken(keptName, random);
}

namespace {
std::pair<std::string, std::string> FolderAndName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {std::string(), path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// With a NAME_MAX of 255 this leaves 230 bytes for the name, and the 25 of decoration fill the
// rest.
std::string_view LocalKeptName(const std::string& name) { return CutAtCharacter(name, NAME_MAX - kTemporaryNameDecoration); }
}  // namespace

std::string NewLocalTemporaryPath(const std::string& target)
{
    const auto [folder, name] = FolderAndName(target);
    return folder + NewTemporaryName(LocalKeptName(name));
}

std::string ResumeIdentity(std::string_view sourcePath, std::uint64_t size, std::int64_t time)
{
    // A NUL cannot occur in a path, so the parts stay apart: without it, "a1" with size 23 and
    // "a12" with size 3 would read alike.
    return std::string(sourcePath) + '\0' + std::to_string(size) + '\0' + std::to_string(time);
}

std::string ResumableTemporaryName(std::string_view keptName, std::string_view identity)
{
    // FNV-1a over the identity, written in the token's letters.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : identity) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    // Eight letters can tell 62^8 values apart, about 2.2e14, hence the 64-bit hash: 32 bits would
    // be used up after six letters and leave 'A' for the rest.
    std::string token(kRandomLength, ' ');
    for (char& letter : token) {
        letter = kLetters[hash % kLetters.size()];
        hash /= kLetters.size();
    }
    return NameWithToken(keptName, token);
}

std::string ResumableLocalPath(const std::string& target, std::string_view identity)
{
    const auto [folder, name] = FolderAndName(target);
    return folder + ResumableTemporaryName(LocalKeptName(name), identity);
}

bool IsTemporaryName(std::string_view name)
{
    const std::size_t tokenLength = kRandomLength + kCheckLength;
    if (name.size() < kTemporaryNameDecoration || name.front() != '.') return false;
    // Both parts are measured from the end, as the kept name varies in length and may hold the
    // marker itself. The size check above keeps these subtractions from wrapping.
    const std::string_view token = name.substr(name.size() - tokenLength);
    const std::string_view marker = name.substr(name.size() - tokenLength - kMarker.size(), kMarker.size());
    if (marker != kMarker) return false;
    for (const char c : token)
        if (!IsTokenLetter(c)) return false;
    return token.substr(kRandomLength) == CheckLetters(token.substr(0, kRandomLength));
}
