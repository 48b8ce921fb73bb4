#pragma once

#include <cstdint>
#include <optional>

// What a backup learned of one server's clocks. It is kept between runs, so that a restore
// and a dry run, which write nothing to the server and so cannot store a file to read its
// time back, read the server's times as the backup did.
struct ServerClocks {
    // How far the server's MDTM clock runs ahead of UTC: its zone, to the quarter hour (0
    // for a server that gives UTC, as it should).
    std::optional<std::int64_t> mdtmOffset;
    // How far its LIST times run ahead of UTC, to the quarter hour.
    std::optional<std::int64_t> listingOffset;
    // Its MLSD gives another time than UTC: it is listed with LIST instead.
    bool mlsdNotUtc = false;
    // How many seconds the server's clock runs ahead of this machine's beyond its zone: what
    // it stamps a file with at an upload lies that far after the upload's moment.
    std::int64_t clockError = 0;
    // A probe's file stayed on the server, which would not delete it (a login that may store
    // but not delete): no more probes there, or each backup would leave one more.
    bool probeFileKept = false;
    // The server keeps the time set on a file after its upload: what it lists is the file's
    // own time, and its clock's error does not enter.
    bool timesSet = false;
    bool operator==(const ServerClocks&) const = default;
};
