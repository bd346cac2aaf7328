#pragma once

#include "model/PluginItem.h"

#include <QList>
#include <QMimeData>
#include <QUrl>
#include <vector>

namespace zpc::editor {

// Items of a plugin on the clipboard or in a drag, twice over: as nodes that
// an editor window of this process turns back into copies, and as the files
// they stand for ("text/uri-list") for a file manager. A linked file gives
// its own file; a file held in memory, or a folder, is written into this
// run's temporary folder (removed when the program ends) the first time
// anybody asks for the files.
//
// The nodes are copies taken when the data was made, so later edits of the
// window change nothing on the clipboard.
class NodeMimeData : public QMimeData {
    Q_OBJECT
public:
    // Present whenever nodes are; another program sees it and can ignore it.
    static const QString kMimeType;

    explicit NodeMimeData(std::vector<model::PluginItemPtr> nodes);

    // The data as this process made it, or nil (another program's data).
    static const NodeMimeData* from(const QMimeData* data);
    // Empties the clipboard if it holds this run's items: as the program
    // ends, its temporary copies go, and nobody may be offered them (nor ask
    // for them to be written) any more.
    static void leaveClipboard();

    const std::vector<model::PluginItemPtr>& nodes() const { return mNodes; }
    // New copies, with identifiers of their own, for one paste or drop.
    std::vector<model::PluginItemPtr> freshCopies() const;
    // The files, written out on the first call; what could not be written is
    // noted in the problem report and left out.
    QList<QUrl> fileUrls() const;

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    std::vector<model::PluginItemPtr> mNodes;
    mutable bool mWritten = false;
    mutable QList<QUrl> mUrls;
};

// The URL of an entry, its name kept as bytes.
QUrl urlOf(const platform::FolderItemPtr& item);

}  // namespace zpc::editor
