/*
 * Fills a LocalListing with one local folder's entries, giving each its size, write time and kind.
 */
#include "platform/LocalFileFind.h"
#include "sync/FolderPlan.h"

namespace {
LocalKind KindOf(const LocalFileFind& finder)
{
    if (finder.IsDirectory()) return LocalKind::Folder;
    if (finder.IsRegularFile()) return LocalKind::File;
    if (finder.IsLinkToFile()) return LocalKind::LinkToFile;
    if (finder.IsLinkToDirectory()) return LocalKind::LinkToFolder;
    return LocalKind::Other;
}
}  // namespace

bool ListLocalFolder(const std::string& folder, LocalListing& listing)
{
    LocalFileFind finder;
    bool more = finder.FindFile(folder);
    listing.listed = more;
    while (more) {
        // The result tells whether another entry follows, so the one just loaded is still added
        // when it is false; leaving the loop here would lose the last.
        more = finder.FindNextFile();
        if (finder.IsDots()) continue;
        listing.Add(finder.GetFileName(), finder.GetLength(), finder.GetLastWriteTime(), KindOf(finder),
                    finder.GetLastWriteNanoseconds());
    }
    return listing.listed;
}
