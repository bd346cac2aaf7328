/*
 * Exercises PluginArchive end to end: new archives and their standard folder trees, the naming
 * rules, spotting plugin directories, reading a folder into the standard tree, revert, the guard
 * against holding itself, and saving as a folder or as a package. Trees are compared as outline
 * text, with two spaces per level and a trailing slash on folders, or as snapshotTree maps of
 * relative path to bytes, where a directory maps to "<dir>". The save tests run under
 * ScriptedUITest, whose ui collects the messages a failing save reports; saveFailures turns a list
 * of messages into the single entry expected from one failed save.
 */
#include "archive/PluginArchive.h"
#include "model/PluginItemFile.h"
#include "platform/BundlePictures.h"
#include "support/ModelOutline.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <optional>

using namespace zpc::archive;
using namespace zpc::model;
using namespace zpc::platform;
using zpc::test::bytesOf;
using zpc::test::FileSizeLimit;
using zpc::test::kModernTree;
using zpc::test::outline;
using zpc::test::saveFailures;
using zpc::test::ScriptedUITest;
using zpc::test::snapshotTree;
using zpc::test::TempDir;

namespace {

// Outline of a new classic-style archive; beside kModernTree it differs only in the Build
// Resources subfolders, and revert on a classic archive must produce exactly this.
const char kClassicTree[] =
    "Build Resources/\n"
    "  Mac Classic/\n"
    "  Mac Carbon/\n"
    "  Mac Carbon Mach-O/\n"
    "  Mac Carbon Mach-O Universal/\n"
    "  Mac Cocoa/\n"
    "  Windows/\n"
    "  Linux X86/\n"
    "IDE Resources/\n"
    "  Controls Palette/\n"
    "  Help/\n";

// Every standard folder of the modern set, so a saved copy adds none.
void writeStandardFolders(const TempDir& dir, const QString& plugin) {
    // Creates every standard subfolder that the static lists name, so that a snapshot of the saved
    // copy holds no directory the source lacked and whole maps can be compared.
    for (const QString& sub : PluginArchive::modernBuildResourcesFoldersListName())
        dir.mkdir(plugin + "/Build Resources/" + sub);
    for (const QString& sub : PluginArchive::defaultIDEResourcesFoldersListName())
        dir.mkdir(plugin + "/IDE Resources/" + sub);
}

// Only files count: snapshotTree gives directories the value "<dir>", so a directory whose name
// starts with a dot, such as ".hidden folder", is kept while ".skipped" and ".DS_Store" are
// filtered out, matching what the save carries over.
bool isHiddenFile(const QString& relative, const QByteArray& contents) {
    return contents != "<dir>" && relative.section('/', -1).startsWith('.');
}

}  // namespace

TEST(PluginArchive, NewArchivesHoldTheStandardFolders) {
    // Runs every check for both hierarchy styles on a fresh archive.
    for (bool classic : {false, true}) {
        auto archive = PluginArchive::create(classic);
        EXPECT_EQ(outline(archive), classic ? kClassicTree : kModernTree);
        EXPECT_EQ(archive->classicHierarchyStyle(), classic);
        EXPECT_EQ(archive->name(), "Untitled");
        EXPECT_TRUE(archive->isValid());
        EXPECT_TRUE(archive->mutableName());
        EXPECT_EQ(archive->dataSource(), nullptr);
        EXPECT_EQ(archive->icon(), classic ? pictures::kvxplugin() : pictures::kvplugin());
        // Standard folders refuse renaming, whether found by name or as the first top-level item.
        EXPECT_FALSE(archive->hasItem(QStringLiteral("Help"))->mutableName());
        EXPECT_FALSE(archive->item(0)->mutableName());
        // Windows sits one level under Build Resources and reports identation 2.
        EXPECT_EQ(archive->hasItem(QStringLiteral("Windows"))->identation(), 2);
    }
    EXPECT_EQ(PluginArchive::fileExtension(), "kvx");
    EXPECT_EQ(PluginArchive::zanthFileExtension(), "zanth_plugin");
    // Clearing the returned list must not touch the next call, which still yields both top-level
    // names.
    QStringList top = PluginArchive::defaultTopHierarchyPluginItemsName();
    top.clear();
    EXPECT_EQ(PluginArchive::defaultTopHierarchyPluginItemsName().size(), 2)
        << "a fresh list each call";
}

