// Undo and redo, the clipboard, and taking items out of the plugin: by a drag
// to another program, or written into a folder ("Extract To...").
#include "archive/ItemCount.h"
#include "controls/ContainerControlBubble.h"
#include "editor/NodeMimeData.h"
#include "editor/PluginListBox.h"
#include "editor/PluginViewerWindow.h"
#include "editor/PluginViewerWindowBusy.h"
#include "editor/TreeEdit.h"
#include "model/PluginItemFile.h"
#include "model/ZanthPackage.h"
#include "platform/DiskFolderItem.h"
#include "platform/Exceptions.h"
#include "platform/NameBytes.h"
#include "platform/ProblemReport.h"
#include "platform/Text.h"
#include "platform/UIServices.h"
#include "platform/WholeFile.h"
#include "platform/Yield.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QSet>
#include <QUndoStack>
#include <optional>

namespace zpc::editor {

using namespace zpc::platform;
using archive::PluginArchive;
using model::PluginItem;
using model::PluginItemFile;
using model::PluginItemFolder;
using model::PluginItemPtr;
using model::ZanthPackage;

namespace {

const QString kAddToHierarchyOnly =
    QStringLiteral("You can add items to the current plugin hierarchy only");
const QString kChooseDestination = QStringLiteral("Please, choose a destination folder.");

bool isArchive(const PluginItemPtr& node) {
    return dynamic_cast<const PluginArchive*>(node.get()) != nullptr;
}

// A node for a file or folder from the desktop, as a drop makes it. Files
// that another run of this program put into its temporary folder are copied
// into memory: they go away when that run ends. One that is gone (copied
// before it went) is named.
PluginItemPtr nodeForUrl(const QUrl& url) {
    if (!url.isLocalFile()) return nullptr;
    FolderItemPtr file;
    try {
        file = GetFolderItem(QString::fromLatin1(url.toEncoded()));
    } catch (const UnsupportedFormatException&) {
        file = nullptr;
    }
    if (!file || !file->Exists()) {
        ProblemReport::note(
            QStringLiteral("Can't add \"%1\": it can't be found")
                .arg(file ? escapeName(file->NativePath()) : url.toDisplayString()));
        return nullptr;
    }
    const bool temporary = ZanthPackage::isTemporaryCopy(file);
    if (file->Directory() && !text::contains(file->Name(), QStringLiteral(".bundle")))
        return temporary ? PluginItemPtr(PluginItemFolder::createStored(file))
                         : PluginItemPtr(PluginItemFolder::create(file, true, nullptr));
    return PluginItemFile::create(file, temporary && !file->Directory());
}

// The nodes have their own copies for the clipboard: later edits of the
// window leave what was copied as it was. A copy is the user's own, standard
// folders in it included: free to rename.
std::vector<PluginItemPtr> copiesOf(const std::vector<PluginItemPtr>& nodes) {
    std::vector<PluginItemPtr> copies;
    for (const PluginItemPtr& node : nodes) {
        if (isArchive(node)) continue;
        PluginItemPtr copy = node->copy();
        std::vector<PluginItem*> pending{copy.get()};
        while (!pending.empty()) {
            PluginItem* item = pending.back();
            pending.pop_back();
            item->setMutableName(true);
            if (PluginItemFolder* folder = item->asFolder())
                for (const PluginItemPtr& child : folder->items()) pending.push_back(child.get());
        }
        copies.push_back(std::move(copy));
    }
    return copies;
}

// Where the open plugins read from: the files their linked nodes stand for,
// and the folders and packages they were read from, as recorded and with
// links followed.
QStringList pathsReadByOpenPlugins() {
    QStringList paths;
    auto add = [&paths](const FolderItemPtr& item) {
        if (!item) return;
        paths << item->NativePath();
        if (const FolderItemPtr real = item->Resolved()) paths << real->NativePath();
    };
    for (PluginViewerWindow* window : PluginViewerWindow::windows()) {
        if (!window->archive()) continue;
        std::vector<PluginItemPtr> pending{window->archive()};
        while (!pending.empty()) {
            const PluginItemPtr node = pending.back();
            pending.pop_back();
            add(node->dataSource());
            if (PluginItemFolder* folder = node->asFolder())
                pending.insert(pending.end(), folder->items().begin(), folder->items().end());
            yield();
        }
    }
    return paths;
}

// Whether replacing the entry would change or take away what an open plugin
// reads: the entry itself, or anything inside it.
bool readByOpenPlugin(const FolderItemPtr& entry, const QStringList& read) {
    QStringList mine{entry->NativePath()};
    if (!entry->IsSymbolicLink())
        if (const FolderItemPtr real = entry->Resolved()) mine << real->NativePath();
    for (const QString& path : read)
        for (const QString& own : mine)
            if (path == own || path.startsWith(own + QLatin1Char('/'))) return true;
    return false;
}

bool clipboardHasItems() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (const NodeMimeData* mine = NodeMimeData::from(data)) return !mine->nodes().empty();
    return data && data->hasUrls();
}

QString escapedForMenu(QString text) {
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

}  // namespace

// ---- The undo stack ----

bool PluginViewerWindow::pushEdit(TreeEdit* edit) {
    std::unique_ptr<TreeEdit> owned(edit);
    if (!owned || owned->isEmpty()) return false;
    // A save, a read or an expansion passes yield points: an edit then would
    // change the tree under it.
    if (!acceptsEdits()) {
        QApplication::beep();
        return false;
    }
    mUndoStack->push(owned.release());
    return true;
}

void PluginViewerWindow::updateChanged() {
    setWindowModified(mChangedAtClean || !mUndoStack->isClean());
}

void PluginViewerWindow::editStateChanged() {
    if (isActiveWindow()) controls::MenuCommandTarget::updateMenus();
}

bool PluginViewerWindow::_EditUndo_Action() {
    if (!acceptsEdits()) {
        QApplication::beep();
    } else if (mUndoStack->canUndo()) {
        if (mCurrentBubble) mCurrentBubble->Close();
        mUndoStack->undo();
    }
    return true;
}

bool PluginViewerWindow::_EditRedo_Action() {
    if (!acceptsEdits()) {
        QApplication::beep();
    } else if (mUndoStack->canRedo()) {
        if (mCurrentBubble) mCurrentBubble->Close();
        mUndoStack->redo();
    }
    return true;
}

// ---- The clipboard ----

PluginItemPtr PluginViewerWindow::pasteTarget() const {
    const PluginItemPtr node = mCurrentSelection;
    if (!node) return nullptr;
    if (node->asFolder()) return node;
    const PluginItemPtr owner = node->owner();
    return owner && owner->asFolder() ? owner : nullptr;
}

// A large folder takes a while to copy: the window is busy meanwhile (its
// yields serve events) and shows progress with Cancel.
std::vector<PluginItemPtr> PluginViewerWindow::copiesOfSelection() {
    if (busy()) {
        QApplication::beep();
        return {};
    }
    const std::vector<PluginItemPtr> nodes = outermostSelectedNodes();
    if (nodes.empty()) return {};
    try {
        Busy busy(this);
        ProgressScope progress(
            nodes.size() == 1
                ? QStringLiteral("Copying \"%1\"").arg(escapeName(nodes.front()->name()))
                : QStringLiteral("Copying %1 items").arg(nodes.size()));
        return copiesOf(nodes);
    } catch (const CancelledException&) {
        return {};
    }
}

bool PluginViewerWindow::copySelection() {
    std::vector<PluginItemPtr> copies = copiesOfSelection();
    if (copies.empty()) return false;
    QGuiApplication::clipboard()->setMimeData(new NodeMimeData(std::move(copies)));
    return true;
}

bool PluginViewerWindow::_EditCopy_Action() {
    copySelection();
    return true;
}

bool PluginViewerWindow::_EditCut_Action() {
    if (!removalRefusal(outermostSelectedNodes()).isEmpty() || !acceptsEdits()) return true;
    // Nothing leaves the tree that is not on the clipboard.
    if (copySelection()) removeNodes(QStringLiteral("Cut"));
    return true;
}

bool PluginViewerWindow::_EditClear_Action() {
    _removeSelection();
    return true;
}

bool PluginViewerWindow::_EditPaste_Action() {
    if (const PluginItemPtr target = pasteTarget())
        addFromData(QGuiApplication::clipboard()->mimeData(), target, QStringLiteral("Paste"));
    return true;
}

// Nodes of this process come as new copies (names kept); files and folders
// from the desktop as a drop makes them. Reading them may be cancelled, and
// then nothing is added.
bool PluginViewerWindow::addFromData(const QMimeData* data, const PluginItemPtr& folder,
                                     const QString& verb) {
    if (!data || !folder || !folder->asFolder()) return false;
    // Refused before anything is read, not only when the edit is pushed.
    if (!acceptsEdits()) {
        QApplication::beep();
        return false;
    }
    std::vector<PluginItemPtr> nodes;
    int refused = 0;
    // Whatever the reading leaves out is named, all of it in one message.
    ProblemReport report(QStringLiteral("%1 problems adding to \"%2\":"),
                         escapeName(folder->name()));
    try {
        Busy busy(this);
        ProgressScope progress(QStringLiteral("Adding to \"%1\"").arg(folder->name()));
        if (const NodeMimeData* mine = NodeMimeData::from(data)) {
            nodes = mine->freshCopies();
        } else {
            for (const QUrl& url : data->urls()) {
                if (!url.isLocalFile()) continue;
                if (PluginItemPtr node = nodeForUrl(url)) nodes.push_back(std::move(node));
                yield();
            }
        }
    } catch (const CancelledException&) {
        // Nothing is added, so nothing was left out.
        report.take();
        return false;
    }
    std::vector<PluginItemPtr> added;
    for (PluginItemPtr& node : nodes) {
        if (node->isValid())
            added.push_back(std::move(node));
        else
            ++refused;
    }
    if (refused > 0) ProblemReport::note(kAddToHierarchyOnly);
    if (added.empty()) return false;
    auto* edit = new TreeEdit(this, TreeEdit::describe(verb, added));
    for (const PluginItemPtr& node : added) edit->insert(folder, node);
    return pushEdit(edit);
}

// ---- Taking items out ----

QMimeData* PluginViewerWindow::dragData() {
    std::vector<PluginItemPtr> copies = copiesOfSelection();
    if (copies.empty()) return nullptr;
    return new NodeMimeData(std::move(copies));
}

// Each item is written into a private folder beside its place and then put
// there in one step, so the folder holds the old item or the new one whole.
// A name that is taken is replaced only when the user says so.
void PluginViewerWindow::extractSelection() {
    // It reads what a running save or read is reading.
    if (busy()) {
        QApplication::beep();
        return;
    }
    std::vector<PluginItemPtr> nodes;
    for (const PluginItemPtr& node : outermostSelectedNodes())
        if (!isArchive(node)) nodes.push_back(node);
    if (nodes.empty()) return;
    FileDialogRequest request;
    request.kind = FileDialogRequest::SelectFolder;
    request.promptText = kChooseDestination;
    request.window = this;
    const FolderItemPtr destination = ui().fileDialog(request);
    if (!destination || !destination->Directory()) return;

    ProblemReport report(QStringLiteral("%1 items could not be extracted:"));
    try {
        writeOut(nodes, destination);
    } catch (const CancelledException&) {
        // Each item is whole or absent already; the rest is not written.
    }
}

void PluginViewerWindow::writeOut(const std::vector<PluginItemPtr>& nodes,
                                  const FolderItemPtr& destination) {
    std::vector<PluginItemPtr> approved;
    std::optional<QStringList> read;
    QSet<QString> names;
    for (const PluginItemPtr& node : nodes) {
        // Written there already, it would be replaced by the next one.
        if (names.contains(node->name())) {
            ProblemReport::note(
                QStringLiteral("Can't extract \"%1\": another item of that name goes there")
                    .arg(escapeName(node->name())));
            continue;
        }
        names.insert(node->name());
        const FolderItemPtr target = destination->Child(node->name());
        if (!target->Exists() && !target->IsSymbolicLink()) {
            approved.push_back(node);
            continue;
        }
        // Saving over what a plugin reads from would lose the very files the
        // plugin needs to be saved again.
        if (!read) read = pathsReadByOpenPlugins();
        if (readByOpenPlugin(target, *read)) {
            ProblemReport::note(
                QStringLiteral("Can't replace \"%1\": an open plugin reads files there")
                    .arg(node->name()));
            continue;
        }
        if (target->Locked() && !target->IsSymbolicLink()) {
            ProblemReport::note(
                QStringLiteral("Can't replace \"%1\": it is read-only").arg(node->name()));
            continue;
        }
        MessageDialogRequest ask;
        ask.icon = kIconCaution;
        ask.message = QStringLiteral("\"%1\" already exists in \"%2\". Do you want to replace it?")
                          .arg(node->name(), destination->Name());
        ask.explanation = QStringLiteral("Replacing it overwrites what is there now.");
        ask.actionCaption = QStringLiteral("Replace");
        ask.cancelVisible = true;
        ask.window = this;
        if (ui().messageDialog(ask) == kAnswerAction) approved.push_back(node);
    }
    if (approved.empty()) return;

    // Each node counts once it is written, those in folders as their folder
    // writes them.
    long long items = 0;
    for (const PluginItemPtr& node : approved)
        items += 1 + (node->asFolder() ? archive::itemsBelow(*node->asFolder()) : 0);
    Busy busy(this);
    ProgressScope progress(QStringLiteral("Extracting to \"%1\"").arg(destination->Name()), items);
    int error = 0;
    const std::shared_ptr<SaveFolder> in = SaveFolder::hold(destination, error);
    for (const PluginItemPtr& node : approved) {
        const QByteArray entry = entryName(destination->Child(node->name()));
        const std::unique_ptr<PrivateFolder> privateFolder =
            in ? PrivateFolder::create(in, error) : nullptr;
        if (!privateFolder) {
            ProblemReport::note(
                QStringLiteral("Can't write into \"%1\"").arg(destination->NativePath()));
            return;
        }
        // A cancel passes through: the private folder goes with all it holds.
        const bool placed = !entry.isEmpty() &&
                            node->store(DiskFolderItem::fromBytes(privateFolder->path())) &&
                            privateFolder->place(entry, entry, true, error);
        if (!placed) ProblemReport::note(QStringLiteral("Can't extract \"%1\"").arg(node->name()));
        ProgressScope::advance();
    }
}

// ---- The Edit menu ----

void PluginViewerWindow::enableEditItems() {
    const bool idle = acceptsEdits();
    if (QAction* undo = menuItem(QStringLiteral("EditUndo"))) {
        undo->setEnabled(idle && mUndoStack->canUndo());
        if (mUndoStack->canUndo())
            undo->setText(QStringLiteral("Undo ") + escapedForMenu(mUndoStack->undoText()));
    }
    if (QAction* redo = menuItem(QStringLiteral("EditRedo"))) {
        redo->setEnabled(idle && mUndoStack->canRedo());
        if (mUndoStack->canRedo())
            redo->setText(QStringLiteral("Redo ") + escapedForMenu(mUndoStack->redoText()));
    }
    const std::vector<PluginItemPtr> nodes = outermostSelectedNodes();
    bool copyable = !nodes.empty();
    for (const PluginItemPtr& n : nodes) copyable = copyable && !isArchive(n);
    const bool removable = idle && removalRefusal(nodes).isEmpty();
    auto enable = [this](const char* name, bool on) {
        if (QAction* item = menuItem(QLatin1String(name))) item->setEnabled(on);
    };
    enable("EditCopy", idle && copyable);
    enable("EditCut", idle && copyable && removable);
    enable("EditClear", removable);
    enable("EditPaste", idle && pasteTarget() && clipboardHasItems());
}

}  // namespace zpc::editor
