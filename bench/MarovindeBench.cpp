// Measures Marovinde on real work against a real FTP server: one Backup or Restore command
// of pair 1, either with a window that draws nothing (the engine alone) or with the real
// window, shown and clicked. bench/compare.sh runs it beside other FTP clients on the same
// work and the same server.
//
//   marovinde_bench generate WORKDIR [SMALL_FILES]
//       WORKDIR/tree: SMALL_FILES (default 2,000) files of 1-8 KiB in 45 folders plus ten
//       5 MiB files;
//       WORKDIR/big/big.bin: one 512 MiB file.
//   marovinde_bench generate-flat FOLDER COUNT
//       one folder of COUNT files of 100-1,000 bytes.
//   marovinde_bench run VIEW COMMAND PHASE LOCAL SERVER USER PASSWORD REMOTE
//       VIEW null or window, COMMAND backup or restore: one command between LOCAL and the
//       server folder REMOTE (a backup creates it when missing).
//
//   marovinde_bench stop COMMAND PHASE LOCAL SERVER USER PASSWORD REMOTE AFTER_MS
//       the same command with the null view, Exit pressed once AFTER_MS have passed; prints
//       how long the stop took to end the run (e.g. against a server that accepts and never
//       answers, or during a download).
//
//   marovinde_bench limited KIB COMMAND PHASE LOCAL SERVER USER PASSWORD REMOTE
//       the same command with the null view under a speed limit of KIB KiB/s both ways
//       (bench/speed_limit.sh: 20 MiB at 2 MiB/s should take 10 s).
//
// marovinde_bench_engine is the same without the window, for the engine's own memory.
//
// Each command prints one line: the view, its phase name, its wall time from the command to
// its end and the part of it spent inside file transfers, the process's peak resident set
// so far (getrusage), the bytes moved and examined, the number of boxes, and the connections the
// pair was set to use.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BenchRun.h"
#include "BenchTree.h"

namespace {
void Generate(const std::string& work, int smallFiles)
{
    std::filesystem::create_directories(work);
    GenerateTree(work + "/tree", smallFiles);
    std::filesystem::create_directories(work + "/big");
    GenerateFile(work + "/big/big.bin", kBigFileSize, 512);
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: marovinde_bench generate WORKDIR [SMALL_FILES]\n"
                 "       marovinde_bench generate-flat FOLDER COUNT\n"
                 "       marovinde_bench run null|window backup|restore PHASE LOCAL SERVER USER PASSWORD REMOTE\n"
                 "       marovinde_bench stop backup|restore PHASE LOCAL SERVER USER PASSWORD REMOTE AFTER_MS\n"
                 "       marovinde_bench limited KIB backup|restore PHASE LOCAL SERVER USER PASSWORD REMOTE\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    try {
        if (command == "generate" && (argc == 3 || argc == 4)) {
            Generate(argv[2], argc == 4 ? std::atoi(argv[3]) : kSmallFiles);
            return 0;
        }
        if (command == "generate-flat" && argc == 4) {
            GenerateFlatFolder(argv[2], std::atoi(argv[3]));
            return 0;
        }
        if (command == "run" && argc == 10) {
            const std::string view = argv[2];
            const std::string operation = argv[3];
            if ((view != "null" && view != "window") || (operation != "backup" && operation != "restore"))
                return Usage();
            const BenchJob job{operation == "backup" ? BenchCommand::Backup : BenchCommand::Restore, argv[4], argv[5],
                               BenchServer{argv[6], argv[7], argv[8]}, argv[9]};
#ifdef MAROVINDE_BENCH_ENGINE_ONLY
            if (view == "window") {
                std::fprintf(stderr, "marovinde_bench_engine measures the engine alone: the window is marovinde_bench's\n");
                return 2;
            }
            const bool ok = RunWithNullView(job);
#else
            const bool ok = view == "null" ? RunWithNullView(job) : RunWithWindow(job, argc, argv);
#endif
            return ok ? 0 : 1;
        }
        if (command == "limited" && argc == 10) {
            const std::string operation = argv[3];
            if (operation != "backup" && operation != "restore") return Usage();
            BenchJob job{operation == "backup" ? BenchCommand::Backup : BenchCommand::Restore, argv[4], argv[5],
                         BenchServer{argv[6], argv[7], argv[8]}, argv[9]};
            job.limitKiB = std::atoi(argv[2]);
            return RunWithNullView(job) ? 0 : 1;
        }
        if (command == "stop" && argc == 10) {
            const std::string operation = argv[2];
            if (operation != "backup" && operation != "restore") return Usage();
            const BenchJob job{operation == "backup" ? BenchCommand::Backup : BenchCommand::Restore, argv[3], argv[4],
                               BenchServer{argv[5], argv[6], argv[7]}, argv[8]};
            return RunAndStop(job, std::atoi(argv[9])) ? 0 : 1;
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "marovinde_bench: %s\n", failure.what());
        return 1;
    }
    return Usage();
}
