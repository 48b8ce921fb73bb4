#include "ftp/InternetFile.h"

#include "ftp/FtpTexts.h"
#include "ftp/FtpTransfer.h"
#include "ftp/InternetException.h"
#include "ftp/SftpSession.h"

CInternetFile::CInternetFile(std::unique_ptr<FtpTransfer> transfer)
    : m_pTransfer(std::move(transfer))
{
}

CInternetFile::CInternetFile(std::unique_ptr<SftpFile> file) : m_pSftpFile(std::move(file)) {}

CInternetFile::~CInternetFile() = default;

std::size_t CInternetFile::Read(void* buffer, std::size_t count)
{
    if (m_pSftpFile) return m_pSftpFile->Read(buffer, count);
    if (!m_pTransfer)
        throw CInternetException(ftp_text::kServerFileClosed, true);
    return m_pTransfer->Read(buffer, count);
}

void CInternetFile::Write(const void* buffer, std::size_t count)
{
    if (m_pSftpFile) return m_pSftpFile->Write(buffer, count);
    if (!m_pTransfer)
        throw CInternetException(ftp_text::kServerFileClosed, true);
    try {
        m_pTransfer->Write(buffer, count);
    } catch (const CInternetException&) {
        m_bCommandRefused = m_pTransfer->CommandRefused();
        throw;
    }
}

void CInternetFile::Close()
{
    if (m_pSftpFile) {
        const std::unique_ptr<SftpFile> file = std::move(m_pSftpFile);
        file->Close();
        return;
    }
    if (!m_pTransfer)
        return;
    const std::unique_ptr<FtpTransfer> transfer = std::move(m_pTransfer);
    try {
        transfer->Finish();
    } catch (const CInternetException&) {
        m_bCommandRefused = transfer->CommandRefused();
        throw;
    }
}

std::vector<FtpReply> CInternetFile::CloseWith(std::span<const FtpControlChannel::Line> commands, bool askAheadFirst)
{
    const std::unique_ptr<FtpTransfer> transfer = std::move(m_pTransfer);
    try {
        return transfer->FinishWith(commands, askAheadFirst);
    } catch (const CInternetException&) {
        m_bCommandRefused = transfer->CommandRefused();
        throw;
    }
}
