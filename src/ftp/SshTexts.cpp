/*
 * Builds the sentences shown to the user when an SSH connection, a login or a host key check
 * fails, and the question about an unknown key. They are pure string builders: the caller decides
 * whether to ask or to raise.
 */
#include "ftp/SshTexts.h"

namespace ssh_text {
std::string ConnectionFailed(const std::string& detail, const std::string& endpoint)
{
    // With an empty detail the colon goes too, so the text ends at the endpoint's bracket.
    return "SSH の接続に失敗しました (" + endpoint + ")" + (detail.empty() ? "" : ": " + detail);
}

std::string LoginRefused(const std::string& user, const std::string& endpoint, const std::string& offered)
{
    return "SSH のログインを拒否されました (" + user + "@" + endpoint + ")。サーバーが受け付ける認証方法: " + offered;
}

namespace {
// Shared by the question and the refusal, so both show the key alike.
std::string KeyLines(const SshHostKey& key)
{
    return key.type + " key fingerprint is " + key.fingerprint + ".";
}
}  // namespace

std::string HostKeyQuestion(const SshHostKey& key)
{
    return "サーバー " + key.host + " のホスト鍵は未知です。\n" + KeyLines(key) +
           "\n\nこの鍵を信頼して接続しますか?";
}

std::string HostKeyUnknown(const SshHostKey& key)
{
    return "サーバー " + key.host + " のホスト鍵は未知なので接続しません。\n" + KeyLines(key);
}

std::string HostKeyChanged(const SshHostKey& key, const std::string& knownFingerprint)
{
    return "サーバー " + key.host + " のホスト鍵が変わっています。接続しません。\n" +
           "今回の鍵: " + key.type + " " + key.fingerprint + "\n記録された鍵: " + knownFingerprint;
}

std::string HostKeyNotRecorded(const std::string& file)
{
    return "ホスト鍵を " + file + " に記録できません";
}
}  // namespace ssh_text