TEST(PluginArchive, NameRules) {
    struct Case {
        const char* written;
        const char* stored;
    };
    // The stored name is the text before the first dot: "My.Plugin.v2" keeps "My", ".hidden"
    // leaves nothing before the dot and becomes "Untitled", and an empty name is ignored, so the
    // earlier "Before" stays.
    for (const Case& c :
         {Case{"Plugin.kvx", "Plugin"}, Case{"My.Plugin.v2", "My"}, Case{"Plain", "Plain"},
          Case{".hidden", "Untitled"}, Case{"", "Before"}}) {
        auto archive = PluginArchive::create(false);
        archive->setName("Before");
        archive->setName(c.written);
        EXPECT_EQ(archive->name(), c.stored) << c.written;
    }
}

// A directory counts as a plugin if it holds an entry named "Build Resources" or "IDE Resources";
// one of them is enough, and a plain file under that name counts ("plainfile").
TEST(PluginArchive, RecognisesPluginDirectories) {
    TempDir dir;
    dir.mkdir("both/Build Resources");
    dir.mkdir("both/IDE Resources");
    dir.mkdir("ide/IDE Resources");
    dir.write("plainfile/Build Resources", "a file will do");
    dir.mkdir("neither/Help");
    dir.write("file", "x");
    EXPECT_TRUE(PluginArchive::isPluginDirectory(dir.item("both")));
    EXPECT_TRUE(PluginArchive::isPluginDirectory(dir.item("ide")));
    EXPECT_TRUE(PluginArchive::isPluginDirectory(dir.item("plainfile")));
    // Rejected: a directory with neither entry, a plain file, a path that does not exist, and
    // nullptr.
    EXPECT_FALSE(PluginArchive::isPluginDirectory(dir.item("neither")));
    EXPECT_FALSE(PluginArchive::isPluginDirectory(dir.item("file")));
    EXPECT_FALSE(PluginArchive::isPluginDirectory(dir.item("missing")));
    EXPECT_FALSE(PluginArchive::isPluginDirectory(nullptr));
}

TEST(PluginArchive, AFolderIsMergedIntoTheStandardFolders) {
    TempDir dir;
    // Foo.bundle is read as a single item named Foo, whose bytes, after saving, are those of
    // Contents/MacOS/Foo; Info.plist does not appear.
    dir.write("My.Plugin/Build Resources/Windows/win.dll", "w");
    dir.write("My.Plugin/Build Resources/Mac OS X PPC/ppc", "p");
    dir.write("My.Plugin/Build Resources/Mac Cocoa/Foo.bundle/Contents/MacOS/Foo", "exe");
    dir.write("My.Plugin/Build Resources/Mac Cocoa/Foo.bundle/Contents/Info.plist", "plist");
    // A stray top-level Windows folder is folded into the standard Build Resources/Windows, so
    // stray.dll lands beside win.dll.
    dir.write("My.Plugin/Windows/stray.dll", "s");
    dir.write("My.Plugin/Build Resources/Windows/Extras/e.txt", "e");
    dir.write("My.Plugin/extras/f.txt", "f");
    dir.write("My.Plugin/IDE Resources/Help/index.html", "h");
    dir.write("My.Plugin/readme.txt", "r");

    auto archive = PluginArchive::create(dir.item("My.Plugin"), false, nullptr);
    // Mac OS X PPC is no standard modern folder, so it follows the standard ones; extras/ and
    // readme.txt stay at the top level after the two standard trees.
    EXPECT_EQ(outline(archive),
              "Build Resources/\n"
              "  Mac Carbon Mach-O Universal/\n"
              "  Mac Cocoa/\n"
              "    Foo\n"
              "  Windows/\n"
              "    Extras/\n"
              "      e.txt\n"
              "    win.dll\n"
              "    stray.dll\n"
              "  Linux X86/\n"
              "  Mac OS X PPC/\n"
              "    ppc\n"
              "IDE Resources/\n"
              "  Controls Palette/\n"
              "  Help/\n"
              "    index.html\n"
              "extras/\n"
              "  f.txt\n"
              "readme.txt\n")
        << "a folder the plugin brings along takes no directory from another level";
    // "My.Plugin" is cut at its first dot, the same rule setName applies.
    EXPECT_EQ(archive->name(), "My");
    EXPECT_EQ(archive->dataSource()->NativePath(), dir.path("My.Plugin"));
    // An archive read from a folder takes its name from that folder, so the name cannot be edited.
    EXPECT_FALSE(archive->mutableName());
    EXPECT_FALSE(archive->classicHierarchyStyle());
    EXPECT_FALSE(archive->hasItem(QStringLiteral("Windows"))->mutableName()) << "the standard node";
    // Non-standard folders brought along by the plugin keep editable names.
    EXPECT_TRUE(archive->hasItem(QStringLiteral("Mac OS X PPC"))->mutableName());

    dir.mkdir("out");
    // Saving writes into out/<archive name>; the bundle comes out as a plain file, and no
    // top-level Windows folder is made again.
    EXPECT_TRUE(archive->saveAsFolder(dir.item("out")));
    EXPECT_EQ(dir.read("out/My/Build Resources/Mac Cocoa/Foo"), "exe");
    EXPECT_FALSE(dir.exists("out/My/Build Resources/Mac Cocoa/Foo.bundle"));
    EXPECT_EQ(dir.read("out/My/Build Resources/Windows/stray.dll"), "s");
    EXPECT_FALSE(dir.exists("out/My/Windows"));
}

