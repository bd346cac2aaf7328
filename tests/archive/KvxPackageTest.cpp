/*
 * Tests reading and writing .kvx plugin packages, SQLite archive files whose sqlar rows hold a
 * name, mode, mtime, size and data, against folders on disk, archives made by the sqlite3 tool,
 * and damaged or foreign packages. It also covers size limits, a full disk and saves that would
 * overwrite their source. Helpers build folder trees from path-to-bytes maps, count file nodes,
 * read a node's bytes as a save reads them, and turn the tool's listing into stable lines. Most
 * tests go from folder to package to folder, compare snapshots byte for byte, and read the
 * recorded UI messages to see what an open or save reported.
 */
#include "archive/PluginArchive.h"
#include "archive/PluginDocument.h"
#include "model/PluginItemFile.h"
#include "platform/BundlePictures.h"
#include "platform/NameBytes.h"
#include "platform/Xml.h"
#include "support/ModelOutline.h"
#include "support/TestSupport.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <csignal>
#include <cstdio>

using namespace zpc::archive;
using namespace zpc::model;
using namespace zpc::platform;
using zpc::test::kModernTree;
using zpc::test::noise;
using zpc::test::runProcess;
using zpc::test::ScriptedUITest;
using zpc::test::snapshotTree;
using zpc::test::storedOutline;
using zpc::test::TempDir;

namespace {

using Tree = QMap<QString, QByteArray>;
// Marks a folder in a Tree; any other value is file contents, so a file holding exactly these
// bytes cannot be described.
const QByteArray kDir = "<dir>";

// node must be a folder, because asFolder() is dereferenced without a check. The function recurses
// into subfolders and counts every other child. With storedOnly set, only PluginItemFile nodes
// whose isStored() is true count, so a child of another type adds 0.
int countFiles(const PluginItemPtr& node, bool storedOnly) {
    int n = 0;
    for (const PluginItemPtr& child : node->asFolder()->items()) {
        if (child->asFolder()) {
            n += countFiles(child, storedOnly);
        } else {
            auto file = std::dynamic_pointer_cast<PluginItemFile>(child);
            n += !storedOnly || (file && file->isStored()) ? 1 : 0;
        }
    }
    return n;
}

// Writes a tree below dir (paths relative to it, "<dir>" for folders).
void writeTree(const TempDir& dir, const Tree& tree) {
    // QMap iterates in key order, and a path sorts before any path it prefixes, so a folder's
    // entry is handled before the entries below it.
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        if (it.value() == kDir)
            dir.mkdir(it.key());
        else
            dir.write(it.key(), it.value());
    }
}

// A plugin "P" with every standard folder, so a saved copy adds none.
Tree standardPlugin(const QString& plugin) {
    // Starts from the plugin folder and adds each top-level, modern Build Resources and IDE
    // Resources folder the archive names. A snapshot after a round trip can then equal the tree as
    // written.
    Tree tree{{plugin, kDir}};
    for (const QString& top : PluginArchive::defaultTopHierarchyPluginItemsName())
        tree[plugin + "/" + top] = kDir;
    for (const QString& sub : PluginArchive::modernBuildResourcesFoldersListName())
        tree[plugin + "/Build Resources/" + sub] = kDir;
    for (const QString& sub : PluginArchive::defaultIDEResourcesFoldersListName())
        tree[plugin + "/IDE Resources/" + sub] = kDir;
    return tree;
}

// Every entry in the folder, hidden ones included, sorted by name; tests use it to show that a
// save left nothing extra.
QStringList filesIn(const TempDir& dir, const QString& folder = QString()) {
    return QDir(dir.path(folder))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// "mode size name" for every row, as the standard tool lists the package.
QStringList standardListing(const QString& package) {
    // sqlite3 -A -tv lists the archive verbosely. Each line is matched to mode, size, timestamp
    // and name, with two spaces before the name. The timestamp is dropped and the result sorted,
    // so the expected lists do not depend on time or row order.
    const auto listing = runProcess("sqlite3", {package, "-A", "-tv"});
    EXPECT_EQ(listing.exitCode, 0) << listing.output.toStdString();
    static const QRegularExpression line(
        R"(^(\S+)\s+(\d+)\s+\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  (.+)$)");
    QStringList out;
    for (const QString& text : QString::fromUtf8(listing.output).split('\n', Qt::SkipEmptyParts)) {
        const auto m = line.match(text);
        EXPECT_TRUE(m.hasMatch()) << text.toStdString();
        out << m.captured(1) + ' ' + m.captured(2) + ' ' + m.captured(3);
    }
    out.sort();
    return out;
}

class KvxPackage : public ScriptedUITest {};

// The bytes a file node gives, read as a save reads them.
QByteArray contentsOf(const PluginItemPtr& node) {
    auto file = std::dynamic_pointer_cast<PluginItemFile>(node);
    auto stream = file ? file->openContents() : nullptr;
    if (!stream) return "<unreadable>";
    QByteArray out;
    while (!stream->isEOF()) {
        const QByteArray chunk = stream->Read(4096);
        if (chunk.isEmpty()) break;
        out += chunk;
    }
    return stream->hasError() ? QByteArray("<unreadable>") : out;
}

}  // namespace

