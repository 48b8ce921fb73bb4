#pragma once

// Counts the folder levels of one walk, so that its top level (the pair's own folder) is known.
class WalkLevel {
public:
    explicit WalkLevel(int& depth) : m_depth(depth) { ++m_depth; }
    ~WalkLevel() { --m_depth; }
    WalkLevel(const WalkLevel&) = delete;
    WalkLevel& operator=(const WalkLevel&) = delete;
    bool IsTop() const { return m_depth == 1; }

private:
    int& m_depth;
};
