#include <charconv>
#include <optional>
#include <string>

#include "control/BackupDlg.h"
#include "ftp/FtpServerClocks.h"
#include "platform/ProfileFile.h"

namespace {
// A section of its own: the Parts' sections and keys stay as they are.
constexpr char kClockSection[] = "ServerClock";
constexpr char kServerKey[] = "Server";
constexpr char kMdtmOffsetKey[] = "MdtmOffset";
constexpr char kListingOffsetKey[] = "ListOffset";
constexpr char kMlsdUtcKey[] = "MlsdUtc";
constexpr char kClockErrorKey[] = "ClockError";
constexpr char kProbeFileKeptKey[] = "ProbeFileKept";
constexpr char kTimesSetKey[] = "TimesSet";

// Seconds, or nothing for an empty value or one that is no whole number.
std::optional<std::int64_t> Seconds(const std::string& text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string SecondsText(const std::optional<std::int64_t>& seconds)
{
    return seconds ? std::to_string(*seconds) : std::string();
}
}  // namespace

std::optional<ServerClocks> CBackupDlg::KnownServerClocks() const
{
    const ProfileFile profile(ProfilePath());
    const std::string server = profile.GetString(kClockSection, kServerKey, "");
    if (server.empty() || server != m_strServer) return std::nullopt;
    ServerClocks clocks;
    clocks.mdtmOffset = Seconds(profile.GetString(kClockSection, kMdtmOffsetKey, ""));
    clocks.listingOffset = Seconds(profile.GetString(kClockSection, kListingOffsetKey, ""));
    clocks.mlsdNotUtc = profile.GetInt(kClockSection, kMlsdUtcKey, 1) == 0;
    clocks.clockError = Seconds(profile.GetString(kClockSection, kClockErrorKey, "")).value_or(0);
    clocks.probeFileKept = profile.GetInt(kClockSection, kProbeFileKeptKey, 0) != 0;
    clocks.timesSet = profile.GetInt(kClockSection, kTimesSetKey, 0) != 0;
    return clocks;
}

void CBackupDlg::RememberServerClocks(const ServerClocks& clocks)
{
    // Unchanged values leave the file untouched: most runs learn what the last one did.
    if (KnownServerClocks() == clocks) return;
    ProfileFile profile(ProfilePath());
    profile.WriteString(kClockSection, kServerKey, m_strServer);
    profile.WriteString(kClockSection, kMdtmOffsetKey, SecondsText(clocks.mdtmOffset));
    profile.WriteString(kClockSection, kListingOffsetKey, SecondsText(clocks.listingOffset));
    profile.WriteInt(kClockSection, kMlsdUtcKey, clocks.mlsdNotUtc ? 0 : 1);
    profile.WriteString(kClockSection, kClockErrorKey, std::to_string(clocks.clockError));
    // Written only where it matters: a profile that never held it keeps its form.
    if (clocks.probeFileKept || profile.GetInt(kClockSection, kProbeFileKeptKey, 0) != 0)
        profile.WriteInt(kClockSection, kProbeFileKeptKey, clocks.probeFileKept ? 1 : 0);
    profile.WriteInt(kClockSection, kTimesSetKey, clocks.timesSet ? 1 : 0);
    profile.Save();
}