TEST_F(KvxPackage, FolderToPackageToFolderKeepsEveryByte) {
    TempDir dir;
    const QString plugin = "Plug 'in' $x";
    Tree source = standardPlugin(plugin);
    int seed = 0;
    // Names with spaces, quotes, shell syntax, non-ASCII text, a backslash, a newline and a
    // percent escape; each becomes a library, a folder and a page inside that folder.
    for (const QString& n :
         QStringList{"with blank", "it's \"quoted\"", "$(touch pwned) `id`", "Ünïcødé 日本語",
                     "back\\slash;|&", "line\nbreak", "%41 percent"}) {
        // The seeds 0 to 6 give sizes 100, 3100 and so on up to 18100 bytes, with different noise
        // for each.
        source[plugin + "/Build Resources/Windows/" + n + ".dll"] = noise(100 + seed * 3000, seed);
        source[plugin + "/IDE Resources/Help/" + n] = kDir;
        source[plugin + "/IDE Resources/Help/" + n + "/page.html"] = "<html>" + n.toUtf8();
        ++seed;
    }
    // Larger than what a package buffers, so it goes into its row in pieces.
    source[plugin + "/Build Resources/Linux X86/big.so"] = noise(3 << 20, 99);
    source[plugin + "/IDE Resources/Help/empty folder"] = kDir;
    source[plugin + "/IDE Resources/Help/empty folder/and below"] = kDir;
    source[plugin + "/Custom"] = kDir;
    source[plugin + "/readme.txt"] = "top-level file";
    source[plugin + "/IDE Resources/Controls Palette/empty.png"] = "";
    writeTree(dir, source);

    auto fromFolder = PluginArchive::create(dir.item(plugin), false, nullptr);
    ASSERT_EQ(fromFolder->name(), plugin);
    dir.mkdir("kvx");
    EXPECT_TRUE(fromFolder->saveAsPluginFile(dir.item("kvx")));
    // Exactly one file in kvx: the save left no temporary file behind.
    EXPECT_EQ(filesIn(dir, "kvx"), QStringList{plugin + ".kvx"}) << "one file, nothing left over";

    auto fromPackage = PluginArchive::create(dir.item("kvx/" + plugin + ".kvx"), false, nullptr);
    EXPECT_EQ(fromPackage->name(), plugin);
    EXPECT_EQ(fromPackage->dataSource()->NativePath(), dir.path("kvx/" + plugin + ".kvx"));
    // 7 libraries, 7 pages, big.so, readme.txt and the empty png make 17, and the empty file must
    // count as stored too.
    EXPECT_EQ(countFiles(fromPackage, true), 17) << "every file node holds a copy, empty ones too";
    // The copies stand on their own: the package may go.
    ASSERT_TRUE(QFile::remove(dir.path("kvx/" + plugin + ".kvx")));

    dir.mkdir("out");
    EXPECT_TRUE(fromPackage->saveAsFolder(dir.item("out")));
    // The snapshot includes the empty folders, so every folder, not only those holding files,
    // survives both conversions.
    EXPECT_EQ(snapshotTree(dir.path("out")), source);
    EXPECT_TRUE(ui->messages().isEmpty()) << ui->messages().join('|').toStdString();
    EXPECT_FALSE(dir.exists("pwned"));
}

TEST_F(KvxPackage, StandardToolListsThePluginFolderAsTheOnlyRoot) {
    TempDir dir;
    writeTree(dir, {{"src/Sample/IDE Resources/Help/index.html", "<html>"},
                    {"src/Sample/Build Resources/Windows/lib.dll", noise(5000, 1)}});
    auto archive = PluginArchive::create(dir.item("src/Sample"), false, nullptr);
    // Saving into the folder item writes Sample.kvx, named after the plugin folder.
    EXPECT_TRUE(archive->saveAsPluginFile(dir.item()));

    // Each folder, including the standard folders that were absent on disk, has its own row of
    // size 0 under the single root Sample. The file sizes are the original byte counts: 6 for
    // "<html>" and 5000 for lib.dll.
    QStringList expected = {"drwxr-xr-x 0 Sample",
                            "drwxr-xr-x 0 Sample/Build Resources",
                            "drwxr-xr-x 0 Sample/IDE Resources",
                            "drwxr-xr-x 0 Sample/IDE Resources/Controls Palette",
                            "drwxr-xr-x 0 Sample/IDE Resources/Help",
                            "-rw-r--r-- 6 Sample/IDE Resources/Help/index.html",
                            "-rw-r--r-- 5000 Sample/Build Resources/Windows/lib.dll"};
    for (const QString& sub : PluginArchive::modernBuildResourcesFoldersListName())
        expected << "drwxr-xr-x 0 Sample/Build Resources/" + sub;
    expected.sort();
    EXPECT_EQ(standardListing(dir.path("Sample.kvx")), expected);

    // An unnamed plugin is written as "Untitled".
    EXPECT_TRUE(PluginArchive::create(true)->saveAsPluginFile(dir.item()));
    EXPECT_TRUE(standardListing(dir.path("Untitled.kvx")).contains("drwxr-xr-x 0 Untitled"));
    // Two top folders, two IDE Resources folders and the seven Build Resources folders seen in the
    // classic outline of the revert test make 11.
    EXPECT_EQ(standardListing(dir.path("Untitled.kvx")).filter(" Untitled/").size(), 11)
        << "the classic folders, all below the plugin's folder";
}

