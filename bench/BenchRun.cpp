/*
 * Drives a CBackupDlg through one backup or restore without a window and prints a line of figures
 * about it. RunWithNullView and RunAndStop both set up a throw-away profile, a view and the
 * dialog, then call OnInitDialog, FillControls and OnCommand in that order; the command counts as
 * ended when OnCommand returns. The first reports through ReportRun, while the second has its view
 * press Exit from inside the run and prints its own line. Both return true when the view counted
 * no box, which main turns into the exit status.
 */
#include "BenchRun.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "NullView.h"
#include "control/BackupDlg.h"

namespace fs = std::filesystem;

namespace {
long PeakRssKib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // The peak of the whole process so far, which never falls; Linux gives it in KiB.
    return usage.ru_maxrss;
}
}  // namespace

ScratchProfile::ScratchProfile()
{
    std::string pattern = (fs::temp_directory_path() / "marovinde-bench-XXXXXX").string();
    // mkdtemp writes the name it chose over the X's, so pattern must be a writable string and
    // holds the real folder afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a scratch folder");
    m_strFolder = pattern;
    // The comparison's columns for one, two and four connections: the count a user would
    // choose in the options, in the profile the run reads.
    if (const char* connections = std::getenv("MAROVINDE_BENCH_CONNECTIONS")) {
        std::FILE* profile = std::fopen(ProfilePath().c_str(), "w");
        if (profile == nullptr) throw std::runtime_error("cannot write the scratch profile");
        // The value is copied as text: 4 gives the line Connections=4. Without the variable no
        // profile file is written at all.
        std::fprintf(profile, "[Transfer]\nConnections=%s\n", connections);
        std::fclose(profile);
    }
}

ScratchProfile::~ScratchProfile()
{
    std::error_code ignored;
    // The error_code form reports a failed removal instead of throwing, which in a destructor
    // would end the program.
    fs::remove_all(m_strFolder, ignored);
}

std::string ScratchProfile::ProfilePath() const { return m_strFolder + "/Marovinde.INI"; }

std::string ScratchProfile::LogFolder() const { return m_strFolder + "/logs"; }

void FillControls(DialogView& view, const BenchJob& job)
{
    view.SetText(ids::kServer, job.server.address);
    view.SetText(ids::kUser, job.server.user);
    view.SetText(ids::kPassword, job.server.password);
    view.SetCheck(ids::kPassive, 1);
    view.SetListIndex(ids::kKanji, 0);
    // Controls count pairs from 0, so index 0 is pair 1.
    view.SetCheck(ids::Check(0), 1);
    view.SetText(ids::Local(0), job.local);
    view.SetText(ids::Remote(0), job.remote);
}

bool ReportRun(const char* viewName, const BenchJob& job, double wallMs, const CBackupDlg& dialog, int boxes)
{
    std::printf("marovinde view=%s phase=%s wall_ms=%.1f in_transfers_ms=%d peak_rss_kib=%ld moved_bytes=%lld "
                "examined_bytes=%lld boxes=%d connections=%d\n",
                viewName, job.phase.c_str(), wallMs, dialog.m_nTransferTicks, PeakRssKib(),
                static_cast<long long>(dialog.m_nTransferredBytes), static_cast<long long>(dialog.m_nCheckedBytes),
                boxes, dialog.m_options.connections);
    // Output to a pipe or file is buffered; flushing hands the line over as soon as the run ends.
    std::fflush(stdout);
    return boxes == 0;
}

namespace {
// Presses Exit in the first pump after a set time, as a user's click would arrive.
class StoppingView : public NullView {
public:
    StoppingView(CBackupDlg*& dialog, std::chrono::steady_clock::time_point pressAt)
        : m_pDialog(dialog), m_pressAt(pressAt) {}
    void PumpMessages() override
    {
        if (!m_pressed && m_pDialog && std::chrono::steady_clock::now() >= m_pressAt) {
            // Set before OnCommand, so a pump from within that call cannot press a second time.
            m_pressed = std::chrono::steady_clock::now();
            m_pDialog->OnCommand(ids::kCancel);
        }
    }
    std::optional<std::chrono::steady_clock::time_point> PressedAt() const { return m_pressed; }

private:
    // A reference to the caller's pointer: the view must exist before the dialog does, and sees
    // the dialog once RunAndStop fills the pointer in.
    CBackupDlg*& m_pDialog;
    std::chrono::steady_clock::time_point m_pressAt;
    std::optional<std::chrono::steady_clock::time_point> m_pressed;
};
}  // namespace

bool RunAndStop(const BenchJob& job, int afterMs)
{
    ScratchProfile profile;
    CBackupDlg* running = nullptr;
    // Taken before the dialog is made, so afterMs and wall_ms include the set-up here, unlike in
    // RunWithNullView.
    const auto start = std::chrono::steady_clock::now();
    StoppingView view(running, start + std::chrono::milliseconds(afterMs));
    CBackupDlg dialog(view, AppEnvironment{"Marovinde", profile.ProfilePath(), nullptr, false, profile.LogFolder()});
    dialog.OnInitDialog();
    FillControls(view, job);
    running = &dialog;

    dialog.OnCommand(job.command == BenchCommand::Backup ? ids::kOk : ids::kRestore);
    const auto end = std::chrono::steady_clock::now();
    const std::chrono::duration<double, std::milli> wall = end - start;
    // With the press at 5,000 ms and the end at 5,300 this is 300 ms; a run that ended unpressed
    // gives 0 and stopped=no.
    const std::chrono::duration<double, std::milli> stop = end - view.PressedAt().value_or(end);
    std::printf("marovinde view=null phase=%s wall_ms=%.1f stopped=%s stop_to_end_ms=%.1f boxes=%d\n",
                job.phase.c_str(), wall.count(), view.PressedAt() ? "yes" : "no", stop.count(), view.BoxCount());
    std::fflush(stdout);
    return view.BoxCount() == 0;
}

bool RunWithNullView(const BenchJob& job)
{
    // Declared first and so destroyed last: the folder outlives the dialog that was given its
    // paths.
    ScratchProfile profile;
    NullView view;
    CBackupDlg dialog(view, AppEnvironment{"Marovinde", profile.ProfilePath(), nullptr, false, profile.LogFolder()});
    dialog.OnInitDialog();
    FillControls(view, job);
    dialog.m_options.uploadLimitKiB = job.limitKiB;
    dialog.m_options.downloadLimitKiB = job.limitKiB;

    const auto start = std::chrono::steady_clock::now();
    dialog.OnCommand(job.command == BenchCommand::Backup ? ids::kOk : ids::kRestore);
    const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - start;
    return ReportRun("null", job, wall.count(), dialog, view.BoxCount());
}