// The first "Help" in pre-order (inside "Controls Palette") is no standard
// folder: the plugin's own "Help" still goes into the standard one, and no
// second "Help" appears beside it.
TEST(PluginArchive, ADirectoryMergesIntoTheStandardFolderOfItsName) {
    TempDir dir;
    dir.write("P/IDE Resources/Controls Palette/Help/x.txt", "x");
    dir.write("P/IDE Resources/Help/y.txt", "y");
    auto archive = PluginArchive::create(dir.item("P"), false, nullptr);
    const QString expected = "Controls Palette/\n  Help/\n    x.txt\nHelp/\n  y.txt\n";
    EXPECT_EQ(outline(archive->hasItem(QStringLiteral("IDE Resources"))), expected);
    // y.txt hangs under the standard IDE Resources/Help, whose name is fixed, not under the Help
    // inside Controls Palette.
    EXPECT_FALSE(archive->hasItem(QStringLiteral("y.txt"))->owner()->mutableName());

    dir.mkdir("out");
    ASSERT_TRUE(archive->saveAsFolder(dir.item("out")));
    // Reading the saved copy back yields the same IDE Resources outline, so the merge holds steady
    // across a save and reload.
    auto back = PluginArchive::create(dir.item("out/P"), false, nullptr);
    EXPECT_EQ(outline(back->hasItem(QStringLiteral("IDE Resources"))), expected);
}

TEST(PluginArchive, SourcesThatAreNoPluginFolder) {
    TempDir dir;
    dir.mkdir("notaplugin/Help");
    dir.write("old.KVX", "not a package");
    dir.write("zipped.zanth_plugin", "not a zip");
    struct Case {
        FolderItemPtr source;
        bool classic;
    };
    // Null, missing, a directory with neither resource folder, a .KVX file that is no package and
    // a .zanth_plugin that is no zip each fall back to a new, unnamed modern archive with no data
    // source.
    for (const Case& c : {Case{nullptr, false}, Case{dir.item("missing"), false},
                          Case{dir.item("notaplugin"), false}, Case{dir.item("old.KVX"), true},
                          Case{dir.item("zipped.zanth_plugin"), false}}) {
        const QString what = c.source ? c.source->Name() : "nil";
        auto archive = PluginArchive::create(c.source, true, nullptr);
        EXPECT_EQ(outline(archive), kModernTree) << what.toStdString();
        EXPECT_EQ(archive->name(), "Untitled") << what.toStdString();
        EXPECT_EQ(archive->dataSource(), nullptr) << what.toStdString();
        // Only the uppercase .KVX file leaves the archive in classic style, even though classic is
        // passed as true for every case; its tree stays modern until revert.
        EXPECT_EQ(archive->classicHierarchyStyle(), c.classic) << what.toStdString();
        archive->revert();
        EXPECT_EQ(outline(archive), c.classic ? kClassicTree : kModernTree)
            << "revert rebuilds the standard folders of the archive's style";
    }
}

