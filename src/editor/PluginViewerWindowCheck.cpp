// The plugin check in the window: the summary line below the list, the list
// of findings, and revealing a finding's row.
#include "editor/FindingsWindow.h"
#include "editor/PluginFindings.h"
#include "editor/PluginListBox.h"
#include "editor/PluginViewerWindow.h"
#include "editor/PluginViewerWindowBusy.h"
#include "platform/Yield.h"

#include <QPushButton>
#include <algorithm>

namespace zpc::editor {

// Builds the findings holder over the list and the flat summary button below it. The button opens
// the findings list, and each change of the findings redraws the summary, which is drawn once here
// so it starts in step.
void PluginViewerWindow::createCheckControls() {
    mFindings = new PluginFindings(mListBox1);
    mCheckSummary = new QPushButton(mContent);
    mCheckSummary->setObjectName(QStringLiteral("CheckSummary"));
    mCheckSummary->setFlat(true);
    mCheckSummary->setStyleSheet(QStringLiteral("text-align: right; padding-right: 4px;"));
    mCheckSummary->setLayoutDirection(Qt::RightToLeft);  // the badge right of the text
    mCheckSummary->setToolTip(QStringLiteral("Show what the plugin check found"));
    mCheckSummary->setAccessibleName(QStringLiteral("Plugin check"));
    connect(mCheckSummary, &QPushButton::clicked, this, &PluginViewerWindow::showFindings);
    connect(mFindings, &PluginFindings::changed, this, &PluginViewerWindow::updateCheckSummary);
    updateCheckSummary();
}

// Does nothing when there is no archive or the check controls were never made. fresh goes straight
// to the findings' check: Check Plugin passes true, a revert false. The Busy guard holds the
// window busy throughout, so acceptsEdits refuses edits while the check runs.
void PluginViewerWindow::checkPlugin(bool fresh) {
    if (!mArchive || !mFindings) return;
    Busy busy(this);
    platform::ProgressScope progress(QStringLiteral("Checking \"%1\"").arg(mArchive->name()));
    mFindings->check(*mArchive, fresh);
}

void PluginViewerWindow::updateCheckSummary() {
    if (!mCheckSummary) return;
    const archive::FindingCounts counts = mFindings->counts();
    mCheckSummary->setText(mArchive ? mFindings->summary() : QString());
    // The badge shows the worst severity present: one error gives the error badge whatever the
    // warnings; 0 errors and 3 warnings give the warning badge; none clears the icon.
    if (counts.errors || counts.warnings)
        mCheckSummary->setIcon(PluginFindings::badgePixmap(
            counts.errors ? archive::Severity::Error : archive::Severity::Warning));
    else
        mCheckSummary->setIcon(QIcon());
    // An open findings list is refreshed with the summary, so it never shows older findings.
    if (mFindingsWindow) mFindingsWindow->setFindings(mFindings->findings(), mFindings->summary());
}

bool PluginViewerWindow::_FileCheckPlugin_Action() {
    checkPlugin(true);
    // The list opens only when something was found; true tells the menu the command was handled.
    if (!mFindings->findings().empty()) showFindings();
    return true;
}

FindingsWindow* PluginViewerWindow::findingsWindow() const {
    return mFindingsWindow.data();
}

void PluginViewerWindow::showFindings() {
    // The list is kept in a guarded pointer, so one that was deleted is made again; a new one
    // appears 8 pixels right of this window's top-right corner.
    if (!mFindingsWindow) {
        mFindingsWindow = new FindingsWindow(this);
        mFindingsWindow->reveal = [this](const model::PluginItemPtr& node) { revealNode(node); };
        mFindingsWindow->move(geometry().topRight() + QPoint(8, 0));
    }
    mFindingsWindow->setFindings(mFindings->findings(), mFindings->summary());
    mFindingsWindow->show();
    mFindingsWindow->raise();
}

void PluginViewerWindow::revealNode(const model::PluginItemPtr& node) {
    if (!node || !mArchive) return;
    std::vector<model::PluginItemPtr> chain;
    // Collects the node and its owners, then reverses them, so chain[0] is the outermost owner and
    // the last entry is the node.
    for (model::PluginItemPtr n = node; n; n = n->owner()) chain.push_back(n);
    std::reverse(chain.begin(), chain.end());
    // A node removed since the check is in no row.
    if (chain.front() != mArchive || mListBox1->RowTag(0) != mArchive) return;
    // Walks down from the root row: each level opens the current row, then scans the rows after it
    // for the next node. For root, Folder, file.txt: row 0 opens, Folder is found at row r, r
    // opens, and file.txt is sought after r.
    int row = 0;
    for (size_t i = 1; i < chain.size(); ++i) {
        if (!mListBox1->Expanded(row)) mListBox1->setExpanded(row, true);
        // Depth of the folder being searched: a row no deeper than this lies outside the folder,
        // so the scan stops there.
        const int parentDepth = int(i) - 1;
        int found = -1;
        for (int r = row + 1; r < mListBox1->ListCount(); ++r) {
            const model::PluginItemPtr shown = mListBox1->RowTag(r);
            if (shown == chain[i]) {
                found = r;
                break;
            }
            // Past the rows under the folder.
            if (!shown || shown->identation() <= parentDepth) break;
        }
        // Leaves the selection unchanged when the node is not shown under its folder.
        if (found < 0) return;
        row = found;
    }
    mListBox1->setListIndex(row);
    mListBox1->scrollTo(mListBox1->rows()->index(row));
    activateWindow();
    mListBox1->setFocus();
}

}  // namespace zpc::editor
