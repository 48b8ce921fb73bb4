#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The log file of one run: every line the log pane is given (those it later cuts too),
// every box and question with its answer, and what the run was and how it ended. One file
// per run, readable only by its owner, named by the run's local start time and its kind
// ("2027-01-02_06-19-50_backup.log"). Files of that form older than kKeptDays are removed
// when a new one is opened; nothing else in the folder is touched.
class RunRecord {
public:
    static constexpr int kKeptDays = 90;

    RunRecord() = default;
    ~RunRecord();
    RunRecord(const RunRecord&) = delete;
    RunRecord& operator=(const RunRecord&) = delete;

    // Makes folder (mode 0700) when it is missing, removes the expired records in it, and
    // opens a new file for a run of this kind that began at start (seconds since 1970 UTC).
    // False when no file could be opened; Failure() then says why.
    bool Open(const std::string& folder, std::int64_t start, std::string_view kind);
    bool IsOpen() const { return m_nFd >= 0; }
    const std::string& Path() const { return m_strPath; }
    // Why the last Open or Write failed, with the path it concerns: "<path>: <reason>".
    const std::string& Failure() const { return m_strFailure; }

    // One entry at time `at`: each line of text, line breaks included, as a line of its own
    // after the time of day, the following ones indented under the first; control
    // characters written out as \xNN. False when the write failed (a full disk): the file
    // is closed then, and Failure() says why.
    bool Write(std::int64_t at, std::string_view text);
    void Close();

private:
    int m_nFd = -1;
    std::string m_strPath;
    std::string m_strFailure;
};

// The date and time of day as a record shows them: "2027-01-02 06:19:50 +0900" (local).
std::string RecordTimestamp(std::int64_t seconds);
