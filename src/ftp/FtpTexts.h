#pragma once

#include <string>
#include <string_view>

// The FTP layer's own words for its failures, in the window's language, all in one place. A
// server's reply is never reworded: its text reaches the user as the server sent it. Most
// texts end with the endpoint or server they concern, e.g. "接続を拒否されました
// (127.0.0.1:2121)".
namespace ftp_text {

// A failed socket call: the system error in words, with the endpoint.
std::string SystemFailure(int error, const std::string& endpoint);
// A server name that did not resolve (getaddrinfo's status).
std::string NameNotResolved(int status, const std::string& server);
std::string NoAddress(const std::string& server);
std::string InvalidServerName(const std::string& server);
std::string LoginHoldsLineBreak(const std::string& server);
std::string ClosedByServer(const std::string& server);
std::string TooManyPreliminaryReplies(const std::string& server);
std::string AbortNotAnswered(const std::string& server);
std::string ConnectionClosed(const std::string& server);
std::string TransferStillOpen(const std::string& server);
std::string CommandCutShort(const std::string& server);
// A reply to verb (PWD, EPSV, PASV) that cannot be read, with the reply itself.
std::string MalformedReplyTo(std::string_view verb, const std::string& reply);
std::string TransferEndedBeforeItBegan(const std::string& reply);

inline constexpr const char* kUnsendableName = "改行または NUL 文字を含む名前はサーバーに送れません";
inline constexpr const char* kReplyLineTooLong = "サーバーの応答の行が長すぎます";
inline constexpr const char* kMalformedReply = "サーバーの応答が FTP の形になっていません";
inline constexpr const char* kTooManyReplyLines = "サーバーの応答の行が多すぎます";
inline constexpr const char* kListingTooLong = "サーバーの一覧が 64 MiB を超えています";
inline constexpr const char* kListingLineTooLong = "サーバーの一覧に 4096 バイトを超える行があります";
inline constexpr const char* kTransferClosed = "この転送はもう閉じています";
inline constexpr const char* kServerFileClosed = "サーバーのファイルはもう閉じています";

}  // namespace ftp_text
