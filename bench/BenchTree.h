#pragma once

#include <cstdint>
#include <string>

// The benchmark's work: a tree of about 2,000 small files (1 to 8 KiB) in 45 folders plus
// ten 5 MiB files, and one big file. Contents are pseudo-random, so nothing on the way can
// gain from compressing them, and the same on every run. Every file is dated a day back,
// so each tool's second run finds the server's copies newer and changes nothing.
inline constexpr int kSmallFiles = 2000;
inline constexpr int kTopFolders = 5;
inline constexpr int kSubFoldersEach = 8;  // 5 + 5 * 8 = 45 folders below the root
inline constexpr int kMediumFiles = 10;
inline constexpr std::uint64_t kMediumFileSize = 5 * 1024 * 1024;
inline constexpr std::uint64_t kBigFileSize = 512ull * 1024 * 1024;

// Makes the tree in folder (which must not exist yet), with smallFiles small files.
void GenerateTree(const std::string& folder, int smallFiles = kSmallFiles);
// Makes folder (which must not exist yet) holding count files of 100 to 1,000 bytes and
// nothing else: the scale of one server folder's table and of one local listing.
void GenerateFlatFolder(const std::string& folder, int count);
// Makes one file of size bytes at path.
void GenerateFile(const std::string& path, std::uint64_t size, std::uint64_t seed);