TEST(PluginArchive, RevertReadsTheFolderAgain) {
    TempDir dir;
    dir.write("P/Build Resources/Windows/a.dll", "a");
    dir.write("P/IDE Resources/Help/old.html", "o");
    auto archive = PluginArchive::create(dir.item("P"), false, nullptr);
    // A folder added by hand, which revert must throw away.
    archive->hasItem(QStringLiteral("Help"))
        ->asFolder()
        ->add(PluginItemFolder::create(QStringLiteral("by hand"), true));
    // Changes on disk after reading: old.html goes, new.html and b.so appear, and revert must show
    // all three.
    QFile::remove(dir.path("P/IDE Resources/Help/old.html"));
    dir.write("P/IDE Resources/Help/new.html", "n");
    dir.write("P/Build Resources/Linux X86/b.so", "b");
    archive->revert();
    EXPECT_EQ(outline(archive),
              "Build Resources/\n"
              "  Mac Carbon Mach-O Universal/\n"
              "  Mac Cocoa/\n"
              "  Windows/\n"
              "    a.dll\n"
              "  Linux X86/\n"
              "    b.so\n"
              "IDE Resources/\n"
              "  Controls Palette/\n"
              "  Help/\n"
              "    new.html\n");
    // The name is read again from the folder "P".
    EXPECT_EQ(archive->name(), "P");
}

TEST(PluginArchive, NeverHoldsItself) {
    auto archive = PluginArchive::create(false);
    auto windows = archive->hasItem(QStringLiteral("Windows"))->asFolder();
    // Adding the archive into its own subfolder, or its first top-level folder (an ancestor of
    // Windows), would form a cycle; both adds are ignored and Windows stays empty.
    windows->add(archive);
    windows->add(archive->item(0));
    EXPECT_TRUE(windows->empty());
    // The archive's own name is not among its items after the refused add.
    EXPECT_EQ(archive->hasItem(QStringLiteral("Untitled")), nullptr);

    // Another archive can be taken; its stored name is empty, yet it is found.
    auto other = PluginArchive::create(true);
    windows->add(other);
    // Found under the lowercase "untitled", so this lookup matches the other archive's name
    // without regard to case.
    EXPECT_EQ(archive->hasItem(QStringLiteral("untitled")), other);
}

// Fixture for every save test; ui is cleared before each run of a loop so that messages from one
// case do not leak into the next.
class PluginArchiveSave : public ScriptedUITest {};

