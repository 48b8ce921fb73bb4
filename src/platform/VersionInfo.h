#pragma once

// The program's version resource.
namespace version {
inline constexpr const char* kFileVersion = "1.0.0.1";
inline constexpr const char* kLegalCopyright = "Copyright (C) 2025 Marovinde";
}  // namespace version
