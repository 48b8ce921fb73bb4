#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

// Which parts of a server file to have asked for while it is read from an offset on, and
// what each answer means. Up to inFlight reads of requestBytes are in flight, as far as the
// read that starts at the size the server gave (so its end is seen in the same round trip),
// and on without bound once the file proves longer. Answers are taken in the order of their
// offsets, so the bytes come out in order.
class SftpReadPlan {
public:
    struct Part {
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
        std::uint32_t id = 0;  // the request's, once asked
    };

    SftpReadPlan(std::uint64_t offset, std::optional<std::uint64_t> size, std::uint32_t requestBytes,
                 std::size_t inFlight);

    // The next part to ask for now, if one is due; Asked records it with its request's id.
    std::optional<Part> Due() const;
    void Asked(const Part& part);
    // The oldest part in flight, taken off the plan: its answer holds the next bytes.
    std::optional<Part> TakeOldest();
    // The answer to part: got bytes, or the server's end of file. A short answer at or past
    // the size the server gave ends the file; anywhere else (a server that sends less than it
    // is asked) the rest is due before every part in flight. False for an answer longer than
    // the part, which no server may send.
    bool Answered(const Part& part, std::size_t got, bool endOfFile);
    bool Ended() const { return m_bEnded; }
    // The ids of the parts in flight, taken off the plan: nobody wants their answers now
    // (the end is seen, or the file let go of).
    std::vector<std::uint32_t> TakeInFlight();

private:
    std::uint64_t m_nNextOffset;
    std::optional<std::uint64_t> m_size;
    std::uint32_t m_nRequestBytes;
    std::size_t m_nInFlight;
    std::deque<Part> m_asked;
    std::optional<Part> m_rest;  // what a short answer left, due first
    bool m_bEnded = false;
};