TEST_F(KvxPackage, OpensAPackageTheStandardToolCompressed) {
    TempDir dir;
    writeTree(dir, {{"src/P/IDE Resources/Help/long.html", QByteArray(20000, 'a') + "end"},
                    {"src/P/Build Resources/Mac Cocoa/lib", noise(3000, 4)},
                    {"src/P/Build Resources/Extra", kDir}});
    // -c creates the archive and -C changes into src first, so the rows are named "P/...".
    const auto made =
        runProcess("sqlite3", {dir.path("P.kvx"), "-A", "-c", "-C", dir.path("src"), "P"});
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
    // Counts the rows whose stored data is shorter than their declared size; the expected 1 means
    // the test really reads a compressed row, the 20003-byte page.
    const auto packed = runProcess(
        "sqlite3", {dir.path("P.kvx"), "SELECT count(*) FROM sqlar WHERE length(data) < sz"});
    ASSERT_EQ(packed.output.trimmed(), "1") << "the tool compressed the page";

    auto archive = PluginArchive::create(dir.item("P.kvx"), false, nullptr);
    EXPECT_EQ(archive->name(), "P");
    // The package held no standard Build Resources folders, yet they appear, and Extra follows
    // them in this outline.
    EXPECT_EQ(storedOutline(archive),
              "Build Resources/\n"
              "  Mac Carbon Mach-O Universal/\n"
              "  Mac Cocoa/\n"
              "    lib*\n"
              "  Windows/\n"
              "  Linux X86/\n"
              "  Extra/\n"
              "IDE Resources/\n"
              "  Controls Palette/\n"
              "  Help/\n"
              "    long.html*\n");
    auto page =
        std::dynamic_pointer_cast<PluginItemFile>(archive->hasItem(QStringLiteral("long.html")));
    ASSERT_TRUE(page);
    // rawData returns the inflated bytes, not the compressed ones.
    EXPECT_EQ(page->rawData(), QByteArray(20000, 'a') + "end");
}

