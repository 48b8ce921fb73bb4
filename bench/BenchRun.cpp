#include "BenchRun.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "NullView.h"
#include "control/BackupDlg.h"

namespace fs = std::filesystem;

namespace {
long PeakRssKib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
}  // namespace

ScratchProfile::ScratchProfile()
{
    std::string pattern = (fs::temp_directory_path() / "marovinde-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a scratch folder");
    m_strFolder = pattern;
}

ScratchProfile::~ScratchProfile()
{
    std::error_code ignored;
    fs::remove_all(m_strFolder, ignored);
}

std::string ScratchProfile::ProfilePath() const { return m_strFolder + "/Marovinde.INI"; }

void FillControls(DialogView& view, const BenchJob& job)
{
    view.SetText(ids::kServer, job.server.address);
    view.SetText(ids::kUser, job.server.user);
    view.SetText(ids::kPassword, job.server.password);
    view.SetCheck(ids::kPassive, 1);
    view.SetListIndex(ids::kKanji, 0);
    view.SetCheck(ids::Check(0), 1);
    view.SetText(ids::Local(0), job.local);
    view.SetText(ids::Remote(0), job.remote);
}

bool ReportRun(const char* viewName, const BenchJob& job, double wallMs, const CBackupDlg& dialog, int boxes)
{
    std::printf("marovinde view=%s phase=%s wall_ms=%.1f in_transfers_ms=%d peak_rss_kib=%ld moved_bytes=%lld "
                "examined_bytes=%lld boxes=%d\n",
                viewName, job.phase.c_str(), wallMs, dialog.m_nTransferTicks, PeakRssKib(),
                static_cast<long long>(dialog.m_nTransferredBytes), static_cast<long long>(dialog.m_nCheckedBytes),
                boxes);
    std::fflush(stdout);
    return boxes == 0;
}

bool RunWithNullView(const BenchJob& job)
{
    ScratchProfile profile;
    NullView view;
    CBackupDlg dialog(view, AppEnvironment{"Marovinde", profile.ProfilePath(), nullptr});
    dialog.OnInitDialog();
    FillControls(view, job);

    const auto start = std::chrono::steady_clock::now();
    dialog.OnCommand(job.command == BenchCommand::Backup ? ids::kOk : ids::kRestore);
    const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - start;
    return ReportRun("null", job, wall.count(), dialog, view.BoxCount());
}
