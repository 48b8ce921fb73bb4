#pragma once

// Command and control ids of the main dialog. The pair rows are numbered by column in
// hundreds plus the row number n (1 to 5).
namespace ids {
inline constexpr int kOk = 1;       // "バックアップ", the Enter key
inline constexpr int kCancel = 2;   // "終了", Esc, the close box
inline constexpr int kAboutCommand = 16;
inline constexpr int kOptions = 1040;  // "オプション(&O)..." of the window's menu

inline constexpr int kServer = 1000;
inline constexpr int kUser = 1001;
inline constexpr int kPassword = 1002;
inline constexpr int kLog = 1028;
inline constexpr int kRestore = 1029;
inline constexpr int kPassive = 1030;
inline constexpr int kKanji = 1032;
inline constexpr int kTotal = 1033;
inline constexpr int kChecked = 1034;
inline constexpr int kFileBar = 1035;
inline constexpr int kRemain = 1036;
inline constexpr int kSpeed = 1037;

inline constexpr int kPairCount = 5;
inline constexpr int kBrowseBase = 2000;  // 2001..2005 folder buttons
inline constexpr int kLocalBase = 2100;   // 2101..2105 local folder edits
inline constexpr int kCheckBase = 2200;   // 2201..2205 pair check boxes
inline constexpr int kRemoteBase = 2300;  // 2301..2305 server folder edits
inline constexpr int kPairBarBase = 2400; // 2401..2405 pair progress bars

constexpr int Browse(int pair) { return kBrowseBase + pair + 1; }
constexpr int Local(int pair) { return kLocalBase + pair + 1; }
constexpr int Check(int pair) { return kCheckBase + pair + 1; }
constexpr int Remote(int pair) { return kRemoteBase + pair + 1; }
constexpr int PairBar(int pair) { return kPairBarBase + pair + 1; }
}  // namespace ids
