#pragma once

#include <string>

#include "sync/StepRunner.h"

class CFtpConnection;
class KeptVersions;
struct UploadHooks;

// Acts on a backup plan's steps against the server (sync/BackupSteps.cpp). A runner that
// backs up in another way derives from it and changes only the kinds it does differently.
class BackupSteps : public StepRunner {
public:
    BackupSteps(CBackupDlg& dlg, int nPair, CFtpConnection& connection)
        : m_dlg(dlg), m_nPair(nPair), m_connection(connection)
    {
    }

    bool Act(const FolderPlan& plan, const Step& step) override;
    // A name beyond ASCII is stored only on a server seen to list such names as sent.
    bool MayAct(const FolderPlan& plan, const Step& step) override;
    // CompareAtSeconds: the server copy's MDTM against the local file's time. Only reads, so
    // the dry run asks too.
    StepKind Resolve(const FolderPlan& plan, const Step& step) override;
    CFtpConnection* Connection() override { return &m_connection; }

protected:
    bool RemoveFile(const CRemoteEntryArray& table, int row);
    bool RemoveTree(const CRemoteEntryArray& table, int row);
    bool MakeFolder(const std::string& path);
    // hooks: around the store, as a runner keeping versions needs (transfer/UploadHooks.h);
    // once *given up is true after a failed store, its box has been shown.
    bool Upload(const FolderPlan& plan, const Step& step, const UploadHooks* hooks = nullptr,
                const bool* givenUp = nullptr);

    CBackupDlg& m_dlg;
    int m_nPair;
    CFtpConnection& m_connection;
    // The folder this runner made last: the walk enters it without a listing, since a folder
    // made now holds nothing (a listing of it could only be wrong, as a refusal is).
    std::string m_strMadeFolder;
};

// A dry run (sync/DryRunSteps.cpp): every step is logged as the backup logs it, and nothing
// that changes the server is sent. It enters and lists the folders the server has; a folder
// it would make would be empty, so everything beneath it is planned against an empty table.
class DryRunSteps : public BackupSteps {
public:
    using BackupSteps::BackupSteps;

    bool Act(const FolderPlan& plan, const Step& step) override;
    // The names probe makes a folder: a dry run stores nothing, so it does not probe.
    bool MayAct(const FolderPlan& plan, const Step& step) override;
};

// A backup that keeps versions (sync/KeepingSteps.cpp): a server file or folder it would
// remove is moved into the run's folder of the pair's history, and a file it replaces is
// moved there once its new copy is complete (sync/KeptVersions.h).
class KeepingSteps : public BackupSteps {
public:
    KeepingSteps(CBackupDlg& dlg, int nPair, CFtpConnection& connection, KeptVersions& versions)
        : BackupSteps(dlg, nPair, connection), m_versions(versions)
    {
    }

    bool Act(const FolderPlan& plan, const Step& step) override;

private:
    bool UploadKeeping(const FolderPlan& plan, const Step& step);
    // A server-only entry into the run's folder: false after a box. One listed under a name
    // the server does not answer to is passed over (CBackupDlg::PassesOverUnreachableRemoval).
    bool MoveAside(const CRemoteEntryArray& table, int row);

    KeptVersions& m_versions;
};

// The backup of one folder level whose server table has been read (sync/BackupWalk.cpp):
// the local side is listed, planned against the table and run by the run's runner. False
// after a box.
bool BackupLevel(CBackupDlg& dlg, int nPair, CFtpConnection& connection, const std::string& localFolder,
                 const std::string& serverFolder, const std::string& listedFolder, const CRemoteEntryArray& table,
                 bool pairTop);

// A server path as the log and the boxes show it, after its verb.
std::string ShownLine(const CBackupDlg& dlg, const char* verb, const std::string& serverPath);
