#include "platform/LocalFileFind.h"

// Placeholder until this subsystem is written.
bool LocalFileFind::FindFile(const std::string&) { return false; }
bool LocalFileFind::FindNextFile() { return false; }
void LocalFileFind::Close() {}
bool LocalFileFind::IsDots() const { return false; }
bool LocalFileFind::IsHidden() const { return false; }
bool LocalFileFind::IsDirectory() const { return false; }
bool LocalFileFind::IsLinkToDirectory() const { return false; }
bool LocalFileFind::IsLinkToFile() const { return false; }
bool LocalFileFind::IsDanglingLink() const { return false; }
std::string LocalFileFind::GetFileName() const { return {}; }
std::string LocalFileFind::GetFilePath() const { return {}; }
std::uint64_t LocalFileFind::GetLength() const { return 0; }
std::int64_t LocalFileFind::GetLastWriteTime() const { return 0; }
const LocalFileFind::Entry& LocalFileFind::Current() const { return m_entries.at(0); }
std::string JoinLocalPath(const std::string& folder, const std::string& name) { return folder + "/" + name; }
