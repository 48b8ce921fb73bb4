#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ftp/FtpConnection.h"
#include "ftp/InternetException.h"
#include "ftp/FtpTypes.h"

class CBackupDlg;
class FolderPlan;
class TransferPool;

// A server folder entered and listed on another connection of the pair, as the walk's own
// would have: where the server said it led (PWD), and the listing or why there is none.
struct FetchedListing {
    std::string listedDir;  // as the server sent it
    ParsedListing listing;
    // The listing refused or broken off (a stop among them): the walk meets it where it
    // enters the folder, as it would have met it there itself.
    std::optional<CInternetException> failure;
};

// The listings of the folders a walk is to enter, fetched ahead on the pair's free further
// connections while the walk is still busy before them. The walk takes each as it enters its
// folder, in the plan's order, so everything it logs, asks and shows stays where it was; a
// folder whose listing was not begun yet, or whose connection failed on the way, the walk
// lists on its own connection as ever; while it waits for one under way, its own connection
// lists the next that none has begun. Nothing is fetched before the walk's connection has
// settled how the server lists (CFtpConnection::ListingWaysSettled), and each further
// connection then lists by what it learned.
class ListingsAhead {
public:
    ListingsAhead(CBackupDlg& dlg, CFtpConnection& own, TransferPool& pool);
    ListingsAhead(const ListingsAhead&) = delete;
    ListingsAhead& operator=(const ListingsAhead&) = delete;

    // The server folders (decoded, as the walk will be given them) that the plan of the folder
    // parent (as listed) enters and lists, in its order. A walk goes depth first: they come
    // before those wished earlier. Once a listing fetched ahead is in, the folders it lists
    // are guessed to be wished next, and fetched after every folder wished; the plan of their
    // folder takes those it enters and lets the other guesses go (those begun, once the plan
    // that entered the folder ends).
    void Wish(const std::string& parent, const std::vector<std::string>& folders);
    // Those of them the walk did not enter (the plan ended short): let go.
    void Forget(const std::vector<std::string>& folders);
    // The listing fetched ahead of the folder, waited for when it is under way; nothing when
    // none was begun or its connection failed.
    std::optional<FetchedListing> Take(const std::string& serverFolder);

private:
    struct Outcome;
    struct Slot {
        std::string folder;
        std::string parent;               // the folder whose plan wishes it
        std::optional<std::uint64_t> id;  // begun, as the pool's errand of this number
        bool ended = false;
        std::shared_ptr<Outcome> outcome;
        bool guessed = false;  // from its parent's listing, before the parent's plan
    };

    static bool ListFolder(CFtpConnection& connection, const std::string& path, Outcome& outcome);
    // Begins wished listings on free connections, nearest need first.
    void BeginSome();
    // While the walk waits for one under way: the walk's own connection lists the nearest
    // that none has begun. False when there is none.
    bool ListOneHere();
    void NoteEnded();
    void Drop(std::deque<Slot>::iterator slot);
    void DropGuessesIn(const std::string& parent, bool begunToo);
    // Guesses the folders a listing fetched ahead shows (one level: a guess guesses nothing).
    void GuessFrom(const Slot& listed);

    CBackupDlg& m_dlg;
    CFtpConnection& m_own;
    TransferPool& m_pool;
    std::deque<Slot> m_slots;  // in the order the walk is to need them
    std::uint64_t m_nNextId = 0;
    std::size_t m_nBegun = 0;  // slots begun and not yet taken
};

// The folders a plan enters that the server has, to be listed there: in a backup, those
// listed already (a folder the run makes holds nothing); in a restore, every one it enters.
std::vector<std::string> FoldersListedBy(const FolderPlan& plan);

// What the run fetched ahead for the folder (CBackupDlg::m_pListingsAhead), if anything.
std::optional<FetchedListing> TakeListingAhead(CBackupDlg& dlg, const std::string& serverFolder);
