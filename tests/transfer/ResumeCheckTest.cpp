// Whether a copy a broken upload left is what was sent, by the hash the server offers.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ftp/InternetSession.h"
#include "support/ScriptedFtpServer.h"
#include "support/TempDir.h"
#include "transfer/ResumeCheck.h"

namespace {

using namespace std::chrono_literals;

// The digest covers only "hello", the first five bytes of the local file, so hashing all of "hello
// world" would not match it.
constexpr char kSha256OfHello[] = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
constexpr char kMd5OfHello[] = "5d41402abc4b2a76b9719d911017c592";

struct HashCase {
    const char* id;
    const char* features;  // FEAT lines, each " NAME params\r\n"; empty: FEAT refused
    const char* verb;      // the command expected, or "" for none
    std::string reply;
    // True also where there is no hash to compare: none offered, or the command refused with a
    // 550.
    bool startsLike;
};
// GoogleTest finds this by argument-dependent lookup and shows the id in a failure, not the
// struct's raw bytes.
void PrintTo(const HashCase& c, std::ostream* out) { *out << c.id; }

// The lambda takes unsigned char because toupper is undefined for negative values other than EOF.
std::string Upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// The replies vary in form: the digest may be in capitals, have a name after it, or follow an
// algorithm and a range such as "0-5".
const HashCase kCases[] = {
    {"NoHashOffered", "", "", "", true},
    {"Xsha256Matches", " XSHA256\r\n", "XSHA256", std::string("250 ") + kSha256OfHello, true},
    {"Xsha256Differs", " XSHA256\r\n", "XSHA256", "250 " + std::string(64, 'a'), false},
    {"Xmd5InCapitalsMatches", " XMD5\r\n", "XMD5", "250 " + Upper(kMd5OfHello), true},
    {"Xmd5WithTheNameAfter", " XMD5\r\n", "XMD5", std::string("250 ") + kMd5OfHello + " .video.bin.~marovinde-x", true},
    {"HashWithItsChosenAlgorithm", " HASH SHA-1;SHA-256*;MD5\r\n", "HASH",
     std::string("213 SHA-256 0-5 ") + kSha256OfHello + " .video", true},
    {"HashPreferredOverXsha256", " XSHA256\r\n HASH MD5*\r\n", "HASH", std::string("213 MD5 0-5 ") + kMd5OfHello, true},
    {"HashRefusedLeavesTheSize", " XSHA256\r\n", "XSHA256", "550 Not now.", true},
};

class ResumeCheck : public testing::TestWithParam<HashCase> {};

TEST_P(ResumeCheck, ComparesTheServersHashWithTheLocalBytesSent)
{
    const HashCase& c = GetParam();
    ScriptedFtpServer server;
    if (*c.features != '\0') {
        const std::string features = c.features;
        server.On("FEAT", [features](ScriptedFtpServer::Session& s, const std::string&) {
            s.Send("211-Features:\r\n" + features + "211 End\r\n");
        });
    }
    // Every verb gives the same reply, whichever the case expects, so a wrong choice of verb shows
    // up in the command list checked at the end.
    for (const char* verb : {"XSHA256", "XMD5", "HASH"}) {
        const std::string reply = c.reply;
        server.On(verb, [reply](ScriptedFtpServer::Session& s, const std::string&) { s.Send(reply + "\r\n"); });
    }
    TempDir folder;
    WriteFile(folder / "video.bin", "hello world");  // five of its bytes were sent
    const int fd = ::open((folder / "video.bin").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);

    CInternetSession session("Marovinde", FtpTimeouts{5s, 2s});
    CFtpConnection* connection = session.GetFtpConnection(server.Address(), "test", "secret", 0, true);
    // The 5 limits the comparison to the bytes sent. A mismatch here does not end the test, so the
    // descriptor is still closed.
    EXPECT_EQ(ServerCopyStartsLike(*connection, "/.video.bin.~marovinde-x", fd, 5), c.startsLike);
    ::close(fd);

    std::vector<std::string> hashCommands;
    for (const std::string& command : server.Commands())
        if (command.starts_with("XSHA256") || command.starts_with("XMD5") || command.starts_with("HASH"))
            hashCommands.push_back(command);
    // The whole list is compared, so a second hash command fails the case too: after the 550 to
    // XSHA256 no other may be tried, and with HASH offered beside XSHA256 only HASH may go.
    EXPECT_EQ(hashCommands, *c.verb == '\0' ? std::vector<std::string>{}
                                            : std::vector<std::string>{std::string(c.verb) + " /.video.bin.~marovinde-x"});
}

// The ids become part of the test names, so they must be unique and without spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Hashes, ResumeCheck, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.id); });

}  // namespace