// Packages from elsewhere: whatever is wrong in one is left out, and a file
// that is no package at all gives an empty plugin. Never a crash.
TEST_F(KvxPackage, ForeignPackagesOpenWhatIsSound) {
    // The same schema that the sqlite3 tool creates.
    const char* table =
        "CREATE TABLE sqlar(name TEXT PRIMARY KEY, mode INT, mtime INT, sz INT, data BLOB);";
    // The plugin folder row and one file. Every case adds its rows to these, so this part must
    // survive in each outline.
    const QByteArray sound =
        "INSERT INTO sqlar VALUES('P', 16877, 0, 0, NULL),"
        "('P/IDE Resources/Help/ok.html', 33188, 0, 2, X'6f6b');";
    const QString soundTree = QString(kModernTree) + "    ok.html*\n";
    struct Case {
        const char* what;
        QByteArray rows;   // added to the sound rows
        QString outline;   // what the archive holds
        const char* name;  // the plugin's name
        QString shown = QString();  // what opening it says, "%1" for the package's name
    };
    // Each row that gives no entry is named with the reason.
    const QString unsafe =
        "Can't read \"%2\" in \"%1\": its name leads outside its folder or has "
        "an empty part";
    const std::vector<Case> cases = {
        {"traversal names",
         "INSERT INTO sqlar VALUES('../evil', 33188, 0, 1, X'41'), ('/abs', 33188, 0, 1, X'41'),"
         "('P/../up', 33188, 0, 1, X'41'), ('P//IDE Resources/x', 33188, 0, 1, X'41'),"
         "('', 16877, 0, 0, NULL);",
         soundTree, "P",
         QStringList{"5 problems reading \"%1\":",
                     "Can't read \"\" in \"%1\": its name is empty or too long",
                     unsafe.arg("%1", "../evil"), unsafe.arg("%1", "/abs"),
                     unsafe.arg("%1", "P/../up"), unsafe.arg("%1", "P//IDE Resources/x")}
             .join('\n')},
        {"a refused name holding a control character, shown escaped",
         "INSERT INTO sqlar VALUES('P/IDE Resources/' || char(1) || '/../x', 33188, 0, 1, X'41');",
         soundTree, "P", unsafe.arg("%1", "P/IDE Resources/\\x01/../x")},
        {"case duplicates",
         "INSERT INTO sqlar VALUES('P/IDE Resources/help/ok.html', 33188, 0, 1, X'41'),"
         "('p', 16877, 0, 0, NULL);",
         soundTree, "P",
         "Can't read \"P/IDE Resources/help/ok.html\" in \"%1\": another entry has its name "
         "(perhaps in another letter case)"},
        {"names checked one after another in one folder",
         "INSERT INTO sqlar VALUES('P/IDE Resources/Help/OK.html', 33188, 0, 1, X'41'),"
         "('P/IDE Resources/Help/+x', 33188, 0, 1, X'41'),"
         "('P/IDE Resources/Help/..', 33188, 0, 1, X'41');",
         QString(kModernTree) + "    +x*\n    OK.html*\n", "P",
         "2 problems reading \"%1\":\n" + unsafe.arg("%1", "P/IDE Resources/Help/..") +
             "\nCan't read \"P/IDE Resources/Help/ok.html\" in \"%1\": another entry has its "
             "name (perhaps in another letter case)"},
        {"parent is a file",
         "INSERT INTO sqlar VALUES('P/IDE Resources/Help/ok.html/x', 33188, 0, 1, X'41');",
         soundTree, "P",
         "Can't read \"P/IDE Resources/Help/ok.html/x\" in \"%1\": a file stands where its "
         "folder should be"},
        {"huge declared size",
         "INSERT INTO sqlar VALUES('P/IDE Resources/Help/huge', 33188, 0, 1099511627776, X'00');",
         soundTree, "P",
         "Can't read \"P/IDE Resources/Help/huge\" in \"%1\": its size does not fit its data"},
        {"links and special files",
         "INSERT INTO sqlar VALUES('P/IDE Resources/Help/link', 41471, 0, 6, 'ok.html'),"
         "('P/IDE Resources/Help/fifo', 4516, 0, 0, NULL),"
         "('P/IDE Resources/Help/device', 8612, 0, 0, NULL);",
         soundTree, "P",
         "3 problems reading \"%1\":\n"
         "Can't read \"P/IDE Resources/Help/device\" in \"%1\": a special file, not a file or "
         "folder\n"
         "Can't read \"P/IDE Resources/Help/fifo\" in \"%1\": a special file, not a file or "
         "folder\n"
         "Can't read \"P/IDE Resources/Help/link\" in \"%1\": a symbolic link"},
        {"files and other folders at the top",
         "INSERT INTO sqlar VALUES('readme', 33188, 0, 1, X'41'), ('Q/Help/x', 33188, 0, 1, "
         "X'41'), ('.DS_Store', 33188, 0, 1, X'41');",
         soundTree, "P",
         "2 problems reading \"%1\":\n"
         "Left out \"Q\" in \"%1\": it is beside the plugin's folder\n"
         "Left out \"readme\" in \"%1\": it is beside the plugin's folder"},
        {"two plugin folders, read one after the other",
         "INSERT INTO sqlar VALUES('R/Build Resources/Windows/r.dll', 33188, 0, 1, X'41');",
         "Build Resources/\n"
         "  Mac Carbon Mach-O Universal/\n"
         "  Mac Cocoa/\n"
         "  Windows/\n"
         "    r.dll*\n"
         "  Linux X86/\n"
         "IDE Resources/\n"
         "  Controls Palette/\n"
         "  Help/\n"
         "    ok.html*\n",
         "R"},
    };
    TempDir dir;
    for (size_t i = 0; i < cases.size(); ++i) {
        const QString name = QStringLiteral("case%1.kvx").arg(i);
        // Each case gets its own package file, built by sqlite3 from the table, the sound rows and
        // that case's rows.
        const auto made = runProcess("sqlite3", {dir.path(name), table + sound + cases[i].rows});
        ASSERT_EQ(made.exitCode, 0) << cases[i].what << made.output.toStdString();
        ui->clear();
        auto archive = PluginArchive::create(dir.item(name), false, nullptr);
        EXPECT_EQ(storedOutline(archive), cases[i].outline) << cases[i].what;
        EXPECT_EQ(archive->name(), cases[i].name) << cases[i].what;
        // What is left out is named, in one message, so that no save passes
        // it off as the whole plugin.
        EXPECT_EQ(ui->messages().join("|"), QString(cases[i].shown).replace("%1", name))
            << cases[i].what;
    }

    // Data that does not inflate is found out only when read: the node is
    // there, and a save fails on it, naming it and why.
    const auto made = runProcess(
        "sqlite3", {dir.path("bad.kvx"),
                    table + sound +
                        "INSERT INTO sqlar VALUES('P/IDE Resources/Help/bad', 33188, 0, 100, "
                        "X'0011223344');"});
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
    ui->clear();
    auto damaged = PluginArchive::create(dir.item("bad.kvx"), false, nullptr);
    EXPECT_EQ(storedOutline(damaged), QString(kModernTree) + "    bad*\n    ok.html*\n");
    EXPECT_TRUE(ui->messages().isEmpty());
    dir.mkdir("out");
    EXPECT_FALSE(damaged->saveAsFolder(dir.item("out")));
    EXPECT_EQ(ui->messages(), QStringList{zpc::test::saveFailures(
                                  {"Can't read \"P/IDE Resources/Help/bad\" in \"bad.kvx\": "
                                   "its compressed data is damaged",
                                   "Can't store file \"bad\"", "Can't store file \"Help\""})});
    // The unreadable file is not left half-written in the output.
    EXPECT_FALSE(dir.exists("out/P/IDE Resources/Help/bad"));
    ui->clear();

    // Files that are no package, or no longer a whole one.
    dir.write("text.kvx", "just some text\n");
    // A plugin tree packed with zip, so its bytes form a valid archive of another kind.
    dir.write("zipped/P/IDE Resources/a.txt", "hello");
    ASSERT_EQ(runProcess("sh", {"-c", "cd '" + dir.path("zipped") + "' && zip -qr ../zip.kvx P"})
                  .exitCode,
              0);
    // An SQLite database with no sqlar table.
    ASSERT_EQ(runProcess("sqlite3", {dir.path("notable.kvx"), "CREATE TABLE t(a);"}).exitCode, 0);
    // The first 100 bytes of a good package.
    dir.write("truncated.kvx", dir.read("case0.kvx").left(100));
    // A pipe never answers the open (the test would hang).
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.path("pipe.kvx")).constData(), 0600), 0);
    // None of these is a readable package. Each gives the default empty tree, the name Untitled,
    // no data source and, as checked after the loop, no message.
    for (const char* name : {"text.kvx", "zip.kvx", "notable.kvx", "truncated.kvx", "pipe.kvx"}) {
        auto archive = PluginArchive::create(dir.item(name), false, nullptr);
        EXPECT_EQ(storedOutline(archive), kModernTree) << name;
        EXPECT_EQ(archive->name(), "Untitled") << name;
        EXPECT_EQ(archive->dataSource(), nullptr) << name;
    }
    EXPECT_TRUE(ui->messages().isEmpty());
}

