#include <cinttypes>
#include <cstdio>

#include "control/BackupDlg.h"

namespace {
// A progress bar takes range ends up to 2^31 (an unsigned 32-bit range).
constexpr std::int64_t kMaxPairBarRange = std::int64_t{1} << 31;

constexpr std::int64_t kKilo = 1024;
constexpr std::int64_t kMega = 1024 * 1024;
constexpr std::int64_t kGiga = 1024 * 1024 * 1024;

// Raises the shared total to at least floor and returns the total afterwards. The scan
// thread adds to it at the same time, so the raise must not overwrite an addition.
std::int64_t RaiseTotalTo(std::atomic<std::int64_t>& total, std::int64_t floor)
{
    std::int64_t seen = total.load();
    while (seen < floor) {
        if (total.compare_exchange_weak(seen, floor)) return floor;
    }
    return seen;
}

std::string RemainingTimeText(std::int64_t seconds)
{
    char text[64];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%" PRId64 ":%02d:%02d", seconds / 3600,
                      static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    } else if (seconds >= 60) {
        std::snprintf(text, sizeof text, "%" PRId64 ":%02d", seconds / 60, static_cast<int>(seconds % 60));
    } else if (seconds > 0) {
        std::snprintf(text, sizeof text, "%" PRId64, seconds);
    } else {
        text[0] = '\0';
    }
    return text;
}
}  // namespace

// The K form shows the byte count, the M form whole KiB and the T form whole MiB, each with a
// point before its last three digits.
const char* CBackupDlg::FormatSize(std::int64_t value)
{
    char text[64];
    if (value < 0) {
        std::snprintf(text, sizeof text, "%d", static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
    } else if (value < kKilo) {
        std::snprintf(text, sizeof text, "%" PRId64, value);
    } else if (value < kMega) {
        std::snprintf(text, sizeof text, "%" PRId64 ".%03dK", value / 1000, static_cast<int>(value % 1000));
    } else if (value < kGiga) {
        std::snprintf(text, sizeof text, "%" PRId64 ".%03dM", value / (1000 * kKilo),
                      static_cast<int>(value / kKilo % 1000));
    } else {
        std::snprintf(text, sizeof text, "%" PRId64 ".%03dT", value / (1000 * kMega),
                      static_cast<int>(value / kMega % 1000));
    }
    m_strSizeText = text;
    return m_strSizeText.c_str();
}

void CBackupDlg::UpdatePairProgress(int index)
{
    const std::int64_t total = RaiseTotalTo(m_nTotalBytes, m_nCheckedBytes);
    CProgressCtrl& bar = m_ctlPairBar[index];

    if (total != m_nLastTotal) {
        m_nLastTotal = total;
        m_nRangeDivisor = 1;
        std::int64_t rangeEnd = total;
        while (rangeEnd > kMaxPairBarRange) {
            rangeEnd /= 2;
            m_nRangeDivisor *= 2;
        }
        bar.SetRange(static_cast<std::uint32_t>(rangeEnd));
        m_edtTotal.SetWindowText(FormatSize(total));
    }
    bar.SetPos(m_nCheckedBytes / m_nRangeDivisor);
    m_edtChecked.SetWindowText(FormatSize(m_nCheckedBytes));

    if (m_nTransferredBytes > 0 && m_nTransferTicks != 0) {
        const double bytesPerSecond = static_cast<double>(m_nTransferredBytes) * 1000.0 / m_nTransferTicks;
        const double secondsLeft = static_cast<double>(total - m_nCheckedBytes) / bytesPerSecond;
        m_edtRemain.SetWindowText(RemainingTimeText(static_cast<std::int64_t>(secondsLeft)));
    }
}
