/*
 * A QMimeData that carries copies of plugin nodes and also offers, only on demand, the files those
 * nodes stand for in the uri-list and GNOME formats. formats advertises the extra types only when
 * there are nodes. retrieveData answers the private type with this process's id and the file types
 * from fileUrls. fileUrls writes the files on its first call and keeps the URLs in mutable
 * members.
 */
#include "editor/NodeMimeData.h"

#include "model/PluginItemFile.h"
#include "model/ZanthPackage.h"
#include "platform/Exceptions.h"
#include "platform/ProblemReport.h"

#include <unistd.h>
#include <QClipboard>
#include <QGuiApplication>

namespace zpc::editor {

using model::PluginItemPtr;

const QString NodeMimeData::kMimeType = QStringLiteral("application/x-zanthpc-nodes");

namespace {
const QString kUriList = QStringLiteral("text/uri-list");
// What the GNOME file manager pastes from: "copy", then one URL a line.
const QString kCopiedFiles = QStringLiteral("x-special/gnome-copied-files");
}  // namespace

QUrl urlOf(const platform::FolderItemPtr& item) {
    // The path is taken as Latin-1 bytes that are already encoded, so its bytes pass through
    // unchanged.
    return QUrl::fromEncoded(item->URLPath().toLatin1());
}

NodeMimeData::NodeMimeData(std::vector<PluginItemPtr> nodes) : mNodes(std::move(nodes)) {}

const NodeMimeData* NodeMimeData::from(const QMimeData* data) {
    return qobject_cast<const NodeMimeData*>(data);
}

void NodeMimeData::leaveClipboard() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // from() is a qobject_cast, so data from another program is left on the clipboard.
    if (from(clipboard->mimeData())) clipboard->clear();
}

std::vector<PluginItemPtr> NodeMimeData::freshCopies() const {
    std::vector<PluginItemPtr> copies;
    copies.reserve(mNodes.size());
    // Every call copies again, so two pastes get distinct nodes.
    for (const PluginItemPtr& node : mNodes) copies.push_back(node->copy());
    return copies;
}

QList<QUrl> NodeMimeData::fileUrls() const {
    if (mWritten) return mUrls;
    // Set before any writing, so each node is tried at most once. A node that failed stays missing
    // from later answers.
    mWritten = true;
    for (const PluginItemPtr& node : mNodes) {
        const auto file = std::dynamic_pointer_cast<model::PluginItemFile>(node);
        // A linked file, one that holds no bytes but has a data source, gives its own file's URL
        // and nothing is written.
        if (file && !file->holdsBytes()) {
            if (const platform::FolderItemPtr source = file->dataSource()) {
                mUrls << urlOf(source);
                continue;
            }
        }
        bool written = false;
        platform::FolderItemPtr folder;
        // Asked from inside a drag or by the clipboard: nothing may escape.
        try {
            // Each node gets a new extraction folder of its own. Its URL is the child named after
            // the node.
            folder = model::ZanthPackage::newExtractionFolder();
            written = folder && node->store(folder);
        } catch (const platform::FrameworkException&) {
            written = false;
        }
        if (written) {
            mUrls << urlOf(folder->Child(node->name()));
        } else {
            // A folder whose write failed is discarded.
            if (folder) model::ZanthPackage::discardExtractionFolder(folder);
            platform::ProblemReport::note(
                QStringLiteral("Can't write \"%1\" to the temporary folder").arg(node->name()));
        }
    }
    return mUrls;
}

QStringList NodeMimeData::formats() const {
    QStringList all = QMimeData::formats();
    if (!mNodes.empty()) {
        all << kMimeType;
        if (!all.contains(kUriList)) all << kUriList;
        if (!all.contains(kCopiedFiles)) all << kCopiedFiles;
    }
    return all;
}

bool NodeMimeData::hasFormat(const QString& mimeType) const {
    return formats().contains(mimeType);
}

QVariant NodeMimeData::retrieveData(const QString& mimeType, QMetaType type) const {
    // Without nodes, this behaves as a plain QMimeData.
    if (mNodes.empty()) return QMimeData::retrieveData(mimeType, type);
    // The process id lets a reader tell whether the data came from this very run.
    if (mimeType == kMimeType) return QByteArray::number(qint64(::getpid()));
    if (mimeType == kCopiedFiles) {
        QByteArray text("copy");
        // "copy" is followed by one URL per line, with no trailing newline.
        for (const QUrl& url : fileUrls()) text += '\n' + url.toEncoded();
        return text;
    }
    if (mimeType == kUriList) {
        const QList<QUrl> urls = fileUrls();
        // A byte-array request gets CRLF-terminated lines as text; any other request gets a list
        // of QUrl values.
        if (type.id() == QMetaType::QByteArray) {
            QByteArray text;
            for (const QUrl& url : urls) text += url.toEncoded() + "\r\n";
            return text;
        }
        QVariantList list;
        for (const QUrl& url : urls) list << url;
        return list;
    }
    return QMimeData::retrieveData(mimeType, type);
}

}  // namespace zpc::editor
