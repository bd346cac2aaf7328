/*
 * Times operations of the plugin viewer window on in-memory plugins: expanding and collapsing wide
 * folders, repainting while scrolling a long list, and dropping 500 files. Each figure builds a
 * plugin with wideFolder and shows it with windowWith. It finds rows with rowOf, settles the list
 * around each timed step, and then deletes the window. A QApplication is made only when at least
 * one figure is wanted, on the offscreen platform unless QT_QPA_PLATFORM already names one.
 */
#include "WindowFigures.h"

#include "Harness.h"

#include "archive/PluginArchive.h"
#include "editor/PluginListBox.h"
#include "editor/PluginViewerWindow.h"
#include "model/PluginItemFile.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QUndoStack>
#include <QUrl>

namespace zpc::bench {

using archive::PluginArchive;
using editor::PluginListBox;
using editor::PluginViewerWindow;

namespace {

// A folder of n children, every other one a folder, the others files held in
// memory.
std::shared_ptr<model::PluginItemFolder> wideFolder(const QString& name, int n) {
    // n of 10000 gives 5000 folders and 5000 one-byte files, named item 00000 to item 09999, with
    // odd indices as folders.
    auto folder = model::PluginItemFolder::create(name, true);
    for (int i = 0; i < n; ++i) {
        const QString child = QStringLiteral("item %1").arg(i, 5, 10, QLatin1Char('0'));
        if (i % 2) {
            folder->add(model::PluginItemFolder::create(child, true));
        } else {
            auto file = model::PluginItemFile::create(child, true);
            file->setRawData("x");
            folder->add(file);
        }
    }
    return folder;
}

// A new plugin whose root holds the given folders, shown in a window.
PluginViewerWindow* windowWith(
    const std::vector<std::shared_ptr<model::PluginItemFolder>>& folders) {
    auto plugin = PluginArchive::create(false);
    for (const auto& f : folders) plugin->add(f);
    PluginViewerWindow* w = PluginViewerWindow::create(plugin);
    // One round of events, so the window handles its first queued work before the caller measures
    // anything.
    QApplication::processEvents();
    return w;
}

// Linear search over the rows, failing when no row has that name; rows shift as folders open, so
// callers look them up after each change.
int rowOf(PluginListBox* list, const QString& name) {
    for (int i = 0; i < list->ListCount(); ++i)
        if (list->RowTag(i)->name() == name) return i;
    fail("no row " + name);
}

// Until the rows are in the list and the visible ones are painted.
void settle(PluginListBox* list) {
    // Queued events are processed first, so inserted rows exist; repaint then paints the viewport
    // synchronously, inside the timed span.
    QApplication::processEvents();
    list->viewport()->repaint();
}

// Drops the files on a row as the platform delivers a drop: entering, one
// move, the drop.
void dropOnRow(PluginListBox* list, const QList<QUrl>& urls, int row) {
    // data outlives all three events, because sendEvent delivers each one before returning.
    QMimeData data;
    data.setUrls(urls);
    // The centre of the row's rectangle, in viewport coordinates.
    const QPoint at = list->visualRect(list->rows()->index(row)).center();
    QWidget* vp = list->viewport();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(vp, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(vp, &move);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(vp, &drop);
}

}  // namespace

void windowFigures(int argc, char** argv, int runs,
                   const std::function<bool(const char*)>& wanted) {
    if (!wanted("window_expand_10000") && !wanted("window_collapse_20000") &&
        !wanted("window_paint_20000") && !wanted("window_drop_500"))
        return;
    // Set only when the variable is unset or empty.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);

    if (wanted("window_expand_10000")) {
        PluginViewerWindow* w = windowWith({wideFolder("Wide", 10000)});
        PluginListBox* list = w->ListBox1();
        // The root is expanded first, so Wide's row exists to look up.
        list->setExpanded(0, true);
        const int row = rowOf(list, "Wide");
        // prepare collapses Wide and op expands it again; both settle, so the timed span includes
        // painting and leaves out the collapse.
        const double t = bestOf(
            runs,
            [&] {
                list->setExpanded(row, true);
                settle(list);
            },
            [&] {
                list->setExpanded(row, false);
                settle(list);
            });
        // After the last expand, the list must hold the 10000 children besides the four other
        // rows.
        if (list->ListCount() != 4 + 10000) fail("window_expand_10000: rows missing");
        print({"window_expand_10000", t, std::nullopt, std::nullopt});
        delete w;
    }

    if (wanted("window_collapse_20000")) {
        PluginViewerWindow* w = windowWith({wideFolder("A", 10000), wideFolder("B", 10000)});
        PluginListBox* list = w->ListBox1();
        // prepare expands the root and then both folders and checks for 5 + 20000 rows; op
        // collapses only the root.
        const double t = bestOf(
            runs,
            [&] {
                list->setExpanded(0, false);
                settle(list);
            },
            [&] {
                list->setExpanded(0, true);
                list->setExpanded(rowOf(list, "A"), true);
                list->setExpanded(rowOf(list, "B"), true);
                if (list->ListCount() != 5 + 20000) fail("window_collapse_20000: rows missing");
                settle(list);
            });
        // Only the root's row may remain after the collapse.
        if (list->ListCount() != 1) fail("window_collapse_20000: rows left");
        print({"window_collapse_20000", t, std::nullopt, std::nullopt});
        delete w;
    }

    if (wanted("window_paint_20000")) {
        // The same repaints of a long and a short list: the difference is
        // what the rows off screen cost.
        auto paintTime = [&](int n) {
            PluginViewerWindow* w = windowWith({wideFolder("A", n)});
            PluginListBox* list = w->ListBox1();
            list->setExpanded(0, true);
            list->setExpanded(rowOf(list, "A"), true);
            settle(list);
            QScrollBar* bar = list->verticalScrollBar();
            // Four times the runs, since each run is short, and no prepare. The bar visits ten
            // positions at step * maximum / 9, so with a maximum of 900 it visits 0, 100, and so
            // on up to 900.
            const double t = bestOf(runs * 4, [&] {
                for (int step = 0; step < 10; ++step) {
                    bar->setValue(bar->maximum() * step / 9);
                    list->viewport()->repaint();
                }
            });
            delete w;
            return t;
        };
        // The 20-row list is the reference.
        const double many = paintTime(20000), few = paintTime(20);
        print({"window_paint_20000", many, few, std::nullopt});
    }

    if (wanted("window_drop_500")) {
        // 500 files dropped on the open root, with 20,000 rows shown and with
        // 20: the difference is what the rows already shown cost the drop.
        QTemporaryDir files;
        // The files live in a temporary folder that is removed when files goes out of scope.
        QList<QUrl> urls;
        for (int i = 0; i < 500; ++i) {
            const QString path = files.path() + QStringLiteral("/file %1.txt").arg(i);
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly)) fail("window_drop_500: cannot write " + path);
            f.write("x");
            urls << QUrl::fromLocalFile(path);
        }
        auto dropTime = [&](int shown) {
            PluginViewerWindow* w = windowWith({wideFolder("A", shown)});
            PluginListBox* list = w->ListBox1();
            list->setExpanded(0, true);
            list->setExpanded(rowOf(list, "A"), true);
            settle(list);
            const int before = list->ListCount();
            const double t = bestOf(
                runs,
                [&] {
                    // Drops onto row 0, the root's row.
                    dropOnRow(list, urls, 0);
                    settle(list);
                },
                [&] {
                    // The previous run's drop is taken back.
                    if (w->undoStack()->canUndo()) w->undoStack()->undo();
                    // The undo must restore exactly the row count from before the drop.
                    if (list->ListCount() != before) fail("window_drop_500: rows left");
                    settle(list);
                });
            // The last run's drop is never undone, so the list ends 500 rows longer.
            if (list->ListCount() != before + 500) fail("window_drop_500: rows missing");
            delete w;
            return t;
        };
        // The 20-row window gives the reference time.
        const double many = dropTime(20000), few = dropTime(20);
        print({"window_drop_500_on_20000", many, few, std::nullopt});
    }
}

}  // namespace zpc::bench
