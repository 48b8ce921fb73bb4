#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ftp/FtpReplyReader.h"

// What a server's FEAT reply says it offers: one entry per feature line, its name
// ("MLST", "AUTH", "UTF8") and the rest of the line ("type*;size*;modify*;", "TLS").
// A refused FEAT offers nothing.
class FtpFeatures {
public:
    static FtpFeatures FromReply(const FtpReply& reply);

    // "MLST": some line names the feature. "AUTH TLS": some line of that feature lists the
    // parameter, alone or among others separated by ";", "," or blanks ("MLST modify" for
    // "modify*;size*;", the star marking a fact that is turned on). Case is ignored.
    bool Has(std::string_view feature) const;
    // The parameters of the first line naming feature; empty when none does.
    std::string Parameters(std::string_view feature) const;

private:
    struct Line {
        std::string name;        // in capitals
        std::string parameters;  // as listed
    };
    std::vector<Line> m_lines;
};
