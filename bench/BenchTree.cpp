/*
 * Writes the benchmark's files from seeded generators and dates them one day back. GenerateFile
 * makes one file, and the two folder functions call it with sizes and seeds drawn from their own
 * generators. Folders are made parent first, since mkdir adds a single level, and dated last. A
 * folder or file that cannot be created or written ends the work with an exception.
 */
#include "BenchTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <random>
#include <stdexcept>
#include <vector>

namespace {
constexpr std::size_t kBlock = 1024 * 1024;
constexpr time_t kOneDay = 24 * 60 * 60;

void MakeFolder(const std::string& path)
{
    if (mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("cannot create " + path);
}

void DateBack(const std::string& path)
{
    const time_t then = std::time(nullptr) - kOneDay;
    const timespec times[2] = {{then, 0}, {then, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}
}  // namespace

void GenerateFile(const std::string& path, std::uint64_t size, std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    // A small file needs only as many random words as it holds.
    const std::uint64_t blockBytes = std::min<std::uint64_t>(kBlock, size + sizeof(std::uint64_t));
    // The extra 8 bytes make the rounded-down word count still cover size: 1001 gives 1009 / 8 =
    // 126 words, or 1008 bytes. Size 0 still gives one word, so the modulo below never divides by
    // zero.
    std::vector<std::uint64_t> block(blockBytes / sizeof(std::uint64_t));
    for (auto& word : block) word = random();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    std::uint64_t left = size;
    while (left > 0) {
        const std::size_t blockSize = block.size() * sizeof(std::uint64_t);
        const std::size_t count = left < blockSize ? static_cast<std::size_t>(left) : blockSize;
        // A short write counts as a failure too; fd is closed by hand because nothing else owns
        // it.
        if (write(fd, block.data(), count) != static_cast<ssize_t>(count)) {
            close(fd);
            throw std::runtime_error("cannot write " + path);
        }
        left -= count;
        block[left % block.size()] ^= random();  // no two blocks alike
    }
    close(fd);
    // Dated after the last write, which would set the modification time to now.
    DateBack(path);
}

void GenerateTree(const std::string& folder, int smallFiles)
{
    MakeFolder(folder);
    std::vector<std::string> folders;
    for (int top = 0; top < kTopFolders; ++top) {
        const std::string topPath = folder + "/dir" + std::to_string(top);
        MakeFolder(topPath);
        folders.push_back(topPath);
        for (int sub = 0; sub < kSubFoldersEach; ++sub) {
            folders.push_back(topPath + "/sub" + std::to_string(sub));
            MakeFolder(folders.back());
        }
    }
    std::mt19937_64 random(2024);
    std::uniform_int_distribution<std::uint64_t> smallSize(1024, 8192);
    for (int i = 0; i < smallFiles; ++i) {
        // Deals files out in turn: file 0 goes to dir0, file 1 to dir0/sub0, file 9 to dir1 and
        // file 45 to dir0 again.
        const std::string& into = folders[static_cast<std::size_t>(i) % folders.size()];
        GenerateFile(into + "/file" + std::to_string(i) + ".dat", smallSize(random), random());
    }
    for (int i = 0; i < kMediumFiles; ++i)
        GenerateFile(folder + "/medium" + std::to_string(i) + ".bin", kMediumFileSize, random());
    // Adding an entry renews a folder's modification time, so this waits until the files exist.
    // The root is not in folders and is dated separately.
    for (const std::string& path : folders) DateBack(path);
    DateBack(folder);
}

void GenerateFlatFolder(const std::string& folder, int count)
{
    MakeFolder(folder);
    std::mt19937_64 random(100000);
    std::uniform_int_distribution<std::uint64_t> tinySize(100, 1000);
    for (int i = 0; i < count; ++i) GenerateFile(folder + "/f" + std::to_string(i) + ".dat", tinySize(random), random());
    DateBack(folder);
}
