// Measures the engine on real work: one Backup command through CBackupDlg with a window that
// draws nothing, against a real FTP server. bench/compare.sh runs it beside other FTP
// clients on the same work and the same server.
//
//   marovinde_bench generate WORKDIR
//       WORKDIR/tree: about 2,000 files of 1-8 KiB in 45 folders plus ten 5 MiB files;
//       WORKDIR/big/big.bin: one 512 MiB file.
//   marovinde_bench backup LOCAL SERVER USER PASSWORD REMOTE
//       one backup of LOCAL into the server folder REMOTE (created when missing).
//   marovinde_bench all WORKDIR SERVER USER PASSWORD REMOTE_BASE
//       generate (unless WORKDIR/tree exists), then the full backup of the tree into
//       REMOTE_BASE/full, the same backup again (nothing changed), and the big file into
//       REMOTE_BASE/big, in one process.
//
// Each backup prints one line: its phase, its wall time and the part of it spent inside file
// transfers, the process's peak resident set so far (getrusage), the bytes moved and
// examined, and the number of error boxes.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BenchTree.h"
#include "NullView.h"
#include "control/BackupDlg.h"

namespace {

namespace fs = std::filesystem;

struct Server {
    std::string address;
    std::string user;
    std::string password;
};

long PeakRssKib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The profile and its password key go to a throw-away folder, never the user's own.
class ScratchProfile {
public:
    ScratchProfile()
    {
        std::string pattern = (fs::temp_directory_path() / "marovinde-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a scratch folder");
        m_folder = pattern;
    }
    ~ScratchProfile()
    {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }
    std::string ProfilePath() const { return (m_folder / "Marovinde.INI").string(); }

private:
    fs::path m_folder;
};

// One Backup command for pair 1, typed into the controls as a user would. Non-zero when no
// error box came up.
bool Backup(const char* phase, const std::string& local, const Server& server, const std::string& remote)
{
    ScratchProfile profile;
    NullView view;
    CBackupDlg dialog(view, AppEnvironment{"Marovinde", profile.ProfilePath(), nullptr});
    dialog.OnInitDialog();
    view.SetText(ids::kServer, server.address);
    view.SetText(ids::kUser, server.user);
    view.SetText(ids::kPassword, server.password);
    view.SetCheck(ids::kPassive, 1);
    view.SetListIndex(ids::kKanji, 0);
    view.SetCheck(ids::Check(0), 1);
    view.SetText(ids::Local(0), local);
    view.SetText(ids::Remote(0), remote);

    const auto start = std::chrono::steady_clock::now();
    dialog.OnCommand(ids::kOk);
    const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - start;

    std::printf("marovinde %-8s wall_ms=%.1f in_transfers_ms=%d peak_rss_kib=%ld moved_bytes=%lld "
                "examined_bytes=%lld boxes=%d\n",
                phase, wall.count(), dialog.m_nTransferTicks, PeakRssKib(),
                static_cast<long long>(dialog.m_nTransferredBytes), static_cast<long long>(dialog.m_nCheckedBytes),
                view.BoxCount());
    std::fflush(stdout);
    return view.BoxCount() == 0;
}

void Generate(const std::string& work)
{
    fs::create_directories(work);
    GenerateTree(work + "/tree");
    fs::create_directories(work + "/big");
    GenerateFile(work + "/big/big.bin", kBigFileSize, 512);
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: marovinde_bench generate WORKDIR\n"
                 "       marovinde_bench backup LOCAL SERVER USER PASSWORD REMOTE\n"
                 "       marovinde_bench all WORKDIR SERVER USER PASSWORD REMOTE_BASE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    try {
        if (command == "generate" && argc == 3) {
            Generate(argv[2]);
            return 0;
        }
        if (command == "backup" && argc == 7) {
            return Backup("backup", argv[2], Server{argv[3], argv[4], argv[5]}, argv[6]) ? 0 : 1;
        }
        if (command == "all" && argc == 7) {
            const std::string work = argv[2];
            const Server server{argv[3], argv[4], argv[5]};
            const std::string remote = argv[6];
            if (!fs::exists(work + "/tree")) Generate(work);
            bool ok = Backup("full", work + "/tree", server, remote + "/full");
            ok = Backup("nochange", work + "/tree", server, remote + "/full") && ok;
            ok = Backup("big", work + "/big", server, remote + "/big") && ok;
            return ok ? 0 : 1;
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "marovinde_bench: %s\n", failure.what());
        return 1;
    }
    return Usage();
}
