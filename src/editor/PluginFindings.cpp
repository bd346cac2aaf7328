/*
 * Runs the plugin check over a tree and keeps its errors and warnings. Each finding is indexed by
 * node pointer: the worst severity per node goes into mOwn, the worst per ancestor into mBelow,
 * and message text into mMessages. check runs in order: check, then index, then a viewport update,
 * then changed. paintBadge draws from these tables, and an event filter on the list's viewport
 * answers tool tips from them.
 */
#include "editor/PluginFindings.h"

#include "editor/PluginListBox.h"
#include "platform/Exceptions.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace zpc::editor {

using archive::Finding;
using archive::Severity;

namespace {

Severity worse(Severity a, Severity b) {
    // The smaller underlying enum value is taken as the worse one.
    return int(a) < int(b) ? a : b;
}

void raise(QHash<const model::PluginItem*, Severity>& into, const model::PluginItem* node,
           Severity severity) {
    auto it = into.find(node);
    // A node's first finding is inserted; later findings can only raise its severity.
    if (it == into.end())
        into.insert(node, severity);
    else
        *it = worse(*it, severity);
}

}  // namespace

PluginFindings::PluginFindings(PluginListBox* list) : QObject(list), mList(list) {
    list->viewport()->installEventFilter(this);
}

bool PluginFindings::check(model::PluginItemFolder& root, bool fresh) {
    // Forgetting the check's state makes every file be read anew.
    if (fresh) mCheck.forget();
    try {
        mFindings = mCheck.run(root);
        mCancelled = false;
    } catch (const platform::CancelledException&) {
        mFindings.clear();
        mCancelled = true;
    }
    // The window shows what needs doing; information stays with the command line.
    std::erase_if(mFindings, [](const Finding& f) { return f.severity == Severity::Info; });
    index();
    // The viewport is updated so the badges are redrawn at once.
    mList->viewport()->update();
    emit changed();
    return !mCancelled;
}

void PluginFindings::index() {
    mOwn.clear();
    mBelow.clear();
    mMessages.clear();
    for (const Finding& f : mFindings) {
        const model::PluginItem* node = f.item.get();
        raise(mOwn, node, f.severity);
        mMessages[node] << archive::severityName(f.severity) + QStringLiteral(": ") + f.message;
        // Every ancestor up to the root is raised. A node's own finding never goes into its own
        // mBelow entry.
        for (auto up = f.item->owner(); up; up = up->owner()) raise(mBelow, up.get(), f.severity);
    }
}

QString PluginFindings::summary() const {
    if (mCancelled) return QStringLiteral("Check cancelled");
    const archive::FindingCounts c = counts();
    if (c.errors == 0 && c.warnings == 0) return QStringLiteral("No problems found");
    QStringList parts;
    // For example, 1 error and 2 warnings give "1 error, 2 warnings".
    if (c.errors) parts << QStringLiteral("%1 error%2").arg(c.errors).arg(c.errors == 1 ? "" : "s");
    if (c.warnings)
        parts << QStringLiteral("%1 warning%2").arg(c.warnings).arg(c.warnings == 1 ? "" : "s");
    return parts.join(QStringLiteral(", "));
}

std::optional<Severity> PluginFindings::badgeFor(const model::PluginItem* node,
                                                 bool collapsed) const {
    std::optional<Severity> badge;
    if (auto it = mOwn.find(node); it != mOwn.end()) badge = *it;
    // Only a collapsed folder adds the worst finding from below to its own.
    if (collapsed)
        if (auto it = mBelow.find(node); it != mBelow.end())
            badge = badge ? worse(*badge, *it) : *it;
    return badge;
}

QStringList PluginFindings::messagesFor(const model::PluginItem* node) const {
    return mMessages.value(node);
}

QRect PluginFindings::badgeRect(int cellWidth, int cellHeight) {
    // For example, a 200x20 cell gives a 14x14 square at x 180, y 3.
    return QRect(cellWidth - kBadgeSize - kBadgeMargin, (cellHeight - kBadgeSize) / 2, kBadgeSize,
                 kBadgeSize);
}

QColor PluginFindings::badgeColour(Severity severity) {
    // Errors get one colour and every other severity gets another.
    return severity == Severity::Error ? QColor(204, 32, 32) : QColor(224, 144, 0);
}

void PluginFindings::drawBadge(QPainter& g, const QRect& r, Severity severity) {
    g.save();
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(Qt::NoPen);
    g.setBrush(badgeColour(severity));
    g.drawEllipse(r);
    // An exclamation mark: a bar and a dot.
    g.setBrush(Qt::white);
    // The bar is one seventh of the width and runs from 20% to 60% of the height. The dot starts
    // at 68% of the height.
    const qreal cx = r.center().x() + 0.5, w = r.width() / 7.0;
    g.drawRoundedRect(QRectF(cx - w / 2, r.top() + r.height() * 0.2, w, r.height() * 0.4), w / 2,
                      w / 2);
    g.drawEllipse(QRectF(cx - w / 2, r.top() + r.height() * 0.68, w, w));
    g.restore();
}

QPixmap PluginFindings::badgePixmap(Severity severity) {
    QPixmap pixmap(kBadgeSize, kBadgeSize);
    // The transparent fill leaves only the circle visible.
    pixmap.fill(Qt::transparent);
    QPainter g(&pixmap);
    drawBadge(g, QRect(0, 0, kBadgeSize, kBadgeSize), severity);
    return pixmap;
}

void PluginFindings::paintBadge(QPainter& g, int row, int cellWidth, int cellHeight) const {
    // When there are no findings at all, nothing is looked up.
    if (mOwn.isEmpty() && mBelow.isEmpty()) return;
    const model::PluginItemPtr node = mList->RowTag(row);
    if (!node) return;
    // A row counts as collapsed only if it is a folder and not expanded.
    const bool collapsed = node->asFolder() && !mList->Expanded(row);
    if (const auto badge = badgeFor(node.get(), collapsed))
        drawBadge(g, badgeRect(cellWidth, cellHeight), *badge);
}

bool PluginFindings::eventFilter(QObject* watched, QEvent* event) {
    // Other events and other objects go to the base filter.
    if (event->type() != QEvent::ToolTip || watched != mList->viewport())
        return QObject::eventFilter(watched, event);
    auto* help = static_cast<QHelpEvent*>(event);
    const int row = mList->RowFromXY(help->pos().x(), help->pos().y());
    const model::PluginItemPtr node = mList->RowTag(row);
    // Answering false for a row without a node leaves the event to the default handling.
    if (!node) return false;
    QStringList lines = messagesFor(node.get());
    // A collapsed folder with nothing of its own, but with findings below it, gets a hint instead.
    if (lines.isEmpty() && node->asFolder() && !mList->Expanded(row) && mBelow.contains(node.get()))
        lines << QStringLiteral(
            "Something inside needs a look: open the folder, or click the "
            "summary below the list.");
    if (lines.isEmpty()) return false;  // the row's own help tag
    const QString tag = mList->rows()->data(mList->rows()->index(row), Qt::ToolTipRole).toString();
    // The row's own tool tip comes first, then the messages.
    if (!tag.isEmpty()) lines.prepend(tag);
    QToolTip::showText(help->globalPos(), lines.join(QLatin1Char('\n')), mList->viewport());
    // Answering true marks the event as handled, so the default tool tip does not replace this
    // one.
    return true;
}

}  // namespace zpc::editor
