#pragma once

#include "archive/PluginCheck.h"

#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QStringList>
#include <optional>
#include <vector>

class QPainter;

namespace zpc::editor {

class PluginListBox;

// What the plugin check found in one editor window, by row: each node's own
// errors and warnings, and the worst of those below each folder, so a
// collapsed folder can say that something inside it needs a look. It draws
// the rows' badges and answers the list's tool tips with the messages.
class PluginFindings : public QObject {
    Q_OBJECT
public:
    static constexpr int kBadgeSize = 14;
    static constexpr int kBadgeMargin = 6;

    explicit PluginFindings(PluginListBox* list);

    // Checks the tree again. fresh: every file is read anew; otherwise only
    // those that changed since the last check. A cancelled check leaves no
    // findings (they would be stale) and answers false.
    bool check(model::PluginItemFolder& root, bool fresh);
    bool cancelled() const { return mCancelled; }

    // The errors and warnings, sorted by path.
    const std::vector<archive::Finding>& findings() const { return mFindings; }
    archive::FindingCounts counts() const { return archive::countFindings(mFindings); }
    // "2 errors, 1 warning", "No problems found", "Check cancelled".
    QString summary() const;

    // The badge a row carries: the worst of the node's own findings and, for
    // a collapsed folder, of everything below it.
    std::optional<archive::Severity> badgeFor(const model::PluginItem* node, bool collapsed) const;
    // The node's own messages, "error: ..." one per line.
    QStringList messagesFor(const model::PluginItem* node) const;

    // The badge over the right edge of a row cell (cell coordinates).
    void paintBadge(QPainter& g, int row, int cellWidth, int cellHeight) const;
    static QRect badgeRect(int cellWidth, int cellHeight);
    static void drawBadge(QPainter& g, const QRect& r, archive::Severity severity);
    static QColor badgeColour(archive::Severity severity);
    // A badge as a picture, for buttons and lists.
    static QPixmap badgePixmap(archive::Severity severity);

signals:
    void changed();

protected:
    // The list's tool tips: a row with findings shows its messages.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void index();

    PluginListBox* mList;
    archive::PluginCheck mCheck;
    std::vector<archive::Finding> mFindings;
    QHash<const model::PluginItem*, archive::Severity> mOwn;
    QHash<const model::PluginItem*, archive::Severity> mBelow;
    QHash<const model::PluginItem*, QStringList> mMessages;
    bool mCancelled = false;
};

}  // namespace zpc::editor