TEST_F(PluginArchiveSave, RoundTripWithHostileNames) {
    // Names with blanks, quotes, shell variables and substitutions, backslashes, glob characters,
    // a line break and a leading dash must be written byte for byte; the pwned checks at the end
    // catch any name that got run as a command.
    const QStringList names = {"with blank",     "it's \"quoted\"", "$HOME $(touch pwned) `id`",
                               "Ünïcødé 日本語", "back\\slash;|&",  "*?[glob]",
                               "line\nbreak",    "-leading dash",   "%41 percent"};
    TempDir dir;
    const QString plugin = "Plug 'in' $x";
    writeStandardFolders(dir, plugin);
    int seed = 0;
    for (const QString& n : names) {
        // File sizes grow with seed: 1000 bytes for the first name, 1000 + 8 * 3000 = 25000 for
        // the ninth.
        dir.write(plugin + "/Build Resources/Windows/" + n + ".dll",
                  bytesOf(1000 + seed * 3000, seed));
        // Each name also becomes a Help subfolder holding a page; the first page is 0 bytes since
        // seed is 0.
        dir.write(plugin + "/IDE Resources/Help/" + n + "/" + n + ".html",
                  bytesOf(seed * 17, seed + 1));
        ++seed;
    }
    // A 300000-byte file, much larger than the others.
    dir.write(plugin + "/Build Resources/Linux X86/big.so", bytesOf(300000, 99));
    dir.write(plugin + "/IDE Resources/Help/empty.html", "");
    // A hidden folder is kept along with its visible file, while hidden files are dropped, as
    // isHiddenFile mirrors.
    dir.write(plugin + "/IDE Resources/Help/.hidden folder/shown.html", "s");
    dir.write(plugin + "/IDE Resources/Help/.hidden folder/.skipped", "x");
    dir.write(plugin + "/IDE Resources/.DS_Store", "x");
    // An empty folder must be made on save as well.
    dir.mkdir(plugin + "/IDE Resources/Help/empty folder");

    auto archive = PluginArchive::create(dir.item(plugin), false, nullptr);
    // The plugin name has no dot, so quotes and $ survive in full.
    ASSERT_EQ(archive->name(), plugin);
    dir.mkdir("out dir");
    EXPECT_TRUE(archive->saveAsFolder(dir.item("out dir")));

    QMap<QString, QByteArray> expected = snapshotTree(dir.path(plugin));
    for (auto it = expected.begin(); it != expected.end();)
        it = isHiddenFile(it.key(), it.value()) ? expected.erase(it) : std::next(it);
    EXPECT_EQ(snapshotTree(dir.path("out dir/" + plugin)), expected);
    // Trace: 9 dlls, 9 Help subfolders and 9 pages make 27; big.so, empty.html, .hidden folder,
    // shown.html and empty folder make 32; 2 top folders plus 4 Build and 2 IDE standard
    // subfolders give 40.
    EXPECT_EQ(expected.size(), 40);
    // A save that goes through reports nothing.
    EXPECT_TRUE(ui->messages().isEmpty());
    EXPECT_FALSE(dir.exists("pwned"));
    EXPECT_FALSE(QFile::exists("pwned"));
}

TEST_F(PluginArchiveSave, OntoItsOwnSourceLeavesEveryByte) {
    TempDir dir;
    writeStandardFolders(dir, "plugins/Sample");
    dir.write("plugins/Sample/Build Resources/Windows/lib.dll", bytesOf(100000, 1));
    dir.write("plugins/Sample/IDE Resources/Help/index.html", "<html>");
    dir.write("plugins/Sample/readme", "top-level file");
    const auto before = snapshotTree(dir.path("plugins"));

    // Saving into plugins, the directory that holds the source, means writing over Sample itself;
    // every file must come out with its bytes unchanged.
    auto archive = PluginArchive::create(dir.item("plugins/Sample"), false, nullptr);
    EXPECT_TRUE(archive->saveAsFolder(dir.item("plugins")));
    EXPECT_EQ(snapshotTree(dir.path("plugins")), before);
    EXPECT_TRUE(ui->messages().isEmpty());

    // The same files reached through a link to the plugins folder.
    ASSERT_TRUE(QFile::link(dir.path("plugins"), dir.path("alias")));
    EXPECT_TRUE(archive->saveAsFolder(dir.item("alias")));
    EXPECT_EQ(snapshotTree(dir.path("plugins")), before);
}

TEST_F(PluginArchiveSave, NothingToSaveOrNowhereToSaveIt) {
    TempDir dir;
    dir.write("file", "x");
    auto archive = PluginArchive::create(false);
    // No target, a target that does not exist, or a plain file makes saveAsFolder return false.
    EXPECT_FALSE(archive->saveAsFolder(nullptr));
    EXPECT_FALSE(archive->saveAsFolder(dir.item("missing")));
    EXPECT_FALSE(archive->saveAsFolder(dir.item("file")));
    EXPECT_TRUE(archive->store(dir.item("missing"))) << "store always answers true";
    // With every top-level item removed there is nothing to save: false, nothing written, no
    // message.
    archive->items().clear();
    EXPECT_FALSE(archive->saveAsFolder(dir.item()));
    EXPECT_EQ(snapshotTree(dir.path()), (QMap<QString, QByteArray>{{"file", "x"}}));
    EXPECT_TRUE(ui->messages().isEmpty());

    // A fresh archive saves as Untitled, holding the two top-level folders and every standard
    // subfolder from the static lists.
    EXPECT_TRUE(PluginArchive::create(false)->saveAsFolder(dir.item()));
    QMap<QString, QByteArray> expected{{"file", "x"}, {"Untitled", "<dir>"}};
    for (const QString& top : PluginArchive::defaultTopHierarchyPluginItemsName())
        expected["Untitled/" + top] = "<dir>";
    for (const QString& sub : PluginArchive::modernBuildResourcesFoldersListName())
        expected["Untitled/Build Resources/" + sub] = "<dir>";
    for (const QString& sub : PluginArchive::defaultIDEResourcesFoldersListName())
        expected["Untitled/IDE Resources/" + sub] = "<dir>";
    EXPECT_EQ(snapshotTree(dir.path()), expected);
}

