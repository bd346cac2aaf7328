/*
 * Walks a folder tree with an explicit stack of frames, one per folder being read; walk pushes the
 * top folder and calls step until the stack is empty. Each step handles one entry of the top
 * frame: files go to the visitor, folders go through meetFolder, and everything else is noted in
 * ProblemReport. mOpen maps the identity of each folder on the stack to its frame, which catches a
 * folder leading back to one holding it. mFollowed remembers folders reached through links, so a
 * second link to one of them is left out.
 */
#include "platform/TreeWalk.h"

#include "platform/NameBytes.h"
#include "platform/ProblemReport.h"
#include "platform/Yield.h"

#include <QStringList>
#include <cerrno>

namespace zpc::platform {

namespace {

// An error code of 0 is reported as EIO, so a message never gives success as its reason.
QString reason(int error) {
    return qt_error_string(error ? error : EIO);
}

void leftOut(const QString& path, const QString& why) {
    ProblemReport::note(QStringLiteral("Left out \"%1\": %2").arg(path, why));
}

}  // namespace

TreeWalk::Visitor::~Visitor() = default;
void TreeWalk::Visitor::leave(int) {}

QString TreeWalk::Entry::path() const {
    return mWalk ? mWalk->pathOf(mFrame, name) : shown(name);
}

QString TreeWalk::shown(const QString& name) {
    return escapeName(name);
}

// Walks parent links up to the top frame. For example, with frames 0, 1 and 2 chained, the result
// is the names of frames 0, 1 and 2, then name, joined by '/'.
QString TreeWalk::pathOf(int frame, const QString& name) const {
    QStringList parts{shown(name)};
    for (int f = frame; f >= 0; f = mFrames[size_t(f)].parent)
        parts.prepend(shown(mFrames[size_t(f)].name));
    return parts.join(QLatin1Char('/'));
}

void TreeWalk::walk(const FolderItemPtr& folder, Visitor& visitor, const QString& label) {
    if (!folder) return;
    TreeWalk walk;
    walk.enter(folder, 0, label, folder->fileIdentity(), -1);
    while (!walk.mFrames.empty()) walk.step(visitor);
}

void TreeWalk::enter(const FolderItemPtr& folder, int token, const QString& name,
                     const QByteArray& identity, int parent) {
    Frame frame;
    frame.folder = folder;
    frame.token = token;
    frame.parent = parent;
    frame.name = name;
    frame.identity = identity;
    // A failed listing is noted, but the frame is still pushed, so the visitor still gets leave
    // for its token.
    frame.count = folder->Count();
    if (folder->LastErrorCode() != 0) {
        const QString path = parent < 0 ? shown(name) : pathOf(parent, name);
        ProblemReport::note(QStringLiteral("Can't read the folder \"%1\": %2")
                                .arg(path, reason(folder->LastErrorCode())));
    }
    // The frame's index is the vector size before the push.
    if (!identity.isEmpty()) mOpen.insert(identity, int(mFrames.size()));
    mFrames.push_back(std::move(frame));
}

void TreeWalk::step(Visitor& visitor) {
    const int index = int(mFrames.size()) - 1;
    Frame& frame = mFrames.back();
    // Entries are numbered from 1 to count, because next starts at 1. The frame is popped before
    // leave, so mOpen no longer holds it.
    if (frame.next > frame.count) {
        const int token = frame.token;
        if (!frame.identity.isEmpty()) mOpen.remove(frame.identity);
        mFrames.pop_back();
        visitor.leave(token);
        return;
    }
    // next is advanced and folder is copied here: meetFolder may push a frame, which can
    // reallocate mFrames and leave frame dangling.
    const int i = frame.next++;
    ProgressScope::advance();
    const FolderItemPtr folder = frame.folder;
    Entry entry;
    entry.in = frame.token;
    entry.mWalk = this;
    entry.mFrame = index;
    entry.folder = folder;
    entry.item = folder->TrueItem(i);
    // An entry with no item is skipped without a note.
    if (!entry.item) {
        yield();
        return;
    }
    entry.name = entry.item->Name();
    // Invisible files are no part of a plugin; invisible folders are.
    const bool visible = entry.item->Visible();
    // The listing's word where it gives one: no second look per file.
    const std::optional<EntryKind> listed = folder->ListedKind(i);
    // The listing's kind, when given, saves a second look at the item.
    switch (listed ? *listed : entry.item->Kind()) {
        case EntryKind::Folder:
            meetFolder(visitor, entry, false);
            break;
        case EntryKind::File:
            if (visible) visitor.file(entry);
            break;
        case EntryKind::Other:
            if (visible) leftOut(entry.path(), QStringLiteral("it is no file or folder"));
            break;
        case EntryKind::Missing:
            if (visible)
                ProblemReport::note(QStringLiteral("Can't read \"%1\": %2")
                                        .arg(entry.path(), reason(entry.item->LastErrorCode())));
            break;
        case EntryKind::Link: {
            const FolderItemPtr own = entry.item;
            // Item(i) stands for what the link leads to; if it is null, the entry is dropped
            // without a note.
            entry.item = folder->Item(i);
            if (!entry.item) break;
            switch (entry.item->Kind()) {
                case EntryKind::Folder:
                    meetFolder(visitor, entry, true);
                    break;
                case EntryKind::File:
                    if (visible) visitor.file(entry);
                    break;
                case EntryKind::Missing: {
                    if (!visible) break;
                    const int error = entry.item->LastErrorCode();
                    // ENOENT or ENOTDIR means a dangling link, and ELOOP means a link circle; any
                    // other error is reported as it is.
                    if (error == ENOENT || error == ENOTDIR)
                        leftOut(entry.path(), QStringLiteral("the link leads nowhere"));
                    else if (error == ELOOP)
                        leftOut(entry.path(), QStringLiteral("the link leads round in a circle"));
                    else
                        ProblemReport::note(QStringLiteral("Can't read \"%1\": %2")
                                                .arg(entry.path(), reason(error)));
                    break;
                }
                default:
                    if (visible)
                        leftOut(entry.path(),
                                QStringLiteral("the link leads to no file or folder"));
                    break;
            }
            break;
        }
    }
    yield();
}

void TreeWalk::meetFolder(Visitor& visitor, const Entry& entry, bool throughLink) {
    const QByteArray identity = entry.item->fileIdentity();
    // A folder with no identity skips both loop checks and is always offered to the visitor.
    if (!identity.isEmpty()) {
        const auto open = mOpen.constFind(identity);
        if (open != mOpen.constEnd()) {
            const Frame& holder = mFrames[size_t(*open)];
            const QString holderPath =
                holder.parent < 0 ? shown(holder.name) : pathOf(holder.parent, holder.name);
            leftOut(entry.path(),
                    QStringLiteral("it leads back to \"%1\", which holds it").arg(holderPath));
            return;
        }
        // Only folders reached through links are recorded, so a link to a folder first met
        // directly, and no longer open, is still followed.
        if (throughLink) {
            const auto followed = mFollowed.constFind(identity);
            if (followed != mFollowed.constEnd()) {
                leftOut(entry.path(),
                        QStringLiteral("\"%1\" leads to the same folder, which is read once")
                            .arg(*followed));
                return;
            }
            mFollowed.insert(identity, entry.path());
        }
    }
    // A negative token means no frame is pushed, so leave is not called for that folder.
    const int token = visitor.folder(entry);
    // The new frame's parent is the frame listing the entry, which pathOf follows.
    if (token >= 0) enter(entry.item, token, entry.name, identity, entry.mFrame);
}

}  // namespace zpc::platform
