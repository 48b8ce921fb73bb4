// Names with the characters code page 932 writes alike in pairs, and with the extension
// characters beyond JIS X 0208, through whole runs in SJIS and CODE against real servers:
// backed up once, restored over themselves without a question, restored into an empty folder
// in the forms a Linux input method types.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <tuple>

#include "support/DialogHarness.h"
#include "support/FtpServer.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Kind = FtpServerFixture::Kind;

constexpr int kCode = 0;
constexpr int kSjis = 1;

// Each local name, and the name a restore into an empty folder makes of it.
const std::pair<std::string, std::string> kNames[] = {
    {"1月〜3月.txt", "1月〜3月.txt"},  // the wave dash an input method types
    {"全角～.txt", "全角〜.txt"},      // the full-width tilde: the same code
    {"em—dash.txt", "em—dash.txt"},     {"bar―.txt", "bar—.txt"},
    {"minus−.txt", "minus−.txt"},       {"fullminus－.txt", "fullminus−.txt"},
    {"double‖.txt", "double‖.txt"},     {"parallel∥.txt", "parallel‖.txt"},
    {"¢ £ ¬.txt", "¢ £ ¬.txt"},        {"wide ￠ ￡ ￢.txt", "wide ¢ £ ¬.txt"},
    {"髙橋.txt", "髙橋.txt"},           // FB FC, sent raw in CODE
    {"ⅰⅱ.txt", "ⅰⅱ.txt"},             // FA 40 FA 41
};

std::set<std::string> NamesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

int CopiesIn(const std::vector<std::string>& log)
{
    int copies = 0;
    for (const std::string& line : log) copies += line.starts_with("Copy ") ? 1 : 0;
    return copies;
}

class CodePage932NamesTest : public testing::TestWithParam<std::tuple<Kind, int>> {};

TEST_P(CodePage932NamesTest, ComeBackAsTheyWentAndAsTheyAreTyped)
{
    const auto [kind, mode] = GetParam();
    const std::string why = FtpServerFixture::Unavailable(kind);
    if (!why.empty()) GTEST_SKIP() << why;
    FtpServerFixture server(kind);
    TempDir local;
    std::set<std::string> original;
    std::set<std::string> typed;
    for (const auto& [name, restored] : kNames) {
        WriteFile(local / name, name);
        SetFileTime(local / name, 1700000000);
        original.insert(name);
        typed.insert(restored);
    }
    DialogHarness harness;
    harness.EnterServer(server.Address(), server.User(), server.Password(), true, mode);
    harness.EnterPair(0, local.Path(), server.ServerPath("names"));
    const auto run = [&](int command) {
        harness.view.ClearRecords();
        harness.view.SetText(ids::kLog, "");
        harness.dialog.OnCommand(command);
        EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
        EXPECT_TRUE(harness.view.Questions().empty()) << harness.view.Questions().front();
        return harness.view.LogLines();
    };

    EXPECT_EQ(CopiesIn(run(ids::kOk)), static_cast<int>(std::size(kNames)));
    EXPECT_EQ(CopiesIn(run(ids::kOk)), 0) << "second backup";

    // Over the original folder: every file is its server copy's counterpart, in either form.
    EXPECT_EQ(CopiesIn(run(ids::kRestore)), 0);
    EXPECT_EQ(NamesIn(local.Path()), original);

    TempDir restored;
    harness.EnterPair(0, restored.Path(), server.ServerPath("names"));
    EXPECT_EQ(CopiesIn(run(ids::kRestore)), static_cast<int>(std::size(kNames)));
    EXPECT_EQ(NamesIn(restored.Path()), typed);
    for (const auto& [name, made] : kNames) EXPECT_EQ(ReadFile(restored / made), name) << made;
    EXPECT_EQ(CopiesIn(run(ids::kOk)), 0) << "backup of the restored folder";
}

// Two local names that come to one server name: the folder stops before either is sent.
TEST_P(CodePage932NamesTest, BothFormsOfAPairInOneFolderStopBeforeAnyUpload)
{
    const auto [kind, mode] = GetParam();
    const std::string why = FtpServerFixture::Unavailable(kind);
    if (!why.empty()) GTEST_SKIP() << why;
    FtpServerFixture server(kind);
    TempDir local;
    WriteFile(local / "plain.txt", "plain");
    WriteFile(local / "1月〜3月.txt", "wave dash");
    WriteFile(local / "1月～3月.txt", "full-width tilde");
    DialogHarness harness;
    harness.EnterServer(server.Address(), server.User(), server.Password(), true, mode);
    harness.EnterPair(0, local.Path(), server.ServerPath("pair"));
    harness.dialog.OnCommand(ids::kOk);

    ASSERT_EQ(harness.view.Infos().size(), 1u);
    EXPECT_TRUE(harness.view.Infos()[0].starts_with("Name Error " + local.Path() + "/1月")) << harness.view.Infos()[0];
    EXPECT_EQ(CopiesIn(harness.view.LogLines()), 0);
    EXPECT_FALSE(server.Exists("pair/plain.txt"));
}

INSTANTIATE_TEST_SUITE_P(Servers, CodePage932NamesTest,
                         testing::Combine(testing::Values(Kind::Pyftpdlib, Kind::Vsftpd), testing::Values(kCode, kSjis)),
                         [](const testing::TestParamInfo<std::tuple<Kind, int>>& info) {
                             return std::string(std::get<0>(info.param) == Kind::Pyftpdlib ? "pyftpdlib" : "vsftpd") +
                                    (std::get<1>(info.param) == kCode ? "_CODE" : "_SJIS");
                         });

}  // namespace