// Into a plugin folder that is there, every file is the old one or the new
// one; a new plugin folder appears only complete.
TEST_F(PluginArchiveSave, AFileThatCannotBeWrittenIsNamedAndLeftOut) {
    // Three ways lib.dll fails: its source is deleted, replaced by a directory, or cut off by a
    // FileSizeLimit of 100000 bytes while the file holds 600000.
    enum Fault { Vanished, BecameAFolder, DiskFull };
    for (Fault fault : {Vanished, BecameAFolder, DiskFull}) {
        // over puts an earlier save, with "old" in every file, at the target; otherwise the target
        // is empty.
        for (bool over : {true, false}) {
            SCOPED_TRACE(testing::Message() << fault << (over ? " over an old save" : " new"));
            ui->clear();
            TempDir dir;
            dir.write("P/Build Resources/Windows/a.dll", "small");
            dir.write("P/Build Resources/Windows/lib.dll", bytesOf(600000, 3));
            dir.write("P/Build Resources/Windows/z.dll", "later");
            dir.write("P/IDE Resources/Help/index.html", "help");
            auto archive = PluginArchive::create(dir.item("P"), false, nullptr);
            dir.mkdir("out");
            if (over) {
                for (const char* file :
                     {"Build Resources/Windows/a.dll", "Build Resources/Windows/lib.dll",
                      "Build Resources/Windows/z.dll", "IDE Resources/Help/index.html"})
                    dir.write(QString("out/P/") + file, "old");
            }

            std::optional<FileSizeLimit> limited;
            if (fault == Vanished) {
                QFile::remove(dir.path("P/Build Resources/Windows/lib.dll"));
            } else if (fault == BecameAFolder) {
                QFile::remove(dir.path("P/Build Resources/Windows/lib.dll"));
                dir.mkdir("P/Build Resources/Windows/lib.dll");
            } else {
                limited.emplace(100000);
            }
            // The limit is lifted right after the save so the reads that follow are not capped.
            const bool ok = archive->saveAsFolder(dir.item("out"));
            limited.reset();

            EXPECT_FALSE(ok);
            // One failure names the file, then the folder that holds it.
            EXPECT_EQ(ui->messages(), QStringList{saveFailures({"Can't store file \"lib.dll\"",
                                                                "Can't store file \"Windows\""})});
            // With no earlier save, the failed plugin folder must not show up in out at all.
            if (!over) {
                EXPECT_EQ(zpc::test::entriesIn(dir.path("out")), QStringList())
                    << "nothing half made";
                continue;
            }
            // a.dll comes before lib.dll and is written; lib.dll and z.dll keep "old", so nothing
            // after the failing file in Windows is written.
            EXPECT_EQ(dir.read("out/P/Build Resources/Windows/a.dll"), "small");
            EXPECT_EQ(dir.read("out/P/Build Resources/Windows/lib.dll"), "old");
            EXPECT_EQ(dir.read("out/P/Build Resources/Windows/z.dll"), "old");
            EXPECT_EQ(dir.read("out/P/IDE Resources/Help/index.html"), "help")
                << "the archive goes on with the next top-level folder";
            // Only the three expected names, with no temporary file left in Windows.
            EXPECT_EQ(zpc::test::entriesIn(dir.path("out/P/Build Resources/Windows")),
                      QStringList({"a.dll", "lib.dll", "z.dll"}))
                << "no temporary left";
        }
    }
}

