/*
 * Counts what lies below a folder. itemsBelow walks the model tree with an explicit stack.
 * entriesBelow walks the disk with nftw, adding into a counter at file scope.
 */
#include "archive/ItemCount.h"

#include "platform/NameBytes.h"

#include <ftw.h>
#include <vector>

namespace zpc::archive {

long long itemsBelow(model::PluginItemFolder& folder) {
    long long n = 0;
    // Without recursion: a tree read from disk may be as deep as the disk's.
    std::vector<model::PluginItemFolder*> pending{&folder};
    while (!pending.empty()) {
        model::PluginItemFolder* f = pending.back();
        pending.pop_back();
        for (const model::PluginItemPtr& child : f->items()) {
            ++n;
            if (model::PluginItemFolder* sub = child->asFolder()) pending.push_back(sub);
        }
    }
    return n;
}

namespace {
// Reset at the start of each entriesBelow call.
long long gEntries = 0;
int countEntry(const char*, const struct stat*, int, struct FTW*) {
    ++gEntries;
    return 0;
}
}  // namespace

long long entriesBelow(const platform::FolderItemPtr& folder) {
    if (!folder) return 0;
    gEntries = 0;
    const QByteArray path = platform::encodeName(folder->NativePath());
    // If nftw fails, the result is 0 rather than a partial count.
    if (::nftw(path.constData(), countEntry, 32, FTW_PHYS) != 0) return 0;
    // nftw also visits the folder itself. For example, a folder holding two files counts 3 and
    // returns 2.
    return gEntries > 0 ? gEntries - 1 : 0;
}

}  // namespace zpc::archive
