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
// Folders wished or guessed, at most: a guess is a name kept until its folder's plan comes.
constexpr std::size_t kMostSlots = 4096;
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

void ListingsAhead::Wish(const std::string& parent, const std::vector<std::string>& folders)
{
    std::vector<Slot> wished;
    for (const std::string& folder : folders) {
        // A guess that comes true keeps what it has fetched, or is fetching.
        const auto guess = std::find_if(m_slots.begin(), m_slots.end(),
                                        [&](const Slot& s) { return s.guessed && s.folder == folder; });
        if (guess == m_slots.end()) {
            wished.push_back(Slot{folder, parent});
            continue;
        }
        wished.push_back(std::move(*guess));
        wished.back().guessed = false;
        m_slots.erase(guess);
    }
    // The other guesses among its folders not begun: the plan does not enter them. Those
    // begun are kept until the plan that entered parent ends, for a folder's plans come in
    // passes (a restore's local pass enters nothing).
    DropGuessesIn(parent, false);
    m_slots.insert(m_slots.begin(), std::make_move_iterator(wished.begin()), std::make_move_iterator(wished.end()));
    BeginSome();
}

void ListingsAhead::Forget(const std::vector<std::string>& folders)
{
    for (const std::string& folder : folders) {
        const auto slot = std::find_if(m_slots.begin(), m_slots.end(), [&](const Slot& s) { return s.folder == folder; });
        if (slot != m_slots.end()) Drop(slot);
        DropGuessesIn(folder, true);
    }
    BeginSome();
}

void ListingsAhead::Drop(std::deque<Slot>::iterator slot)
{
    // One under way ends on its own; what it leaves is let go with its outcome.
    if (slot->id) {
        if (*slot->id != kOwnConnection) m_pool.WithdrawErrand(*slot->id);
        --m_nBegun;
    }
    m_slots.erase(slot);
}

void ListingsAhead::DropGuessesIn(const std::string& parent, bool begunToo)
{
    for (auto slot = m_slots.begin(); slot != m_slots.end();) {
        if (!slot->guessed || slot->parent != parent || (slot->id && !begunToo)) {
            ++slot;
            continue;
        }
        const std::ptrdiff_t at = slot - m_slots.begin();
        Drop(slot);
        slot = m_slots.begin() + at;
    }
}

void ListingsAhead::GuessFrom(const Slot& listed)
{
    const Outcome& outcome = *listed.outcome;
    if (listed.guessed || !outcome.done || !outcome.entered || outcome.fetched.failure) return;
    const std::string folder = m_dlg.DecodeName(outcome.fetched.listedDir.c_str());
    for (const ListedEntry& entry : outcome.fetched.listing.entries) {
        if (m_slots.size() >= kMostSlots) return;
        if (!entry.isDirectory || entry.name == "." || entry.name == ".." ||
            entry.name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
            continue;
        std::string child = folder + "/" + m_dlg.DecodeName(entry.name.c_str());
        if (std::none_of(m_slots.begin(), m_slots.end(), [&](const Slot& s) { return s.folder == child; }))
            m_slots.push_back(Slot{std::move(child), folder, std::nullopt, false, nullptr, true});
    }
}

std::optional<FetchedListing> ListingsAhead::Take(const std::string& serverFolder)
{
    NoteEnded();
    const auto slot = std::find_if(m_slots.begin(), m_slots.end(), [&](const Slot& s) { return s.folder == serverFolder; });
    if (slot == m_slots.end()) return std::nullopt;
    if (!slot->id || (*slot->id != kOwnConnection && !slot->ended && m_pool.WithdrawErrand(*slot->id))) {
        // Its turn came before a connection was free for it: the walk's own lists it now.
        if (slot->id) --m_nBegun;
        m_slots.erase(slot);
        return std::nullopt;
    }
    // Found again each time: a listing that comes in meanwhile adds its guesses to the slots.
    const std::uint64_t id = *slot->id;
    const auto waited = [&] {
        return std::find_if(m_slots.begin(), m_slots.end(), [&](const Slot& s) { return s.id == id; });
    };
    while (!waited()->ended) {
        NoteEnded();
        BeginSome();
        if (!waited()->ended && ListOneHere()) continue;
        m_pool.WaitForErrand(kWaitSliceMs);
        NoteEnded();
        BeginSome();
        if (!waited()->ended) m_dlg.PumpMessages();
    }
    const auto ended = waited();
    const std::shared_ptr<Outcome> outcome = std::move(ended->outcome);
    m_slots.erase(ended);
    --m_nBegun;
    // Its guesses stay until its plan wishes what it enters.
    BeginSome();
    if (!outcome->done || !outcome->entered) return std::nullopt;
    return std::move(outcome->fetched);
}

void ListingsAhead::BeginSome()
{
    if (!m_own.ListingWaysSettled()) return;
    // As many waiting as there are further connections: each takes the next the moment it is
    // free, while the walk's own thread is busy, and no more, so a transfer is not long kept
    // from them.
    std::size_t queued = m_pool.QueuedErrands();
    for (Slot& slot : m_slots) {
        if (m_nBegun >= kMostAhead || queued >= m_pool.Helpers()) return;
        if (slot.id) continue;
        auto outcome = std::make_shared<Outcome>();
        const std::string path = m_dlg.EncodeName(slot.folder.c_str());
        TransferPool::Errand errand = [outcome, path, ways = m_own.GetListingWays()](CFtpConnection& connection) {
            connection.TakeOverListingWays(ways);
            return ListFolder(connection, path, *outcome);
        };
        const std::uint64_t id = m_nNextId++;
        m_pool.QueueErrand(id, std::move(errand));
        ++queued;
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
        if (slot == m_slots.end()) continue;
        slot->ended = true;
        // Its folders are likely to be entered soon: listed too, once nothing nearer waits.
        const Slot listed = *slot;  // a copy of the slot: guessing adds to the slots
        GuessFrom(listed);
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
