#include "sync/ListingsAhead.h"

#include <algorithm>

#include "control/BackupDlg.h"
#include "ftp/FtpFileFind.h"
#include "sync/FolderPlan.h"
#include "transfer/TransferPool.h"

namespace {
constexpr int kWaitSliceMs = 10;  // the window keeps its rhythm while a listing is waited for
// Listings fetched and not yet taken, at most: each is held whole until its folder's turn.
constexpr std::size_t kMostAhead = 32;
}  // namespace

struct ListingsAhead::Outcome {
    // Ended its own way; else its connection failed, and the walk lists the folder itself.
    bool done = false;
    bool entered = false;  // the server took the change into the folder
    FetchedListing fetched;
};

namespace {
// The number of a listing the walk's own connection fetched, which no errand of the pool has.
constexpr std::uint64_t kOwnConnection = ~std::uint64_t{0};
}  // namespace

// Enters path and lists it on connection; false when the connection (or its data
// connection) failed, and is fit for nothing more.
bool ListingsAhead::ListFolder(CFtpConnection& connection, const std::string& path, Outcome& outcome)
{
    try {
        if (!connection.SetCurrentDirectory(path) || !connection.GetCurrentDirectory(outcome.fetched.listedDir)) {
            outcome.done = true;  // the walk's own connection meets the refusal, and answers it
            return true;
        }
        outcome.entered = true;
        CFtpFileFind finder(connection);
        finder.FindFile();
        outcome.fetched.listing = finder.TakeListing();
    } catch (const CInternetException& failure) {
        if (!failure.IsConnectionUsable() || failure.IsDataConnectionFailure()) return false;
        outcome.fetched.failure = failure;
    }
    outcome.done = true;
    return true;
}

ListingsAhead::ListingsAhead(CBackupDlg& dlg, CFtpConnection& own, TransferPool& pool)
    : m_dlg(dlg), m_own(own), m_pool(pool)
{
}

void ListingsAhead::Wish(const std::vector<std::string>& folders)
{
    std::vector<Slot> wished;
    for (const std::string& folder : folders) wished.push_back(Slot{folder, std::nullopt, false, nullptr});
    m_slots.insert(m_slots.begin(), std::make_move_iterator(wished.begin()), std::make_move_iterator(wished.end()));
    BeginSome();
}

void ListingsAhead::Forget(const std::vector<std::string>& folders)
{
    for (const std::string& folder : folders) {
        const auto slot = std::find_if(m_slots.begin(), m_slots.end(), [&](const Slot& s) { return s.folder == folder; });
        if (slot == m_slots.end()) continue;
        // One under way ends on its own; what it leaves is let go with its outcome.
        if (slot->id) --m_nBegun;
        m_slots.erase(slot);
    }
    BeginSome();
}

std::optional<FetchedListing> ListingsAhead::Take(const std::string& serverFolder)
{
    NoteEnded();
    const auto slot = std::find_if(m_slots.begin(), m_slots.end(), [&](const Slot& s) { return s.folder == serverFolder; });
    if (slot == m_slots.end()) return std::nullopt;
    if (!slot->id) {
        // Its turn came before a connection was free for it: the walk's own lists it now.
        m_slots.erase(slot);
        return std::nullopt;
    }
    // Nothing below changes which folders are wished, so slot stays where it is.
    while (!slot->ended) {
        NoteEnded();
        BeginSome();
        if (!slot->ended && ListOneHere()) continue;
        m_pool.WaitForErrand(kWaitSliceMs);
        NoteEnded();
        BeginSome();
        if (!slot->ended) m_dlg.PumpMessages();
    }
    const std::shared_ptr<Outcome> outcome = std::move(slot->outcome);
    m_slots.erase(slot);
    --m_nBegun;
    BeginSome();
    if (!outcome->done || !outcome->entered) return std::nullopt;
    return std::move(outcome->fetched);
}

void ListingsAhead::BeginSome()
{
    if (m_nBegun >= kMostAhead || !m_own.ListingWaysSettled()) return;
    for (Slot& slot : m_slots) {
        if (m_nBegun >= kMostAhead) return;
        if (slot.id) continue;
        auto outcome = std::make_shared<Outcome>();
        const std::string path = m_dlg.EncodeName(slot.folder.c_str());
        TransferPool::Errand errand = [outcome, path, ways = m_own.GetListingWays()](CFtpConnection& connection) {
            connection.TakeOverListingWays(ways);
            return ListFolder(connection, path, *outcome);
        };
        const std::uint64_t id = m_nNextId;
        if (!m_pool.TryStartErrand(id, std::move(errand))) return;
        ++m_nNextId;
        slot.id = id;
        slot.outcome = std::move(outcome);
        ++m_nBegun;
    }
}

bool ListingsAhead::ListOneHere()
{
    if (m_nBegun >= kMostAhead || !m_own.ListingWaysSettled()) return false;
    // The furthest from its turn: the further connections go on with the nearest.
    const auto last = std::find_if(m_slots.rbegin(), m_slots.rend(), [](const Slot& s) { return !s.id; });
    if (last == m_slots.rend()) return false;
    const auto slot = std::prev(last.base());
    slot->id = kOwnConnection;
    slot->outcome = std::make_shared<Outcome>();
    ++m_nBegun;
    // A failure of this connection is met again, and shown, where the walk lists the folder.
    ListFolder(m_own, m_dlg.EncodeName(slot->folder.c_str()), *slot->outcome);
    slot->ended = true;
    return true;
}

void ListingsAhead::NoteEnded()
{
    for (const std::uint64_t id : m_pool.TakeFinishedErrands()) {
        const auto slot = std::find_if(m_slots.begin(), m_slots.end(), [&](const Slot& s) { return s.id == id; });
        if (slot != m_slots.end()) slot->ended = true;
    }
}

std::vector<std::string> FoldersListedBy(const FolderPlan& plan)
{
    std::vector<std::string> folders;
    const CRemoteEntryArray& table = plan.Input().table;
    for (const Step& step : plan.steps) {
        if (step.kind != StepKind::Recurse || step.row < 0) continue;
        folders.push_back(plan.Kind() == Walk::Backup ? plan.ServerPath(step) : table.ServerPathAt(step.row));
    }
    return folders;
}

std::optional<FetchedListing> TakeListingAhead(CBackupDlg& dlg, const std::string& serverFolder)
{
    if (dlg.m_pListingsAhead == nullptr) return std::nullopt;
    return dlg.m_pListingsAhead->Take(serverFolder);
}
