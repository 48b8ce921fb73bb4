#pragma once

#include <functional>

// What a backup that keeps versions (sync/KeptVersions.h) does around a store.
struct UploadHooks {
    // Once the new copy is complete under its temporary name, before it takes the file's
    // place: moves the old copy aside. False (after its box) leaves the old copy in place,
    // and the new one goes.
    std::function<bool()> beforeReplacing;
    // The server had no room for the file: true when room was made, and the store is tried
    // again.
    std::function<bool()> makeRoom;
    // The server renames nothing, so nothing could be kept: no store goes straight to the
    // file's name, and this shows why.
    std::function<void()> cannotKeep;
};