TEST_F(KvxPackage, ReadFromAPackageTheArchiveIsClassicAndRevertReadsTheFileAgain) {
    TempDir dir;
    writeTree(dir, {{"src/X/IDE Resources/Help/old.html", "old"}});
    ASSERT_TRUE(
        PluginArchive::create(dir.item("src/X"), false, nullptr)->saveAsPluginFile(dir.item()));
    // An uppercase extension must still be recognised as a package.
    ASSERT_TRUE(
        ::rename(QFile::encodeName(dir.path("X.kvx")), QFile::encodeName(dir.path("X.KVX"))) == 0);

    auto archive = PluginArchive::create(dir.item("X.KVX"), false, nullptr);
    // A package read yields the classic hierarchy style and the kvx plugin icon, while a folder
    // read below yields modern style and the other icon.
    EXPECT_TRUE(archive->classicHierarchyStyle());
    EXPECT_EQ(archive->icon(), pictures::kvxplugin());
    EXPECT_EQ(archive->name(), "X");

    // Another save of the same name changes the file behind the archive.
    writeTree(dir, {{"src2/X/IDE Resources/Help/new.html", "new"},
                    {"src2/X/Build Resources/Mac Classic/classic.lib", "c"}});
    ASSERT_TRUE(
        PluginArchive::create(dir.item("src2/X"), false, nullptr)->saveAsPluginFile(dir.item()));
    ASSERT_TRUE(
        ::rename(QFile::encodeName(dir.path("X.kvx")), QFile::encodeName(dir.path("X.KVX"))) == 0);
    // revert reads the file at the same path again, now the second save. new.html and Mac
    // Classic/classic.lib appear, old.html is gone, and the seven classic Build Resources folders
    // are listed.
    archive->revert();
    EXPECT_EQ(storedOutline(archive),
              "Build Resources/\n"
              "  Mac Classic/\n"
              "    classic.lib*\n"
              "  Mac Carbon/\n"
              "  Mac Carbon Mach-O/\n"
              "  Mac Carbon Mach-O Universal/\n"
              "  Mac Cocoa/\n"
              "  Windows/\n"
              "  Linux X86/\n"
              "IDE Resources/\n"
              "  Controls Palette/\n"
              "  Help/\n"
              "    new.html*\n");
    EXPECT_EQ(archive->name(), "X");
    EXPECT_TRUE(archive->classicHierarchyStyle());

    auto fromFolder = PluginArchive::create(dir.item("src/X"), false, nullptr);
    EXPECT_FALSE(fromFolder->classicHierarchyStyle());
    EXPECT_EQ(fromFolder->icon(), pictures::kvplugin());
}

TEST_F(KvxPackage, SavingOverItsOwnPackageReplacesItWhole) {
    TempDir dir;
    writeTree(dir, {{"src/P/IDE Resources/Help/keep.html", "keep"},
                    {"src/P/IDE Resources/Help/drop.html", "drop"},
                    {"src/P/Build Resources/Windows/big.dll", noise(2 << 20, 5)}});
    ASSERT_TRUE(
        PluginArchive::create(dir.item("src/P"), false, nullptr)->saveAsPluginFile(dir.item()));

    auto archive = PluginArchive::create(dir.item("P.kvx"), false, nullptr);
    auto help = archive->hasItem(QStringLiteral("Help"))->asFolder();
    // Edits the tree read from the package: one page removed and one file from disk added before
    // the save.
    ASSERT_TRUE(help->remove(archive->hasItem(QStringLiteral("drop.html"))));
    dir.write("added.txt", "added");
    help->add(PluginItemFile::create(dir.item("added.txt"), false));
    EXPECT_TRUE(archive->saveAsPluginFile(dir.item()));
    EXPECT_TRUE(ui->messages().isEmpty());
    // Only P.kvx, added.txt and src remain, so the save left no temporary file next to the package
    // it replaced.
    EXPECT_EQ(filesIn(dir), QStringList({"P.kvx", "added.txt", "src"}));

    dir.mkdir("out");
    EXPECT_TRUE(
        PluginArchive::create(dir.item("P.kvx"), false, nullptr)->saveAsFolder(dir.item("out")));
    Tree expected = standardPlugin("P");
    expected["P/IDE Resources/Help/keep.html"] = "keep";
    expected["P/IDE Resources/Help/added.txt"] = "added";
    expected["P/Build Resources/Windows/big.dll"] = noise(2 << 20, 5);
    EXPECT_EQ(snapshotTree(dir.path("out")), expected);
}

// A null destination, a missing folder, a plain file as destination and an archive with no items
// all return false without writing or reporting anything.
TEST_F(KvxPackage, NothingToSaveOrNowhereToSaveItIsSilent) {
    TempDir dir;
    dir.write("file", "x");
    auto archive = PluginArchive::create(false);
    EXPECT_FALSE(archive->saveAsPluginFile(nullptr));
    EXPECT_FALSE(archive->saveAsPluginFile(dir.item("missing")));
    EXPECT_FALSE(archive->saveAsPluginFile(dir.item("file")));
    // Empties the root, so there is nothing to save.
    archive->items().clear();
    EXPECT_FALSE(archive->saveAsPluginFile(dir.item()));
    EXPECT_EQ(filesIn(dir), QStringList{"file"});
    EXPECT_TRUE(ui->messages().isEmpty());
}

TEST_F(KvxPackage, APackageThatCannotBeMadeIsReported) {
    TempDir dir;
    // A folder already named Untitled.kvx stands where the package should go.
    dir.mkdir("Untitled.kvx");
    EXPECT_FALSE(PluginArchive::create(false)->saveAsPluginFile(dir.item()));
    EXPECT_EQ(ui->messages(), QStringList{"Can't store file \"Untitled.kvx\""});
    EXPECT_EQ(filesIn(dir), QStringList{"Untitled.kvx"});
    // The blocking folder is neither replaced nor filled.
    EXPECT_TRUE(filesIn(dir, "Untitled.kvx").isEmpty());
}

