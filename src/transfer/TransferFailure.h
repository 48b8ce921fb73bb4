#pragma once

#include <cstdint>

// Why a transfer failed, where the program can tell the user more than "PutFile Error" or
// "GetFile Error" does; each failure is classified once, where the transfer meets it.
enum class TransferFailure : std::uint8_t {
    Unexplained,       // the server refused, the connection failed: the server's words are elsewhere
    SourceChanged,     // the local file changed while it was sent, twice running
    LocalDiskFull,     // the local disk is full, or its reserve would be taken
    LongerThanListed,  // the server's file went on far past the size it was listed with
    ServerCopyShort,   // the server's size of an upload's temporary copy is not the bytes sent
    ServerFull,        // the server has no room for the upload, and none could be made
};

// The reason in the window's language, for the line after the box's own text; nullptr when
// there is nothing to add.
const char* TransferFailureReason(TransferFailure failure);
