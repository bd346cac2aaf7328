// Long commands show their counts and can be cancelled: a cancelled open opens
// nothing, a cancelled save is a failed save that leaves the old package as
// it was, a cancelled read or expansion leaves the window as it was.
#include "app/Menu.h"
#include "archive/ItemCount.h"
#include "archive/ZanthRoutines.h"
#include "editor/BevelButton.h"
#include "model/PluginItemFile.h"
#include "model/ZanthPackage.h"
#include "platform/Yield.h"
#include "support/EditorTestSupport.h"

#include <unistd.h>
#include <QDir>
#include <QTest>
#include <functional>

using namespace zpc;
using namespace zpc::platform;
using archive::PluginArchive;
using editor::PluginViewerWindow;
using test::TempDir;

namespace {

// Every 16th yield visits the scripted services, so a test can cancel
// anywhere in the work.
class Progress : public test::EditorTest {
protected:
    Progress() {
        application.attachMenuHandlers();
        setYieldInterval(0);
    }
    ~Progress() override { setYieldInterval(15'000'000); }
    void choose(const char* item) { app::Menu::instance().choose(item); }

    // Cancel is pressed once the work whose label starts so has done that
    // many items (-1: half of its total).
    void cancelAt(const QString& label, long long done) {
        ui->cancelWhen([=](const ScriptedUIServices::ProgressSeen& seen) {
            return seen.label.startsWith(label) &&
                   (done < 0 ? seen.total > 0 && seen.done >= seen.total / 2 : seen.done >= done);
        });
    }
};

// A plugin folder of n small files in folders of perFolder.
void makePlugin(const TempDir& dir, const QString& name, int files, int perFolder = 40) {
    for (int i = 0; i < files; ++i)
        dir.write(QStringLiteral("%1/Build Resources/Windows/lib%2/file%3.dll")
                      .arg(name)
                      .arg(i / perFolder)
                      .arg(i),
                  test::bytesOf(256, i));
    dir.write(name + "/IDE Resources/Help/index.html", "<p>help</p>");
}

void zip(const TempDir& dir, const QString& folder, const QString& package) {
    const auto r = test::runProcess(
        "sh", {"-c", "cd '" + dir.path() + "' && zip -qr '" + package + "' '" + folder + "'"});
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
}

// What this process has unpacked and still keeps.
QStringList extractionFolders() {
    QStringList out;
    const QDir tmp(QDir::tempPath());
    const QString mine =
        QStringLiteral("ZanthPluginConverter-%1-*").arg(QCoreApplication::applicationPid());
    for (const QString& root : tmp.entryList({mine}, QDir::Dirs))
        for (const QString& folder :
             QDir(tmp.filePath(root))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            out << root + "/" + folder;
    return out;
}

void closeAllWindows() {
    for (PluginViewerWindow* w : PluginViewerWindow::windows()) delete w;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

TEST_F(Progress, OpeningAZippedPackageShowsWhatIsUnpackedAndReadAsItGoes) {
    TempDir dir;
    makePlugin(dir, "Big", 400);
    zip(dir, "Big", "Big.zanth_plugin");
    const auto listing =
        test::runProcess("sh", {"-c", "unzip -Z1 '" + dir.path("Big.zanth_plugin") + "' | wc -l"});
    const long long entries = listing.output.trimmed().toLongLong();
    ASSERT_GT(entries, 400);

    ui->queueFileAnswer(dir.item("Big.zanth_plugin"));
    choose("FileOpen");
    ASSERT_EQ(PluginViewerWindow::windows().size(), 1);
    EXPECT_TRUE(ui->shown().empty());

    bool unpackingPartway = false, readingCounted = false;
    for (const auto& seen : ui->progressSeen()) {
        if (seen.label == "Unpacking \"Big.zanth_plugin\"") {
            EXPECT_EQ(seen.total, entries) << "unzip's own listing counts the entries";
            unpackingPartway |= seen.done > 0 && seen.done < seen.total;
        } else if (seen.label == "Opening \"Big.zanth_plugin\"") {
            readingCounted |= seen.done > 0 && seen.counts.endsWith(" items");
        }
    }
    EXPECT_TRUE(unpackingPartway) << "the unpacking shows its entries as they come";
    EXPECT_TRUE(readingCounted) << "the reading counts the items read";
    closeAllWindows();
    model::ZanthPackage::removeExtractionFolders();
}

// Each form of plugin, opened with the command that opens it, cancelled
// while it unpacks or reads.
struct OpenCase {
    const char* name;
    const char* source;  // what the dialog answers
    const char* command;
    const char* label;  // of the work cancelled half-way
};

class CancelledOpen : public Progress, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(CancelledOpen, OpensNothingSaysNothingAndKeepsNothing) {
    const OpenCase& c = GetParam();
    TempDir dir;
    makePlugin(dir, "Sample", 160);
    auto plugin = PluginArchive::create(dir.item("Sample"), false, nullptr);
    dir.mkdir("forms");
    ASSERT_TRUE(plugin->saveAsPluginFile(dir.item("forms")));
    ASSERT_TRUE(plugin->saveAsProject(dir.item("forms")));
    zip(dir, "Sample", "forms/Sample.zanth_plugin");
    plugin.reset();
    model::ZanthPackage::removeExtractionFolders();

    cancelAt(c.label, 80);
    ui->queueFileAnswer(dir.item(c.source));
    choose(c.command);
    EXPECT_FALSE(ui->cancelPending()) << "cancelled on the way";
    EXPECT_TRUE(PluginViewerWindow::windows().isEmpty());
    EXPECT_TRUE(ui->shown().empty()) << ui->messages().join(" | ").toStdString();
    EXPECT_EQ(extractionFolders(), QStringList()) << "nothing unpacked stays behind";
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CancelledOpen,
    ::testing::Values(OpenCase{"folder", "Sample", "FileOpenFolder", "Opening"},
                      OpenCase{"kvx", "forms/Sample.kvx", "FileOpen", "Opening"},
                      OpenCase{"zanth_unpacking", "forms/Sample.zanth_plugin", "FileOpen",
                               "Unpacking"},
                      OpenCase{"zanth_reading", "forms/Sample.zanth_plugin", "FileOpen", "Opening"},
                      OpenCase{"project", "forms/Sample.prjkvx", "FileOpen", "Opening"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each form of save, over a package of that form saved before, cancelled
// half-way through writing (or zipping).
struct SaveCase {
    const char* name;
    const char* answer;  // what the dialog answers, inside the destination
    std::function<bool(PluginArchive&, const FolderItemPtr&)> saveBefore;
    std::function<void(PluginViewerWindow*)> command;
    const char* label = "Saving";
};

class CancelledSave : public Progress, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(CancelledSave, IsAFailedSaveThatKeepsTheOldPackageAsItWas) {
    const SaveCase& c = GetParam();
    TempDir dir;
    makePlugin(dir, "Sample", 160);
    dir.mkdir("out");
    {
        auto old = PluginArchive::create(dir.item("Sample"), false, nullptr);
        ASSERT_TRUE(c.saveBefore(*old, dir.item("out")));
    }
    const auto before = test::snapshotTree(dir.path("out"));

    // The same plugin and one more file, written first, in a window that
    // holds changes.
    auto plugin = PluginArchive::create(dir.item("Sample"), false, nullptr);
    auto extra = model::PluginItemFile::create(QStringLiteral("extra.dylib"), true);
    extra->setRawData("new");
    plugin->hasItem(QStringLiteral("Mac Carbon Mach-O Universal"))->asFolder()->add(extra);
    plugin->compressorAgent = archive::zanthCompressDelegate();
    PluginViewerWindow* w = PluginViewerWindow::create(plugin);
    ASSERT_NE(w, nullptr);
    w->ListBox1()->setListIndex(0);
    ui->queuePopUpAnswer(0);
    QTest::mouseClick(w->BtnAdd(), Qt::LeftButton);
    ASSERT_TRUE(w->ContentsChanged());

    cancelAt(c.label, -1);
    ui->queueFileAnswer(dir.item(QString("out/") + c.answer));
    c.command(w);
    EXPECT_FALSE(ui->cancelPending()) << "cancelled on the way";
    EXPECT_TRUE(w->ContentsChanged()) << "a cancelled save is a failed save";
    EXPECT_TRUE(ui->shown().empty()) << ui->messages().join(" | ").toStdString();
    auto after = test::snapshotTree(dir.path("out"));
    if (QString(c.name) == "folder") {
        // A folder is saved file by file, each whole: the new file may be in
        // place already, and every old one is as it was.
        const QString added = "Sample/Build Resources/Mac Carbon Mach-O Universal/extra.dylib";
        if (after.contains(added)) {
            EXPECT_EQ(after.take(added), QByteArray("new"));
        }
    }
    EXPECT_EQ(after.keys(), before.keys()) << "nothing half-written remains";
    EXPECT_TRUE(after == before) << "the old package is intact";
}

bool saveZanth(PluginArchive& p, const FolderItemPtr& d) {
    p.compressorAgent = archive::zanthCompressDelegate();
    return p.saveAsZanthPluginFile(d);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CancelledSave,
    ::testing::Values(
        SaveCase{"kvx", "Sample.kvx",
                 [](PluginArchive& p, const FolderItemPtr& d) { return p.saveAsPluginFile(d); },
                 [](PluginViewerWindow* w) { w->_SaveKVXFormat_Action(); }},
        SaveCase{"zanth", "Sample.zanth_plugin", saveZanth,
                 [](PluginViewerWindow* w) { w->_SaveZanthFormat_Action(); }},
        SaveCase{"zanth_zipping", "Sample.zanth_plugin", saveZanth,
                 [](PluginViewerWindow* w) { w->_SaveZanthFormat_Action(); }, "Compressing"},
        SaveCase{"folder", "",
                 [](PluginArchive& p, const FolderItemPtr& d) { return p.saveAsFolder(d); },
                 [](PluginViewerWindow* w) { w->_FileSaveAsFolderHierarchy_Action(); }},
        SaveCase{"project", "",
                 [](PluginArchive& p, const FolderItemPtr& d) { return p.saveAsProject(d); },
                 [](PluginViewerWindow* w) { w->_FileSaveAsProject_Action(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Progress, ASaveCountsTheItemsItWritesOfAllThereAre) {
    TempDir dir;
    makePlugin(dir, "Sample", 160);
    dir.mkdir("out");
    PluginViewerWindow* w =
        PluginViewerWindow::create(PluginArchive::create(dir.item("Sample"), false, nullptr));
    ui->queueFileAnswer(dir.item("out"));
    w->_FileSaveAsFolderHierarchy_Action();
    ASSERT_TRUE(dir.exists("out/Sample/IDE Resources/Help/index.html"));
    // The nodes below the root: 160 files in 4 folders, "index.html" and
    // the standard folders.
    const long long nodes = archive::itemsBelow(*w->archive());
    ASSERT_GT(nodes, 165);
    bool partway = false;
    // The window checks its plugin too; only the save is looked at here.
    for (const auto& seen : ui->progressSeen()) {
        if (!seen.label.startsWith("Saving")) continue;
        ASSERT_EQ(seen.label, "Saving \"Sample\"");
        EXPECT_EQ(seen.total, nodes);
        EXPECT_GE(seen.permille, int(1000 * seen.done / nodes));
        EXPECT_LE(seen.permille, int(1000 * (seen.done + 1) / nodes));
        partway |= seen.done > 0 && seen.done < nodes &&
                   seen.counts == QStringLiteral("%1 of %2 items").arg(seen.done).arg(nodes);
    }
    EXPECT_TRUE(partway);
}

TEST_F(Progress, ACancelledConversionWritesNoPackageAndSaysNothing) {
    TempDir dir;
    makePlugin(dir, "Sample", 160);
    dir.mkdir("out");
    cancelAt("Converting", 80);
    ui->queueFileAnswer(dir.item("Sample"));
    ui->queueFileAnswer(dir.item("out/Sample.kvx"));
    choose("ConvertFolderHierarchy");
    EXPECT_FALSE(ui->cancelPending()) << "cancelled on the way";
    EXPECT_TRUE(ui->shown().empty()) << ui->messages().join(" | ").toStdString();
    EXPECT_TRUE(test::snapshotTree(dir.path("out")).isEmpty());
}

TEST_F(Progress, ACancelledRevertExpansionOrCollapseLeavesTheWindowAsItWas) {
    TempDir dir;
    makePlugin(dir, "Sample", 300, 1000);
    PluginViewerWindow* w =
        PluginViewerWindow::create(PluginArchive::create(dir.item("Sample"), false, nullptr));
    editor::PluginListBox* list = w->ListBox1();
    // Opened down to "lib0" and renamed: a revert would read the source again.
    for (const char* name : {"Sample", "Build Resources", "Windows"})
        list->setExpanded(test::rowNamed(list, name), true);
    list->setListIndex(test::rowNamed(list, "lib0"));
    w->RenameRow("renamed");
    const QString tree = test::outline(w->archive());
    const QStringList rows = test::rowLines(list);

    cancelAt("Reading", 150);
    w->_EditRevert_Action();
    EXPECT_FALSE(ui->cancelPending()) << "cancelled on the way";
    EXPECT_EQ(test::outline(w->archive()), tree) << "the tree as it was before the revert";
    EXPECT_EQ(test::rowLines(list), rows) << "and its rows";

    // 300 rows to add, cancelled: the row stays closed with none under it.
    cancelAt("Expanding", 150);
    list->setExpanded(test::rowNamed(list, "renamed"), true);
    EXPECT_FALSE(ui->cancelPending()) << "cancelled on the way";
    EXPECT_FALSE(list->Expanded(test::rowNamed(list, "renamed")));
    EXPECT_EQ(test::rowLines(list), rows);

    // Opened, then closed and cancelled: it stays open with its rows.
    list->setExpanded(test::rowNamed(list, "renamed"), true);
    const QStringList open = test::rowLines(list);
    ASSERT_GT(open.size(), rows.size() + 250);
    cancelAt("Collapsing", 150);
    list->setExpanded(test::rowNamed(list, "renamed"), false);
    EXPECT_FALSE(ui->cancelPending()) << "cancelled on the way";
    EXPECT_TRUE(list->Expanded(test::rowNamed(list, "renamed")));
    EXPECT_EQ(test::rowLines(list), open);
}

// Taking a folder out counts its nodes of all there are; cancelled, it leaves
// nothing in the destination, not even its private folder.
TEST_F(Progress, ExtractToCountsItsItemsAndACancelledOneLeavesNothing) {
    TempDir dir;
    makePlugin(dir, "Sample", 160);
    dir.mkdir("out");
    dir.mkdir("cancelled");
    PluginViewerWindow* w =
        PluginViewerWindow::create(PluginArchive::create(dir.item("Sample"), false, nullptr));
    editor::PluginListBox* list = w->ListBox1();
    for (const char* name : {"Sample", "Build Resources"})
        list->setExpanded(test::rowNamed(list, name), true);
    list->setListIndex(test::rowNamed(list, "Windows"));
    // "Windows", its 4 folders and their 160 files.
    const long long nodes = 165;

    ui->queueFileAnswer(dir.item("out"));
    w->extractSelection();
    ASSERT_TRUE(dir.exists("out/Windows/lib3/file159.dll"));
    bool partway = false;
    for (const auto& seen : ui->progressSeen()) {
        if (!seen.label.startsWith("Extracting")) continue;
        EXPECT_EQ(seen.label, "Extracting to \"out\"");
        EXPECT_EQ(seen.total, nodes);
        partway |= seen.done > 0 && seen.done < nodes;
    }
    EXPECT_TRUE(partway) << "the extraction shows its nodes as they are written";

    cancelAt("Extracting", -1);
    ui->queueFileAnswer(dir.item("cancelled"));
    w->extractSelection();
    EXPECT_FALSE(ui->cancelPending()) << "cancelled on the way";
    EXPECT_TRUE(test::snapshotTree(dir.path("cancelled")).isEmpty());
    EXPECT_TRUE(ui->shown().empty()) << ui->messages().join(" | ").toStdString();
}

// What the reader left out of a plugin whose open is cancelled is no news:
// nothing was opened.
TEST_F(Progress, ACancelledOpenOfADamagedPluginSaysNothing) {
    TempDir dir;
    makePlugin(dir, "Sample", 160);
    {
        auto plugin = PluginArchive::create(dir.item("Sample"), false, nullptr);
        ASSERT_TRUE(plugin->saveAsPluginFile(dir.item("")));
    }
    // In the package, rows that leave it, first in its table.
    const auto damaged = test::runProcess(
        "sqlite3", {dir.path("Sample.kvx"),
                    "CREATE TABLE t AS SELECT * FROM sqlar; DELETE FROM sqlar; "
                    "INSERT INTO sqlar VALUES('../evil', 33188, 0, 1, X'41'), "
                    "('/abs', 33188, 0, 1, X'41'); INSERT INTO sqlar SELECT * FROM t;"});
    ASSERT_EQ(damaged.exitCode, 0) << damaged.output.toStdString();
    // In the folder, links that lead nowhere, in every folder of files.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 10; ++j)
            ASSERT_EQ(::symlink("nowhere",
                                qPrintable(dir.path(QStringLiteral("Sample/Build Resources/Windows/"
                                                                   "lib%1/gone%2.dll")
                                                        .arg(i)
                                                        .arg(j)))),
                      0);

    for (const char* source : {"Sample.kvx", "Sample"}) {
        const char* command = QString(source).endsWith(".kvx") ? "FileOpen" : "FileOpenFolder";
        ui->queueFileAnswer(dir.item(source));
        choose(command);
        ASSERT_EQ(PluginViewerWindow::windows().size(), 1) << source;
        ASSERT_FALSE(ui->shown().empty()) << source << ": opened whole, what is left out is named";
        closeAllWindows();
        ui->clear();

        cancelAt("Opening", 120);
        ui->queueFileAnswer(dir.item(source));
        choose(command);
        EXPECT_FALSE(ui->cancelPending()) << source << ": cancelled on the way";
        EXPECT_TRUE(PluginViewerWindow::windows().isEmpty()) << source;
        EXPECT_TRUE(ui->shown().empty())
            << source << ": " << ui->messages().join(" | ").toStdString();
        ui->clear();
    }
}
