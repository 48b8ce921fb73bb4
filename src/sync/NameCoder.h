#pragma once

#include <optional>
#include <string>
#include <string_view>

// How the names of one coding mode ("CODE", "SJIS", "UTF8", by the profile's Kanji value)
// turn between the local form (UTF-8) and the decoded server form, and which names the
// server is not to hold. A value: the walks' plans take one, and it does no I/O.
class NameCoder {
public:
    explicit NameCoder(int kanjiMode) : m_nKanji(kanjiMode) {}

    // A name or path between the local form and the decoded server form; nullopt when it
    // has no form on the other side. Where code page 932 has one code for two characters
    // ("〜" and "～" are both 81 60), both go to that code, and it reads back as the one a
    // Linux input method types ("〜"; likewise "—", "−", "‖", "¢", "£", "¬").
    std::optional<std::string> ServerForm(std::string_view local) const;
    std::optional<std::string> LocalForm(std::string_view server) const;
    // The decoded server name of a local entry; nullopt when the server is not to hold it.
    std::optional<std::string> ServerNameOf(std::string_view localName) const;
    // A decoded or encoded server path as the log and the boxes show it.
    std::string ShownServerPath(std::string_view server) const;
    // A "/" or "\" of its own in a decoded server name, not a byte of a wider character.
    bool HoldsSeparator(std::string_view serverName) const;
    // A device name no listing may hold, in any case.
    static bool IsReservedName(std::string_view name);
    // Whether a non-ASCII server name reads back under another code than it was listed in
    // (code page 932 gives some characters two codes).
    bool HasAnotherCode(std::string_view serverName) const;

private:
    int m_nKanji;
};
