#include "control/PairJob.h"

#include <optional>
#include <utility>

#include "control/BackupDlg.h"
#include "ftp/InternetException.h"
#include "ftp/InternetSession.h"
#include "ftp/SshTexts.h"
#include "platform/ConfigPaths.h"
#include "platform/TextCodec.h"
#include "sync/ListingsAhead.h"
#include "sync/SharedTransfers.h"
#include "transfer/TransferPool.h"

namespace {
// Port 0: the standard port, unless the server field names one ("host:port").
constexpr int kDefaultPort = 0;

// A failure's text is read into a buffer of this many bytes, its closing zero
// included; a longer one (a refusal of many lines) is cut, never mid-character.
constexpr std::size_t kErrorTextBuffer = 1024;

// A folder typed with trailing "/" names the folder without them, and the walks, which join
// each name to their folder with a "/" of their own, need it in that form. The root stays "/".
std::string WithoutTrailingSlashes(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string CutToErrorBuffer(const std::string& text)
{
    return std::string(CutAtCharacter(text, kErrorTextBuffer - 1));
}

// A certificate the system does not vouch for is trusted only by the user's Yes, which pins
// it for this server; a view with nobody to ask leaves it refused.
FtpCertificatePolicy CertificatePolicyOf(CBackupDlg& dlg)
{
    FtpCertificatePolicy policy{dlg.m_strCertificatePin, {}};
    if (dlg.View().CanAsk()) {
        policy.askTrust = [&dlg](const FtpServerCertificate& certificate) {
            if (!dlg.AskQuestion(certificate.UntrustedText() + "\n\nこの証明書を信頼して、このサーバー (" +
                                 dlg.m_strServer + ") に接続しますか?"))
                return false;
            dlg.PinCertificate(certificate.fingerprint);
            return true;
        };
    }
    return policy;
}
// The walks find the run's further connections through the dialog, while the job runs.
class SharedConnections {
public:
    SharedConnections(CBackupDlg& dlg, SharedTransfers* transfers, ListingsAhead* listings) : m_dlg(dlg)
    {
        m_dlg.m_pSharedTransfers = transfers;
        m_dlg.m_pListingsAhead = listings;
    }
    ~SharedConnections()
    {
        m_dlg.m_pListingsAhead = nullptr;
        m_dlg.m_pSharedTransfers = nullptr;
    }
    SharedConnections(const SharedConnections&) = delete;
    SharedConnections& operator=(const SharedConnections&) = delete;

private:
    CBackupDlg& m_dlg;
};

// A host key neither ~/.ssh/known_hosts nor the program's own file holds is taken only by
// the user's Yes, which records it in the program's file; with nobody to ask it is refused.
SshHostKeyPolicy HostKeyPolicyOf(CBackupDlg& dlg)
{
    SshHostKeyPolicy policy;
    policy.ownKnownHosts = KnownHostsFile(dlg.Environment().appName);
    if (dlg.View().CanAsk())
        policy.askTrust = [&dlg](const SshHostKey& key) { return dlg.AskQuestion(ssh_text::HostKeyQuestion(key)); };
    return policy;
}
}  // namespace

void StartPairCounters(CBackupDlg& dlg)
{
    dlg.m_nCheckedBytes = 0;
    dlg.m_nTransferredBytes = 0;
    dlg.m_nTransferTicks = 0;
    dlg.m_edtTotal.SetWindowText("");
    dlg.m_edtChecked.SetWindowText("");
    dlg.m_edtRemain.SetWindowText("");
    dlg.m_edtSpeed.SetWindowText("");
}

int RunWalkOverFreshSession(CBackupDlg& dlg, const std::string& typedServerFolder,
                            const std::function<int(CFtpConnection*, const std::string&)>& walk)
{
    const std::string serverFolder = WithoutTrailingSlashes(typedServerFolder);
    CInternetSession session(dlg.Environment().appName);
    // The listing reads "now" from the run's clock, as the walks do.
    session.SetClock(*dlg.Environment().clock);
    // The window stays alive while the server is waited for, and Exit ends the wait.
    session.SetWaitHook([&dlg] {
        dlg.PumpMessages();
        return dlg.m_nRunState != kRunRunning;
    });
    session.SetCertificatePolicy(CertificatePolicyOf(dlg));
    session.SetHostKeyPolicy(HostKeyPolicyOf(dlg));
    int result = 0;
    bool walkBegun = false;
    try {
        CFtpConnection* connection = session.GetFtpConnection(dlg.m_strServer, dlg.m_strUser, dlg.m_strPassword,
                                                              kDefaultPort, dlg.m_bPassive != 0);
        if (const std::optional<ServerClocks> known = dlg.KnownServerClocks()) connection->UseKnownClocks(*known);
        dlg.AgreeNameCoding(*connection);
        // The pair's further connections log in while the walk lists its first folder. A dry run
        // moves no file, and keeps to one; so does a server that would lose the further
        // sessions' data connections.
        std::optional<TransferPool> pool;
        if (dlg.m_options.connections > 1 && !dlg.Environment().dryRun && connection->TakesFurtherSessions())
            pool.emplace(dlg, dlg.m_options.connections - 1);
        std::optional<SharedTransfers> transfers;
        std::optional<ListingsAhead> listings;
        if (pool) {
            transfers.emplace(dlg, *connection, *pool);
            listings.emplace(dlg, *connection, *pool);
        }
        const SharedConnections shared(dlg, transfers ? &*transfers : nullptr, listings ? &*listings : nullptr);
        walkBegun = true;
        const std::optional<std::string> serverForm = dlg.ServerForm(serverFolder);
        if (serverForm) {
            result = walk(connection, *serverForm);
        } else if (dlg.m_nRunState == kRunRunning) {
            // After a stop the walk would have returned at once without a word; so does this.
            dlg.MessageBox("Name Error " + serverFolder);
        }
    } catch (const CInternetException& failure) {
        std::string text;
        dlg.NoteFailure(failure);
        if (failure.GetErrorMessage(text))
            dlg.MessageBox(CutToErrorBuffer(std::move(text)) + dlg.DataConnectionHint(failure));
        // A stop that ends a wait of the walk unwinds it like any other stop: the walk counts
        // as done. One that ends the connecting leaves nothing begun, and the run ends.
        result = failure.IsAbandoned() && walkBegun ? 1 : 0;
    }
    session.Close();
    return result;
}