// A package missing one of the plugin's files would pass for a good one: the
// save fails, says so, and the package that was there stays as it was.
TEST_F(PluginArchiveSave, APackageMissingAFileNeverReplacesTheOldOne) {
    for (const QString extension : {"kvx", "zanth_plugin"}) {
        ui->clear();
        TempDir dir;
        dir.write("P/Build Resources/Windows/a.dll", "small");
        dir.write("P/Build Resources/Windows/lib.dll", "library");
        const QByteArray old = "the good package of yesterday";
        dir.write("out/P." + extension, old);
        auto archive = PluginArchive::create(dir.item("P"), false, nullptr);
        // lib.dll vanishes after the archive has read it, so the package would be built without
        // it.
        QFile::remove(dir.path("P/Build Resources/Windows/lib.dll"));

        const bool ok = extension == "kvx" ? archive->saveAsPluginFile(dir.item("out"))
                                           : archive->saveAsZanthPluginFile(dir.item("out"));
        EXPECT_FALSE(ok) << extension.toStdString();
        // The failure runs from the file through Windows up to the package itself.
        EXPECT_EQ(ui->messages(),
                  QStringList{
                      saveFailures({"Can't store file \"lib.dll\"", "Can't store file \"Windows\"",
                                    "Can't store file \"P." + extension + "\""})});
        // Hidden entries are listed too, so a hidden temporary left behind would also fail this.
        EXPECT_EQ(
            QDir(dir.path("out")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{"P." + extension})
            << "nothing else left behind";
        EXPECT_EQ(dir.read("out/P." + extension), old);
    }
}

// Two items of one name would be written to one entry, the second replacing
// the first: a tree can hold two children of one name. The save fails
// instead of losing one of them.
TEST_F(PluginArchiveSave, TwoItemsOfOneNameNeverReplaceEachOther) {
    // "" stands for a folder save; the other two build the two package formats.
    for (const QString extension : {"", "kvx", "zanth_plugin"}) {
        SCOPED_TRACE(extension.toStdString());
        ui->clear();
        TempDir dir;
        dir.write("P/IDE Resources/Help/index.html", "help");
        auto archive = PluginArchive::create(dir.item("P"), false, nullptr);
        // Two top-level files both called readme, with different bytes.
        for (const char* bytes : {"one", "two"}) {
            auto file = PluginItemFile::create("readme", true);
            file->setRawData(bytes);
            archive->add(file);
        }
        dir.mkdir("out");
        const bool ok = extension.isEmpty()  ? archive->saveAsFolder(dir.item("out"))
                        : extension == "kvx" ? archive->saveAsPluginFile(dir.item("out"))
                                             : archive->saveAsZanthPluginFile(dir.item("out"));
        EXPECT_FALSE(ok);
        QStringList expected{"Can't store file \"readme\""};
        // Package saves also name the package they failed to make.
        if (!extension.isEmpty()) expected << "Can't store file \"P." + extension + "\"";
        EXPECT_EQ(ui->messages(), QStringList{saveFailures(expected)});
        EXPECT_EQ(zpc::test::entriesIn(dir.path("out")), QStringList()) << "nothing half made";
    }
}

// Two folders of one name (added twice in the editor) share one entry on
// disk: their files go together, and only a file of a name written already
// fails the save.
TEST_F(PluginArchiveSave, TwoFoldersOfOneNameShareTheirEntry) {
    for (bool clash : {false, true}) {
        SCOPED_TRACE(clash ? "a file in both" : "different files");
        ui->clear();
        TempDir dir;
        auto archive = PluginArchive::create(false);
        auto help = archive->hasItem(QStringLiteral("Help"))->asFolder();
        // Both folders are called Untitled under Help; with clash they both hold a file "one",
        // otherwise "one" and "two".
        for (const char* file : {"one", clash ? "one" : "two"}) {
            auto folder = PluginItemFolder::create(QStringLiteral("Untitled"), true);
            auto item = PluginItemFile::create(QString::fromLatin1(file), true);
            item->setRawData(QByteArray("from folder ") + file);
            folder->add(item);
            help->add(folder);
        }
        const bool ok = archive->saveAsFolder(dir.item());
        // Two folders of one name merge into one directory; the save fails only when a file name
        // repeats inside it.
        EXPECT_EQ(ok, !clash);
        if (clash) {
            EXPECT_FALSE(dir.exists("Untitled")) << "a new folder appears only complete";
            // The message runs from the repeated file up through Untitled and Help; the archive's
            // own Untitled directory is never made.
            EXPECT_EQ(ui->messages(), QStringList{saveFailures({"Can't store file \"one\"",
                                                                "Can't store file \"Untitled\"",
                                                                "Can't store file \"Help\""})});
        } else {
            EXPECT_EQ(dir.read("Untitled/IDE Resources/Help/Untitled/one"), "from folder one");
            EXPECT_EQ(dir.read("Untitled/IDE Resources/Help/Untitled/two"), "from folder two");
            EXPECT_TRUE(ui->messages().isEmpty());
        }
    }
}

// A folder that cannot be made (a file is in its place) is named once, by
// itself; its parent does not name it again.
TEST_F(PluginArchiveSave, AFolderThatCannotBeMadeIsNamedOnce) {
    TempDir dir;
    dir.write("P/Build Resources/Windows/a.dll", "small");
    dir.write("P/IDE Resources/Help/index.html", "help");
    // A plain file occupies the path where the Windows folder must go.
    dir.write("out/P/Build Resources/Windows", "a file where the folder goes");
    auto archive = PluginArchive::create(dir.item("P"), false, nullptr);

    EXPECT_FALSE(archive->saveAsFolder(dir.item("out")));
    // Reported once for Windows; a.dll inside it, and the parents, add no message.
    EXPECT_EQ(ui->messages(), QStringList{saveFailures({"Can't store file \"Windows\""})});
    // The file in the folder's place keeps its bytes.
    EXPECT_EQ(dir.read("out/P/Build Resources/Windows"), "a file where the folder goes");
}

// Two files of the plugin swapped their names in the editor, then the plugin
// is saved over its own folder: writing one would overwrite the other's source
// before it is read. The save fails and both files keep their bytes.
TEST_F(PluginArchiveSave, OverItsOwnFolderAFileNeverOverwritesAnotherOnesSource) {
    TempDir dir;
    dir.write("P/IDE Resources/Help/a.html", "page A");
    dir.write("P/IDE Resources/Help/b.html", "page B");
    auto archive = PluginArchive::create(dir.item("P"), false, nullptr);
    auto a = archive->hasItem(QStringLiteral("a.html"));
    auto b = archive->hasItem(QStringLiteral("b.html"));
    // Names swapped: the item read from a.html is now b.html, and the other way round.
    a->setName(QStringLiteral("b.html"));
    b->setName(QStringLiteral("a.html"));

    EXPECT_FALSE(archive->saveAsFolder(dir.item()));
    // Writing the first item, now b.html, would destroy b.html's source before it is read, so the
    // save stops there and names it.
    EXPECT_EQ(
        ui->messages(),
        QStringList{saveFailures({"Can't store file \"b.html\"", "Can't store file \"Help\""})});
    EXPECT_EQ(dir.read("P/IDE Resources/Help/a.html"), "page A");
    EXPECT_EQ(dir.read("P/IDE Resources/Help/b.html"), "page B");

    // Renamed one after the other, each file is written before its source is
    // overwritten: the save goes through.
    ui->clear();
    // The item read from b.html now goes to c.html, a name no source uses.
    b->setName(QStringLiteral("c.html"));
    auto help = archive->hasItem(QStringLiteral("Help"))->asFolder();
    // Writing c.html first reads b.html while it still holds page B; only then is b.html
    // overwritten with page A.
    std::reverse(help->items().begin(), help->items().end());  // c.html first
    EXPECT_TRUE(archive->saveAsFolder(dir.item()));
    EXPECT_TRUE(ui->messages().isEmpty());
    EXPECT_EQ(dir.read("P/IDE Resources/Help/c.html"), "page B");
    EXPECT_EQ(dir.read("P/IDE Resources/Help/b.html"), "page A");
}
