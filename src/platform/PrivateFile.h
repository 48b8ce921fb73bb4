#pragma once

#include <string>
#include <string_view>

// How WritePrivateFile puts the finished file in place.
enum class Placement {
    Replace,       // over whatever stands at the path
    KeepExisting,  // only where nothing stands yet; false when something does
};

// Writes content to a temporary file in path's folder (mode 0600, synced to disk) and then
// puts it at path, so a reader sees the old file or the whole new one, never a part. The
// folder and its missing parents are made with mode 0700. False when anything fails; the
// temporary file is then removed and whatever stood at path is untouched.
// A path that is a symbolic link is written through it: the file at the end of the links is
// replaced, from a temporary file in its own folder, and the links stay. That file must be a
// regular file of this user, or missing in a folder that exists. On failure errno says why.
bool WritePrivateFile(const std::string& path, std::string_view content, Placement placement = Placement::Replace);

// Makes folder and its missing parents, each new one with mode 0700; true when it stands.
bool MakePrivateFolders(const std::string& folder);

// Writes all of data to fd, again after an interrupted or partial write; false (errno set)
// when a write fails.
bool WriteAll(int fd, std::string_view data);
