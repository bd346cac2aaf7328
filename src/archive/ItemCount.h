#pragma once

#include "model/PluginItemFolder.h"
#include "platform/FolderItem.h"

namespace zpc::archive {

// How many nodes lie below the folder, at any depth: the items a save counts
// as it writes them, one by one.
long long itemsBelow(model::PluginItemFolder& folder);

// How many entries lie below a folder on disk, at any depth, links not
// followed: zip writes a line for each (and one for the folder itself).
long long entriesBelow(const platform::FolderItemPtr& folder);

}  // namespace zpc::archive