TEST_F(KvxPackage, ASaveThatRunsOutOfSpaceIsReportedAndKeepsThePreviousPackage) {
    TempDir dir;
    writeTree(dir, {{"src/P/IDE Resources/Help/index.html", "old"}});
    ASSERT_TRUE(
        PluginArchive::create(dir.item("src/P"), false, nullptr)->saveAsPluginFile(dir.item()));
    const QByteArray before = dir.read("P.kvx");
    dir.write("src/P/Build Resources/Windows/big.dll", noise(4 << 20, 7));
    auto archive = PluginArchive::create(dir.item("src/P"), false, nullptr);

    // A file-size limit stands in for a full disk; the child reports in its exit code.
    const pid_t child = ::fork();
    // The limit is set only in the forked child, so the test process keeps its own.
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // The old package's size plus 256 KiB, well below the 4 MiB library, so the new package
        // cannot be completed.
        const rlim_t size = rlim_t(before.size() + (256 << 10));
        const struct rlimit limit = {size, size};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const bool saved = archive->saveAsPluginFile(dir.item());
        const QStringList shown = ui->messages();
        ::_exit(saved                                                             ? 1
                : shown.isEmpty() || shown.last() != "Can't store file \"P.kvx\"" ? 2
                                                                                  : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered true, 2: not reported";
    // The old package is byte-identical and no temporary file remains beside it.
    EXPECT_EQ(dir.read("P.kvx"), before);
    EXPECT_EQ(filesIn(dir), QStringList({"P.kvx", "src"}));
}

// A package made from a folder holds a bundle whole; read back, the bundle
// is the node it is on disk: its executable, with its bytes.
TEST_F(KvxPackage, ABundleInAPackageIsItsExecutableAsOnDisk) {
    TempDir dir;
    const QByteArray executable = noise(70000, 8);
    writeTree(dir, {{"src/P/Build Resources/Mac Cocoa/Foo.bundle/Contents/MacOS/Foo", executable},
                    {"src/P/Build Resources/Mac Cocoa/Foo.bundle/Contents/Info.plist", "<plist/>"},
                    {"src/P/IDE Resources/Help/index.html", "help"}});
    ASSERT_TRUE(convertToPackage(dir.item("src/P"), dir.item("P.kvx")));
    // The package holds the executable at its full path inside the bundle, with all 70000 bytes.
    ASSERT_TRUE(standardListing(dir.path("P.kvx"))
                    .contains("-rw-r--r-- 70000 P/Build Resources/Mac Cocoa/Foo.bundle/Contents/"
                              "MacOS/Foo"));

    auto fromDisk = PluginArchive::create(dir.item("src/P"), false, nullptr);
    auto fromPackage = PluginArchive::create(dir.item("P.kvx"), false, nullptr);
    EXPECT_EQ(zpc::test::outline(fromPackage), zpc::test::outline(fromDisk));
    // Read back, the bundle is a single node named Foo directly in Mac Cocoa, matching the outline
    // of the same folder read from disk.
    const PluginItemPtr library = fromPackage->hasItem(QStringLiteral("Foo"));
    ASSERT_TRUE(library) << zpc::test::outline(fromPackage).toStdString();
    EXPECT_EQ(library->owner()->name(), "Mac Cocoa");
    EXPECT_EQ(contentsOf(library), executable);

    // Converted to a folder, the library is there.
    dir.mkdir("out");
    EXPECT_TRUE(fromPackage->saveAsFolder(dir.item("out")));
    // Saved as a folder, Foo is a file directly in Mac Cocoa rather than a bundle folder.
    EXPECT_EQ(dir.read("out/P/Build Resources/Mac Cocoa/Foo"), executable);
    EXPECT_TRUE(ui->messages().isEmpty()) << ui->messages().join('\n').toStdString();
}

// Names are bytes in a package's rows: one that is not UTF-8 (an old Mac
// name) keeps them, read from a package another tool made and through our
// own saves.
TEST_F(KvxPackage, NamesThatAreNotUTF8KeepTheirBytes) {
    TempDir dir;
    // Two names whose bytes are not valid UTF-8. The tree is built with POSIX calls, so these
    // bytes reach the disk unchanged.
    const QByteArray cafe = "caf\x8e.html", folder = "Ma\xeftre";
    const QByteArray src = QFile::encodeName(dir.path("src"));
    for (const QByteArray& path :
         {src, src + "/P", src + "/P/IDE Resources", src + "/P/IDE Resources/Help",
          src + "/P/IDE Resources/Help/" + folder})
        ASSERT_EQ(::mkdir(path.constData(), 0755), 0);
    for (const QByteArray& path : {src + "/P/IDE Resources/Help/" + cafe,
                                   src + "/P/IDE Resources/Help/" + folder + "/" + cafe}) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "page", 4), 4);
        ::close(fd);
    }
    const auto made =
        runProcess("sqlite3", {dir.path("Other.kvx"), "-A", "-c", "-C", dir.path("src"), "P"});
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
    // The hex of each matching name, one line per row in order, compares the exact bytes.
    const auto hexNames = [&](const QString& package) {
        return runProcess("sqlite3", {dir.path(package),
                                      "SELECT hex(name) FROM sqlar WHERE name LIKE '%caf%' "
                                      "ORDER BY 1"})
            .output;
    };
    const QByteArray rows = hexNames("Other.kvx");
    // Two rows match: the page and the page inside the folder; the folder's own row does not match
    // the pattern.
    ASSERT_EQ(rows.count('\n'), 2);
    ASSERT_TRUE(rows.contains(QByteArray(folder + '/' + cafe).toHex().toUpper()))
        << rows.constData();

    auto read = PluginArchive::create(dir.item("Other.kvx"), false, nullptr);
    // decodeName turns the bytes into the name the tree uses, and encodeName turns it back.
    // Finding by one and comparing with the other checks the round trip.
    const PluginItemPtr page = read->hasItem(decodeName(cafe));
    ASSERT_TRUE(page) << zpc::test::outline(read).toStdString();
    EXPECT_EQ(encodeName(page->name()), cafe);
    const PluginItemPtr inner = read->hasItem(decodeName(folder));
    ASSERT_TRUE(inner && inner->asFolder());
    EXPECT_EQ(encodeName(inner->asFolder()->item(0)->name()), cafe);
    EXPECT_EQ(contentsOf(inner->asFolder()->item(0)), "page");

    // Our own package of that tree holds the same names, byte for byte.
    ASSERT_TRUE(read->saveAsPluginFile(dir.item()));
    // Our save writes the same name bytes as the tool's package.
    EXPECT_EQ(hexNames("P.kvx"), rows);
    auto again = PluginArchive::create(dir.item("P.kvx"), false, nullptr);
    EXPECT_EQ(zpc::test::outline(again), zpc::test::outline(read));
    EXPECT_TRUE(ui->messages().isEmpty()) << ui->messages().join('\n').toStdString();
}

