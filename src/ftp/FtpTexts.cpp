/*
 * Builds the Japanese failure messages of the FTP layer from an error code, a server name or a
 * server's reply. Socket and name lookup errors are first matched against known codes and fall
 * back to the system's own description. Most messages then pass through one helper that appends
 * the endpoint or server in parentheses, while those quoting a reply put it after a colon.
 */
#include "ftp/FtpTexts.h"

#include <netdb.h>

#include <cerrno>
#include <cstring>

namespace {

std::string About(const char* words, const std::string& what)
{
    return std::string(words) + " (" + what + ")";
}

// Null means there is no wording here, and SystemFailure then asks the system for one.
const char* SystemWords(int error)
{
    switch (error) {
    case ECONNREFUSED:
        return "接続を拒否されました";
    case ETIMEDOUT:
        return "応答がないまま時間切れになりました";
    case ECONNRESET:
        return "接続がリセットされました";
    case EPIPE:
        return "接続が切れています";
    case ECONNABORTED:
        return "接続が中断されました";
    case EHOSTUNREACH:
        return "ホストに届きません";
    case ENETUNREACH:
        return "ネットワークに届きません";
    case EHOSTDOWN:
        return "ホストが止まっています";
    case ENETDOWN:
        return "ネットワークが止まっています";
    case EADDRNOTAVAIL:
        return "このアドレスは使えません";
    case EADDRINUSE:
        return "アドレスが使用中です";
    case EACCES:
    case EPERM:
        return "接続が許されていません";
    case EMFILE:
    case ENFILE:
        return "開けるソケットが足りません";
    default:
        return nullptr;
    }
}

}  // namespace

namespace ftp_text {

std::string SystemFailure(int error, const std::string& endpoint)
{
    if (const char* words = SystemWords(error))
        return About(words, endpoint);
    // A rare error keeps the system's own words, which name it exactly.
    char buffer[256];
    // The returned pointer is used rather than buffer, because the GNU strerror_r may return a
    // fixed string and leave buffer untouched.
    return About(("通信エラー: " + std::string(strerror_r(error, buffer, sizeof buffer))).c_str(), endpoint);
}

std::string NameNotResolved(int status, const std::string& server)
{
    switch (status) {
    // These codes say the name has no usable answer, while EAI_AGAIN below is a passing failure
    // that a later try may get over.
    case EAI_NONAME:
    case EAI_FAIL:
#ifdef EAI_NODATA
    // Not every netdb.h defines this code, hence the guard.
    case EAI_NODATA:
#endif
        return About("サーバー名が見つかりません", server);
    case EAI_AGAIN:
        return About("サーバー名を今は引けません", server);
    default:
        return About(("サーバー名を引けません: " + std::string(gai_strerror(status))).c_str(), server);
    }
}

std::string NoAddress(const std::string& server)
{
    return About("サーバーのアドレスが見つかりません", server);
}

std::string InvalidServerName(const std::string& server)
{
    return "サーバー名が正しくありません: " + server;
}

// Names only the server, so neither the user name nor the password shows up in the message.
std::string LoginHoldsLineBreak(const std::string& server)
{
    return About("ユーザー名かパスワードに改行または NUL 文字が含まれています", server);
}

std::string ClosedByServer(const std::string& server)
{
    return About("サーバーが接続を閉じました", server);
}

std::string TooManyPreliminaryReplies(const std::string& server)
{
    return About("サーバーが途中経過の応答 (1xx) ばかりを返します", server);
}

std::string AbortNotAnswered(const std::string& server)
{
    return About("サーバーが ABOR に応答しません", server);
}

std::string ConnectionClosed(const std::string& server)
{
    return About("接続は閉じられています", server);
}

std::string TransferStillOpen(const std::string& server)
{
    return About("この接続ではまだ転送が終わっていません", server);
}

std::string CommandCutShort(const std::string& server)
{
    return About("コマンドを送る途中で接続を打ち切りました", server);
}

std::string MalformedReplyTo(std::string_view verb, const std::string& reply)
{
    // A string_view cannot be joined to a literal with +, so verb is copied into a string first.
    return std::string(verb) + " への応答が読めません: " + reply;
}

// For a success reply to the transfer command that came without the preliminary (1xx) reply that
// opens a transfer.
std::string TransferEndedBeforeItBegan(const std::string& reply)
{
    return "転送が始まる前にサーバーが終わりを告げました: " + reply;
}

}  // namespace ftp_text
