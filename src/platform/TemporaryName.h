#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The hidden name a transfer writes its copy to, beside the target, until the copy is
// complete: ".<target name>.~marovinde-<token>". The token is eight random letters or digits
// and four that are computed from them, so a name of ours is told from a user's file by its
// form alone, and a copy left behind by a killed run can be found and removed later.
// Names are bytes: a local UTF-8 name or a server name in its server form.
inline constexpr std::size_t kTemporaryNameDecoration = 1 + 12 + 12;  // ".", ".~marovinde-", token
// The longest name, in bytes, that servers commonly take.
inline constexpr std::size_t kServerNameLimit = 255;

// keptName is the target's name as far as it fits; it only helps a reader tell what the
// copy was for, and may be empty.
std::string NewTemporaryName(std::string_view keptName);
// A new temporary path beside the local file or folder target, in its folder. A name near
// the length limit still gets one: its end is cut off, never inside a UTF-8 sequence.
std::string NewLocalTemporaryPath(const std::string& target);
bool IsTemporaryName(std::string_view name);

// A file of this size or more is sent and fetched resumably: its temporary copy has a name
// that follows from the source's identity (its path, size and time, ResumeIdentity), the
// same at every run while the source stays as it was, so the copy a broken transfer left is
// found by the next run and continued. Such a name is a temporary name like any other.
inline constexpr std::uint64_t kResumableSize = std::uint64_t{8} << 20;
// A copy that no run continued within this long is a leftover like any other.
inline constexpr std::int64_t kResumableForSeconds = 7 * 24 * 3600;
std::string ResumeIdentity(std::string_view sourcePath, std::uint64_t size, std::int64_t time);
// time: a local source's in nanoseconds, a server row's in seconds.
std::string ResumableTemporaryName(std::string_view keptName, std::string_view identity);
// Beside a local file, as NewLocalTemporaryPath.
std::string ResumableLocalPath(const std::string& target, std::string_view identity);