// A file node keeps the package open and reads its row only when its bytes
// are wanted: a package replaced meanwhile (a save renames a new one over
// it) is still read as it was opened, until Revert reads the new one.
// A package changed in place can no longer be trusted: reading it fails
// and says so, rather than mix two packages.
TEST_F(KvxPackage, RowsAreReadFromThePackageAsItWasOpened) {
    TempDir dir;
    writeTree(dir, {{"one/P/IDE Resources/Help/page.html", "first"},
                    {"two/P/IDE Resources/Help/page.html", "second, longer"}});
    ASSERT_TRUE(
        PluginArchive::create(dir.item("one/P"), false, nullptr)->saveAsPluginFile(dir.item()));
    auto archive = PluginArchive::create(dir.item("P.kvx"), false, nullptr);
    const PluginItemPtr page = archive->hasItem(QStringLiteral("page.html"));
    ASSERT_TRUE(page);

    // This save renames a new P.kvx over the path; the open archive still reads the first
    // package's row.
    ASSERT_TRUE(
        PluginArchive::create(dir.item("two/P"), false, nullptr)->saveAsPluginFile(dir.item()));
    EXPECT_EQ(contentsOf(page), "first");
    dir.mkdir("out1");
    EXPECT_TRUE(archive->saveAsFolder(dir.item("out1")));
    EXPECT_EQ(dir.read("out1/P/IDE Resources/Help/page.html"), "first");
    // revert opens the package now at the path and reads its rows.
    archive->revert();
    EXPECT_EQ(contentsOf(archive->hasItem(QStringLiteral("page.html"))), "second, longer");

    // Written over in place, as cp does.
    ASSERT_TRUE(PluginArchive::create(dir.item("one/P"), false, nullptr)
                    ->saveAsPluginFile(dir.item("one")));
    // Writes another package's bytes into the same file and truncates it to their length, changing
    // the opened package in place.
    QFile inPlace(dir.path("P.kvx"));
    ASSERT_TRUE(inPlace.open(QIODevice::ReadWrite));
    const QByteArray replacement = dir.read("one/P.kvx");
    inPlace.write(replacement);
    inPlace.resize(replacement.size());
    inPlace.close();
    ui->clear();
    dir.mkdir("out2");
    EXPECT_FALSE(archive->saveAsFolder(dir.item("out2")));
    ASSERT_EQ(ui->messages().size(), 1);
    // The reason is one line inside a longer save-failure message, hence the surrounding newlines.
    EXPECT_TRUE(ui->messages()[0].contains(
        "\nCan't read \"P/IDE Resources/Help/page.html\" in \"P.kvx\": the package was "
        "changed since it was opened\n"))
        << ui->messages()[0].toStdString();
    // The failed page is not written into out2.
    EXPECT_FALSE(dir.exists("out2/P/IDE Resources/Help/page.html"));
}

// A project saved from a tree read from a package carries the bytes, read
// from the package as the project is written; a row that cannot be read
// fails the save, which leaves no project behind.
TEST_F(KvxPackage, AProjectSavedFromAPackageCarriesItsBytes) {
    TempDir dir;
    const QByteArray page = QByteArray(30000, 'a') + "end";
    writeTree(dir, {{"src/P/IDE Resources/Help/long.html", page},
                    {"src/P/Build Resources/Windows/lib.dll", noise(3 << 20, 2)}});
    const auto made =
        runProcess("sqlite3", {dir.path("P.kvx"), "-A", "-c", "-C", dir.path("src"), "P"});
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();

    auto archive = PluginArchive::create(dir.item("P.kvx"), false, nullptr);
    dir.mkdir("project");
    ASSERT_TRUE(archive->saveAsProject(dir.item("project")));
    const QByteArray xml = dir.read("project/P.prjkvx");
    // Both files are embedded in the project XML as raw content.
    EXPECT_EQ(xml.count("content=\"raw\""), 2);
    auto loaded = PluginArchive::create(dir.item("project/P.prjkvx"), false, nullptr);
    EXPECT_EQ(contentsOf(loaded->hasItem(QStringLiteral("long.html"))), page);
    EXPECT_EQ(contentsOf(loaded->hasItem(QStringLiteral("lib.dll"))), noise(3 << 20, 2));

    // The page's compressed data damaged in the package.
    const auto damaged =
        runProcess("sqlite3", {dir.path("P.kvx"),
                               "UPDATE sqlar SET data = CAST(substr(data, 1, length(data) - 8) || "
                               "zeroblob(8) AS BLOB) WHERE name LIKE '%long.html'"});
    ASSERT_EQ(damaged.exitCode, 0) << damaged.output.toStdString();
    ui->clear();
    auto broken = PluginArchive::create(dir.item("P.kvx"), false, nullptr);
    dir.mkdir("project2");
    EXPECT_FALSE(broken->saveAsProject(dir.item("project2")));
    ASSERT_EQ(ui->messages().size(), 1);
    EXPECT_TRUE(ui->messages()[0].contains(
        "\nCan't read \"P/IDE Resources/Help/long.html\" in \"P.kvx\": "))
        << ui->messages().join('\n').toStdString();
    // The failed save leaves no project file in project2.
    EXPECT_TRUE(filesIn(dir, "project2").isEmpty());
}

