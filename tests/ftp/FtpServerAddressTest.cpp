// The server field: host with an optional port, IPv6 in brackets, an optional scheme that says
// how the connection is secured.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ftp/FtpServerAddress.h"

namespace {

// Runs a table of typed server strings through FtpServerAddress::Parse, and separately checks
// Text, which turns a host and port back into a string. Each row carries the input and what must
// come out of it, and one parameterised body compares the two, so a new rule for the field is a
// new row rather than new code. Whether the parse succeeds is settled first, because a refused
// address has no parts to compare. The rows fill the fields by position, so changing the field
// order here would change what the table means.
struct AddressCase {
    const char* id;
    std::string server;
    // Zero leaves the choice to the parser: 21 without a scheme, 990 for ftps and 22 for sftp. A
    // port written in the string wins, so "host:2121" with 990 here gives 2121.
    int defaultPort;
    // When this is false, host and port below are fillers that the test does not compare.
    bool valid;
    std::string host;
    int port;
    // Rows without a scheme leave this out and so expect Offered; a row with an accepted scheme
    // has to name its own value.
    FtpSecurity security = FtpSecurity::Offered;
};

class ServerAddressTest : public ::testing::TestWithParam<AddressCase> {};

// Shows up as one test per row, so a failing input is reported under its own id and does not stop
// the others.
TEST_P(ServerAddressTest, ParsesAsTheTableSays)
{
    const AddressCase& c = GetParam();
    const std::optional<FtpServerAddress> address = FtpServerAddress::Parse(c.server, c.defaultPort);
    // This has to be an ASSERT: it leaves the test on a mismatch, so the lines below do not
    // dereference an empty optional when a valid row was refused.
    ASSERT_EQ(address.has_value(), c.valid);
    if (c.valid) {
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
        EXPECT_EQ(address->security, c.security);
    }
}

// The last argument names each test after the row's id. GoogleTest needs these names to be unique
// and free of blanks and punctuation, hence the underscores. Some rows sit just outside a limit:
// the label of 64 letters is one over the 63 that DNS allows, and port 70000 is above 65535.
INSTANTIATE_TEST_SUITE_P(
    Servers, ServerAddressTest,
    ::testing::Values(
        AddressCase{"bare_name", "ftp.example.jp", 0, true, "ftp.example.jp", 21},
        AddressCase{"name_and_port", "127.0.0.1:2121", 0, true, "127.0.0.1", 2121},
        AddressCase{"default_port_given", "host", 990, true, "host", 990},
        AddressCase{"port_in_name_wins", "host:2121", 990, true, "host", 2121},
        AddressCase{"v6_bracketed_port", "[::1]:2121", 0, true, "::1", 2121},
        AddressCase{"v6_bracketed", "[::1]", 0, true, "::1", 21},
        AddressCase{"v6_bare", "fe80::1", 0, true, "fe80::1", 21},
        AddressCase{"empty", "", 0, false, "", 0},
        AddressCase{"port_only", ":21", 0, false, "", 0},
        AddressCase{"port_not_a_number", "host:21x", 0, false, "", 0},
        AddressCase{"port_zero", "host:0", 0, false, "", 0},
        AddressCase{"port_too_big", "host:70000", 0, false, "", 0},
        AddressCase{"empty_port", "host:", 0, false, "", 0},
        AddressCase{"v6_unclosed", "[::1", 0, false, "", 0},
        AddressCase{"v6_junk_after", "[::1]x", 0, false, "", 0},
        AddressCase{"blanks_around", " \t127.0.0.1:2121 ", 0, true, "127.0.0.1", 2121},
        AddressCase{"ideographic_blanks", "\xE3\x80\x80host\xE3\x80\x80", 0, true, "host", 21},
        AddressCase{"only_blanks", "   ", 0, false, "", 0},
        AddressCase{"v6_zone", "[fe80::1%eth0]:2121", 0, true, "fe80::1%eth0", 2121},
        AddressCase{"name_with_trailing_dot", "ftp.example.jp.", 0, true, "ftp.example.jp.", 21},
        AddressCase{"name_with_underscore", "nas_01.local", 0, true, "nas_01.local", 21},
        // Refused as no host, where a name lookup once had the last word (blank_inside was
        // taken as the host "my host").
        AddressCase{"blank_inside", "my host", 0, false, "", 0},
        AddressCase{"two_colons_not_v6", ":21[::1]:2121", 0, false, "", 0},
        AddressCase{"v6_bare_invalid", "fe80::1::2", 0, false, "", 0},
        AddressCase{"v6_bracketed_not_v6", "[ftp.example.jp]:21", 0, false, "", 0},
        AddressCase{"v6_empty_zone", "[fe80::1%]", 0, false, "", 0},
        AddressCase{"slash_without_scheme", "host/backup", 0, false, "", 0},
        AddressCase{"line_break", "host\r\nUSER x", 0, false, "", 0},
        AddressCase{"label_starts_with_hyphen", "-host.example", 0, false, "", 0},
        AddressCase{"empty_label", "a..example", 0, false, "", 0},
        AddressCase{"label_too_long", std::string(64, 'a') + ".example", 0, false, "", 0},
        AddressCase{"numeric_not_ipv4", "999.1.1.1", 0, false, "", 0},
        AddressCase{"not_ascii", "日本.example", 0, false, "", 0},
        AddressCase{"ftp_scheme", "ftp://host", 0, true, "host", 21, FtpSecurity::Plain},
        AddressCase{"ftp_pasted", " ftp://host:2121/ ", 0, true, "host", 2121, FtpSecurity::Plain},
        AddressCase{"ftp_scheme_capitals", "FTP://Host", 0, true, "Host", 21, FtpSecurity::Plain},
        AddressCase{"ftpes", "ftpes://host", 0, true, "host", 21, FtpSecurity::Explicit},
        AddressCase{"ftpes_port", "ftpes://host:2121", 0, true, "host", 2121, FtpSecurity::Explicit},
        AddressCase{"ftps_implicit_port", "ftps://host", 0, true, "host", 990, FtpSecurity::Implicit},
        AddressCase{"ftps_port", "ftps://host:9990/", 0, true, "host", 9990, FtpSecurity::Implicit},
        AddressCase{"ftps_v6", "ftps://[::1]", 0, true, "::1", 990, FtpSecurity::Implicit},
        AddressCase{"ftps_v6_port", "ftpes://[::1]:2121/", 0, true, "::1", 2121, FtpSecurity::Explicit},
        AddressCase{"scheme_only", "ftp://", 0, false, "", 0},
        AddressCase{"scheme_slash_only", "ftps:///", 0, false, "", 0},
        AddressCase{"scheme_with_path", "ftp://host/backup", 0, false, "", 0},
        AddressCase{"scheme_with_user", "ftp://bob@host", 0, false, "", 0},
        AddressCase{"sftp", "sftp://host", 0, true, "host", 22, FtpSecurity::Ssh},
        AddressCase{"sftp_port_v6", "SFTP://[::1]:2222/", 0, true, "::1", 2222, FtpSecurity::Ssh},
        AddressCase{"sftp_with_user", "sftp://bob@host", 0, false, "", 0},
        AddressCase{"unknown_scheme", "http://host", 0, false, "", 0},
        AddressCase{"scheme_bad_port", "ftp://host:port/", 0, false, "", 0}),
    [](const ::testing::TestParamInfo<AddressCase>& info) { return std::string(info.param.id); });

// The brackets keep the colons of an IPv6 host apart from the one before the port; a host without
// colons gets none.
TEST(ServerAddressText, BracketsIpv6)
{
    // The parentheses around the expression are needed: the preprocessor does not treat braces as
    // grouping, so the comma between host and port would otherwise split the macro's arguments.
    EXPECT_EQ((FtpServerAddress{"::1", 2121}.Text()), "[::1]:2121");
    // The port is written out even when it is 21, the one Parse would assume.
    EXPECT_EQ((FtpServerAddress{"host", 21}.Text()), "host:21");
}

}  // namespace
