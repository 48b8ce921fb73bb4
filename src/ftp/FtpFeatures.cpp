/*
 * Turns the text of a FEAT reply into a list of names and parameters, then answers questions from
 * that list alone. FromReply cuts the text line by line and stores names in capitals, so Has and
 * Parameters need only capitalise what they are asked for and compare. Parameters keep the
 * server's spelling, and Has capitalises them piece by piece through ListsParameter.
 */
#include "ftp/FtpFeatures.h"

#include <algorithm>
#include <utility>

#include "platform/AsciiCase.h"

namespace {

bool IsSeparator(char c)
{
    return c == ' ' || c == '\t' || c == ';' || c == ',';
}

// wanted must come in capitals, as Has passes it, because just the listed side is capitalised
// here. Whole pieces are compared: in "type*;size*;" SIZE is found, SIZ is not.
bool ListsParameter(std::string_view parameters, std::string_view wanted)
{
    std::size_t pos = 0;
    while (pos < parameters.size()) {
        while (pos < parameters.size() && IsSeparator(parameters[pos]))
            ++pos;
        const std::size_t begin = pos;
        while (pos < parameters.size() && !IsSeparator(parameters[pos]))
            ++pos;
        std::string_view parameter = parameters.substr(begin, pos - begin);
        if (!parameter.empty() && parameter.back() == '*')  // an MLST fact that is turned on
            parameter.remove_suffix(1);
        if (!parameter.empty() && AsciiUpper(parameter) == wanted)
            return true;
    }
    return false;
}

}  // namespace

FtpFeatures FtpFeatures::FromReply(const FtpReply& reply)
{
    FtpFeatures features;
    if (reply.code != 211)
        return features;
    // "211-Features:", then one feature a line (led by a space), then "211 End". The first
    // and the last line carry the code and are no features.
    std::string_view text = reply.text;
    bool first = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a final newline end is npos, and npos + 1 wraps to 0: nothing would be removed
        // and the loop would not end.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const bool carriesCode = line.size() >= 3 && line.substr(0, 3) == "211" &&
                                 (line.size() == 3 || line[3] == ' ' || line[3] == '-');
        // The exchange has to stand first: after carriesCode it would be skipped for a coded first
        // line, and the first feature would then be dropped as the heading.
        if (std::exchange(first, false) || carriesCode)
            continue;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        if (line.empty())
            continue;
        const std::size_t blank = line.find_first_of(" \t");
        Line feature;
        feature.name = AsciiUpper(line.substr(0, blank));
        if (blank != std::string_view::npos) {
            std::string_view parameters = line.substr(blank);
            while (!parameters.empty() && (parameters.front() == ' ' || parameters.front() == '\t'))
                parameters.remove_prefix(1);
            feature.parameters.assign(parameters);
        }
        features.m_lines.push_back(std::move(feature));
    }
    return features;
}

bool FtpFeatures::Has(std::string_view feature) const
{
    const std::size_t blank = feature.find(' ');
    const std::string name = AsciiUpper(feature.substr(0, blank));
    const std::string parameter =
        blank == std::string_view::npos ? std::string() : AsciiUpper(feature.substr(blank + 1));
    // One feature may stand on several lines, such as "AUTH TLS" and "AUTH SSL", so a line that
    // lacks the parameter does not end the search.
    return std::any_of(m_lines.begin(), m_lines.end(), [&](const Line& line) {
        return line.name == name && (parameter.empty() || ListsParameter(line.parameters, parameter));
    });
}

std::string FtpFeatures::Parameters(std::string_view feature) const
{
    const std::string name = AsciiUpper(feature);
    for (const Line& line : m_lines)
        if (line.name == name)
            return line.parameters;
    return {};
}