// Rows are read from the package while a save runs: a save that would write
// a file over that very package (a plugin saved as a folder where its
// package lies, under the name of one of its files) fails instead, and the
// package stays whole.
TEST_F(KvxPackage, ASaveNeverWritesOverThePackageItReadsFrom) {
    TempDir dir;
    writeTree(dir, {{"src/Plugin/IDE Resources/Help/a.html", "a"}, {"src/Plugin/Foo", "foo"}});
    ASSERT_TRUE(PluginArchive::create(dir.item("src/Plugin"), false, nullptr)
                    ->saveAsPluginFile(dir.item()));
    // The package is moved to out/Plugin/Foo, where saving the plugin as a folder into out would
    // write its file Foo. The save must refuse that one file rather than overwrite the package it
    // is still reading.
    dir.mkdir("out/Plugin");
    ASSERT_TRUE(QFile::rename(dir.path("Plugin.kvx"), dir.path("out/Plugin/Foo")));
    const QByteArray package = dir.read("out/Plugin/Foo");

    auto archive = PluginArchive::create(dir.item("out/Plugin/Foo"), false, nullptr);
    ASSERT_EQ(archive->name(), "Plugin");
    EXPECT_FALSE(archive->saveAsFolder(dir.item("out")));
    EXPECT_TRUE(ui->messages().contains("Can't store file \"Foo\""))
        << ui->messages().join('\n').toStdString();
    EXPECT_EQ(dir.read("out/Plugin/Foo"), package);
}

// A file over what a row can hold is refused before its bytes are copied,
// with a message naming the limit, and the old package stays. The file is
// sparse: no gigabyte is written.
TEST_F(KvxPackage, AFileOverTheRowLimitIsRefusedNamingTheLimit) {
    TempDir dir;
    writeTree(dir, {{"P/IDE Resources/Help/a.html", "a"}});
    {
        QFile big(dir.path("P/IDE Resources/Help/big.bin"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // resize makes a sparse file of 1,000,000,001 bytes, just over the 999,934,464-byte limit
        // that the message names.
        ASSERT_TRUE(big.resize(1000000001));
    }
    dir.write("out/P.kvx", "old");
    EXPECT_FALSE(
        PluginArchive::create(dir.item("P"), false, nullptr)->saveAsPluginFile(dir.item("out")));
    // One message for the save, the limit named first.
    ASSERT_EQ(ui->messages().size(), 1);
    // The second line of the single message must be the limit message; the first line heads the
    // save failure.
    EXPECT_EQ(ui->messages().value(0).section('\n', 1, 1),
              "\"P/IDE Resources/Help/big.bin\" is too large for a \".kvx\" package: it holds "
              "1,000,000,001 bytes, and a file in a package holds at most 999,934,464 bytes "
              "(about 1 GB)")
        << ui->messages().join('\n').toStdString();
    // The existing package keeps its old contents after the refused save.
    EXPECT_EQ(dir.read("out/P.kvx"), "old");
}

// A small plugin makes a small package; a large one keeps the large pages
// that write many rows fast. Either reads back whole.
TEST_F(KvxPackage, ThePageSizeFollowsThePluginsSize) {
    struct Case {
        const char* label;
        int files;
        int bytesEach;
        int pageSize;
        qint64 maxPackage;
    };
    // 3 files of 850 bytes, about 2.5 KB, must use 4096-byte pages and stay within 32 KiB. 60
    // files of 25000 bytes, about 1.5 MB, must use 65536-byte pages and stay within 3 MiB.
    for (const Case& c : {Case{"2.5 KB", 3, 850, 4096, 32 * 1024},
                          Case{"1.5 MB", 60, 25000, 65536, 3 * 1024 * 1024}}) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        Tree tree;
        for (int i = 0; i < c.files; ++i)
            tree[QString("P/Build Resources/Windows/f%1.dll").arg(i)] = noise(c.bytesEach, i);
        writeTree(dir, tree);
        ASSERT_TRUE(
            PluginArchive::create(dir.item("P"), false, nullptr)->saveAsPluginFile(dir.item()));
        const QByteArray package = dir.read("P.kvx");
        // The size check keeps bytes 16 and 17 of the header within range.
        ASSERT_GT(package.size(), 100);
        // The header's page size: two bytes, big-endian, 1 standing for 65536.
        const int stored = (uchar(package[16]) << 8) | uchar(package[17]);
        EXPECT_EQ(stored == 1 ? 65536 : stored, c.pageSize);
        EXPECT_LE(package.size(), c.maxPackage);
        auto back = PluginArchive::create(dir.item("P.kvx"), false, nullptr);
        dir.mkdir("out");
        ASSERT_TRUE(back->saveAsFolder(dir.item("out")));
        for (auto it = tree.begin(); it != tree.end(); ++it)
            EXPECT_EQ(dir.read("out/" + it.key()), it.value()) << it.key().toStdString();
    }
    EXPECT_TRUE(ui->messages().isEmpty()) << ui->messages().join('|').toStdString();
}
