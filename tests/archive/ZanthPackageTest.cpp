/*
 * Exercises saving plugins as zipped packages and reading them back, through PluginArchive's save
 * methods and ZanthPackage's extraction-folder helpers, with the real zip, unzip and shell doing
 * the work. The fixture points TMPDIR at a private temporary folder and removes extraction folders
 * when each test ends, so a test can inspect everything the program leaves behind. Small helpers
 * render an item tree as an indented outline, write a sample plugin to disk, and snapshot folders
 * as path-to-bytes maps, so most checks compare whole trees rather than single files. Several
 * tests replace the archive's compressorAgent to observe or disturb the working folder at the
 * moment zip runs.
 */
#include "archive/PluginArchive.h"
#include "archive/ZanthRoutines.h"
#include "model/PluginItemFile.h"
#include "model/PluginItemFolder.h"
#include "model/ZanthPackage.h"
#include "platform/Exceptions.h"
#include "platform/Shell.h"
#include "platform/WholeFile.h"
#include "platform/Yield.h"
#include "support/TestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <chrono>
#include <functional>
#include <future>
#include <map>

using namespace zpc::archive;
using namespace zpc::model;
using namespace zpc::platform;
using zpc::test::bytesOf;
using zpc::test::runProcess;
using zpc::test::saveFailures;
using zpc::test::ScopedEnv;
using zpc::test::ScriptedUITest;
using zpc::test::snapshotTree;
using zpc::test::TempDir;

namespace {

// The tree as indented lines; folders end in "/".
QString outline(const PluginItemPtr& node, int depth = 0) {
    // Builds the outline depth first, each child indented two spaces per level, so a folder "Help"
    // holding "index.html" at depth 0 gives "Help/\n  index.html\n", and a name that cannot be
    // changed gets " (fixed)".
    QString out;
    for (const PluginItemPtr& child : node->asFolder()->items()) {
        out += QString(depth * 2, ' ') + child->name() + (child->asFolder() ? "/" : "") +
               (child->mutableName() ? "\n" : " (fixed)\n");
        // Recursion happens right after the folder's own line, so its children appear directly
        // under it in the same order items() returns them.
        if (child->asFolder()) out += outline(child, depth + 1);
    }
    return out;
}

// The outline of a newly created archive; tests compare against it to show that a package which
// could not be read left the tree as it starts.
QString standardTree() {
    return outline(PluginArchive::create(false));
}

// Lays out a plugin with files at several depths, a name with a blank, a bundle several folders
// deep, a hidden file and a loose file at the root, so round trips cover each of those shapes.
void writePlugin(const TempDir& dir, const QString& root) {
    dir.write(root + "/Build Resources/Windows/lib.dll", bytesOf(70000, 1));
    dir.write(root + "/Build Resources/Linux X86/lib.so", bytesOf(3000, 2));
    dir.write(root + "/Build Resources/Mac Cocoa/Plug.bundle/Contents/MacOS/Plug", "exe");
    dir.write(root + "/IDE Resources/Help/index.html", "<html>help</html>");
    dir.write(root + "/IDE Resources/Help/topics/a b.html", "a");
    dir.write(root + "/IDE Resources/Controls Palette/.hidden", "h");
    dir.write(root + "/readme.txt", "r");
}

// Runs a command line in a folder with the real shell.
void run(const QString& folder, const QString& commandLine) {
    // Only the folder is quoted: commandLine goes to sh as written so callers can use &&,
    // redirection and their own quoting. The ASSERT inside this void helper returns from the
    // helper only; the calling test keeps running after a failed command.
    const auto r = runProcess("/bin/sh", {"-c", "cd " + shellQuote(folder) + " && " + commandLine});
    ASSERT_EQ(r.exitCode, 0) << commandLine.toStdString() << "\n" << r.output.toStdString();
}

// Through a link: unzip takes wildcards in the name of a package as a pattern.
QStringList entriesOf(const TempDir& dir, const QString& package) {
    // The link is removed first because QFile::link returns false when the link name already
    // exists, and this helper is called repeatedly with the same name.
    QFile::remove(dir.path("listed.zip"));
    EXPECT_TRUE(QFile::link(package, dir.path("listed.zip")));
    // unzip -Z1 prints one entry name per line; SkipEmptyParts drops the empty piece after the
    // final line break.
    return QString::fromUtf8(runProcess("unzip", {"-Z1", dir.path("listed.zip")}).output)
        .split('\n', Qt::SkipEmptyParts);
}

// The plugin's files as a folder written from the tree, to compare bytes.
QMap<QString, QByteArray> writtenOut(const std::shared_ptr<PluginArchive>& archive,
                                     const TempDir& dir, const QString& where) {
    // saveAsFolder writes a folder named after the archive inside where, so the snapshot is taken
    // one level down and its keys start below the plugin's name.
    dir.mkdir(where);
    EXPECT_TRUE(archive->saveAsFolder(dir.item(where)));
    return snapshotTree(dir.path(where + "/" + archive->name()));
}

}  // namespace

// Packages are unpacked into a temporary folder of the test's own, so a test
// sees everything the program leaves there.
class ZanthPackageTest : public ScriptedUITest {
protected:
    // Runs before the members are destroyed, so TMPDIR still points at tmp while extraction
    // folders are removed, and a later test never sees this one's leftovers.
    ~ZanthPackageTest() override { ZanthPackage::removeExtractionFolders(); }

    // The same call reads either a plugin folder or a .zanth_plugin package; the path is taken
    // relative to dir.
    std::shared_ptr<PluginArchive> open(const QString& relative) {
        return PluginArchive::create(dir.item(relative), false, nullptr);
    }

    TempDir dir;
    // Declared before tmpdir so it exists when tmpdir reads its path, and destroyed after it, so
    // the environment is restored before the folder goes.
    TempDir tmp;
    ScopedEnv tmpdir{"TMPDIR", QFile::encodeName(tmp.path())};
};

// Each name must survive a save and reopen unchanged, and none may reach a shell as code or reach
// unzip as a pattern or an option.
TEST_F(ZanthPackageTest, RoundTripWithHostileNamesRunsNothingElse) {
    // If any part of a name were run by a shell, one of the three forms would create a file called
    // canary somewhere; the checks at the end search for it.
    const QString inject = "$(touch canary);touch canary`touch canary`";
    struct Case {
        QString plugin;
        QString destination;
    };
    // The cases cover blanks, both quote characters, shell syntax, non-ASCII text, a leading dash
    // that a tool could read as an option, and glob characters.
    const Case cases[] = {{"Plain", "out"},
                          {"with blank", "out dir"},
                          {"it's \"quoted\"", "it's \"out\""},
                          {inject, inject},
                          {QString::fromUtf8("Ünïcødé 日本語"), QString::fromUtf8("dést ñ")},
                          {"-leading dash", "-out"},
                          {"x[1]*?", "glob [1]*?"}};
    // unzip would take the last name as a pattern and read this one instead.
    dir.write("decoy/Decoy/IDE Resources/Help/decoy.html", "decoy");
    // A real package of another plugin; it is copied into every destination so a name read as a
    // pattern has something to match.
    run(dir.path("decoy"), "zip -q -r decoy.zip Decoy");

    // Numbers the source and destination folders so the cases never share a folder.
    int n = 0;
    for (const Case& c : cases) {
        const std::string what = c.plugin.toStdString();
        const QString source = QString("src%1/").arg(n) + c.plugin;
        const QString dest = QString("dest%1/").arg(n) + c.destination;
        writePlugin(dir, source);
        // unzip keeps control characters in names only when told to.
        dir.write(source + "/IDE Resources/Help/topics/line\nbreak\ttab", "c");
        dir.mkdir(dest);
        // x1ab.zanth_plugin matches the pattern "x[1]*?.zanth_plugin": x, then 1 from the bracket,
        // "a" for the star and "b" for the question mark. If the glob case's package name were
        // taken as a pattern, this decoy would be read instead.
        QFile::copy(dir.path("decoy/decoy.zip"), dir.path(dest + "/x1ab.zanth_plugin"));
        // Taken after the decoy is placed, so the only expected difference after saving is the new
        // package.
        const auto before = snapshotTree(dir.path(dest));

        auto archive = open(source);
        ASSERT_EQ(archive->name(), c.plugin) << what;
        EXPECT_TRUE(archive->saveAsZanthPluginFile(dir.item(dest))) << what;

        const QString packageName = c.plugin + ".zanth_plugin";
        auto after = snapshotTree(dir.path(dest));
        // take removes the package from the map, so the rest of the snapshot must equal the one
        // from before the save.
        const QByteArray package = after.take(packageName);
        EXPECT_FALSE(package.isEmpty()) << what;
        EXPECT_EQ(after, before) << what << ": one new file, nothing else";
        // Every entry starting with the plugin's name and a slash shows that nothing outside the
        // plugin's folder entered the package.
        const QStringList entries = entriesOf(dir, dir.path(dest + "/" + packageName));
        EXPECT_TRUE(entries.contains(c.plugin + "/Build Resources/Windows/lib.dll")) << what;
        for (const QString& entry : entries)
            EXPECT_TRUE(entry.startsWith(c.plugin + "/")) << what << ": " << entry.toStdString();

        // Reopening the saved package checks its name, tree, source path and hierarchy style
        // against the original, then compares every file's bytes by writing both trees out.
        auto back = open(dest + "/" + packageName);
        EXPECT_EQ(outline(back), outline(archive)) << what;
        EXPECT_EQ(back->name(), c.plugin) << what;
        ASSERT_TRUE(back->dataSource()) << what;
        EXPECT_EQ(back->dataSource()->NativePath(), dir.path(dest + "/" + packageName)) << what;
        EXPECT_FALSE(back->classicHierarchyStyle()) << what;
        // The copy folder is written from the reopened package and the original folder from the
        // archive read off disk; equal maps mean equal bytes for every file.
        EXPECT_EQ(writtenOut(back, dir, QString("copy%1").arg(n)),
                  writtenOut(archive, dir, QString("original%1").arg(n)))
            << what;
        ++n;
    }
    // Collected over all cases, so a message from any case shows up here with its text.
    EXPECT_TRUE(ui->messages().isEmpty()) << ui->messages().join("\n").toStdString();
    // Searches both the test's folder and the temporary folder, and the check after the loop
    // covers the process's current folder, since a stray touch runs in whatever folder the shell
    // is in.
    for (const auto& tree : {snapshotTree(dir.path()), snapshotTree(tmp.path())})
        for (const QString& path : tree.keys())
            EXPECT_FALSE(path.endsWith("canary")) << path.toStdString();
    EXPECT_FALSE(QFile::exists("canary"));
}

// A folder in the destination already named after the plugin belongs to the user; the save must
// replace only the package file beside it.
TEST_F(ZanthPackageTest, ASecondSaveReplacesThePackageAndLeavesTheUsersEntry) {
    writePlugin(dir, "src/P");
    dir.write("dest/P/mine.txt", "the user's own folder");
    dir.write("dest/P.zanth_plugin", "an old package");
    // Gives the old package a group-readable mode, 0640, so the check further down can tell
    // whether the replacement kept it.
    QFile::setPermissions(dir.path("dest/P.zanth_plugin"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    // Snapshot of the user's folder, compared again after both saves.
    const auto mine = snapshotTree(dir.path("dest/P"));
    auto archive = open("src/P");
    const QString package = dir.path("dest/P.zanth_plugin");

    EXPECT_TRUE(archive->saveAsZanthPluginFile(dir.item("dest")));
    // The first save packed lib.so; removing it from the tree and saving again must drop it from
    // the package.
    EXPECT_TRUE(entriesOf(dir, package).contains("P/Build Resources/Linux X86/lib.so"));
    // Linux X86 holds only lib.so, so item 0 is that file.
    archive->hasItem(QStringLiteral("Linux X86"))->asFolder()->remove(0);
    EXPECT_TRUE(archive->saveAsZanthPluginFile(dir.item("dest")));

    const QStringList entries = entriesOf(dir, package);
    EXPECT_FALSE(entries.contains("P/Build Resources/Linux X86/lib.so")) << "removed since";
    EXPECT_TRUE(entries.contains("P/Build Resources/Windows/lib.dll"));
    for (const QString& entry : entries) EXPECT_TRUE(entry.startsWith("P/")) << entry.toStdString();
    // The save builds its working tree under some name in the destination; this shows it never
    // used or touched the user's folder of the same name.
    EXPECT_EQ(snapshotTree(dir.path("dest/P")), mine);
    // Exactly two entries: no working folder or temporary file is left in the destination.
    EXPECT_EQ(
        QDir(dir.path("dest")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList({"P", "P.zanth_plugin"}));
    // Only the group and other read/write bits are compared, so the owner bits and the umask do
    // not affect the check; group read must remain and nothing else must appear.
    EXPECT_EQ(
        QFile::permissions(package) & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther),
        QFile::ReadGroup)
        << "the replaced package's permissions are kept";

    // Beside the plugin's own folder: that folder is the entry of its name.
    const auto source = snapshotTree(dir.path("src"));
    // Saving into src, where the plugin's own folder P is the source, must add the package and
    // change nothing of that folder.
    EXPECT_TRUE(archive->saveAsZanthPluginFile(dir.item("src")));
    auto after = snapshotTree(dir.path("src"));
    EXPECT_FALSE(after.take("P.zanth_plugin").isEmpty());
    EXPECT_EQ(after, source);
    EXPECT_TRUE(ui->messages().isEmpty());
}

// zip passes over a path it cannot reach (4 KB and more) and still succeeds,
// so a deeper tree would go into the package without its deepest files. Up to
// that length, where the package is built does not matter.
TEST_F(ZanthPackageTest, APathTooLongForZipFailsTheSaveNamingIt) {
    writePlugin(dir, "src/P");
    auto archive = open("src/P");
    auto folder = archive->hasItem(QStringLiteral("Help"))->asFolder();
    // Twenty nested folders with 200-character names, each one level deeper than the last,
    // starting from the plugin's Help folder.
    for (int level = 0; level < 20; ++level) {
        auto child = PluginItemFolder::create(QString(200, QChar('a' + level)), true);
        folder->add(child);
        // folder ends as the deepest of the twenty, so the file and the later extra folder go
        // there.
        folder = child.get();
    }
    auto deep = PluginItemFile::create(QStringLiteral("deep.txt"), true);
    deep->setRawData("bottom");
    folder->add(deep);
    // "P/IDE Resources/Help/" and 20 levels: 4,049 bytes.
    dir.mkdir("dest");
    // At 4,049 bytes the deepest path is still under zip's limit, so this save must succeed and
    // hold deep.txt.
    EXPECT_TRUE(archive->saveAsZanthPluginFile(dir.item("dest")));
    const QStringList entries = entriesOf(dir, dir.path("dest/P.zanth_plugin"));
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                            [](const QString& e) { return e.endsWith("/deep.txt"); }));

    // An old package, which the refused save must leave as it is.
    dir.write("dest/P.zanth_plugin", "an old package");
    // The new folder's path, without a trailing slash, is 21 bytes for "P/IDE Resources/Help/"
    // plus 20 × 201 for the levels and their slashes plus 200 for its own name: 4,241 bytes, the
    // number the message must show.
    folder->add(PluginItemFolder::create(QString(200, QChar('z')), true));
    EXPECT_FALSE(archive->saveAsZanthPluginFile(dir.item("dest")));
    EXPECT_EQ(dir.read("dest/P.zanth_plugin"), "an old package");
    // Only the old package remains: the working folder built for this save has been removed.
    EXPECT_EQ(QDir(dir.path("dest")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"P.zanth_plugin"}));
    ASSERT_EQ(ui->messages().size(), 1);
    // The message names the length and zip's limit, so the user can see which path to shorten.
    EXPECT_TRUE(ui->messages()[0].contains(
        "in a zipped package: its path in the package holds 4,241 bytes, and zip takes fewer "
        "than 4,096"))
        << ui->messages()[0].toStdString();
}

TEST_F(ZanthPackageTest, AFailingZipKeepsTheOldPackageAndTheWorkingFolder) {
    writePlugin(dir, "src/P");
    auto archive = open("src/P");
    dir.mkdir("dest");
    // A first save leaves a good package whose bytes the failed save must keep.
    ASSERT_TRUE(archive->saveAsZanthPluginFile(dir.item("dest")));
    const QByteArray old = dir.read("dest/P.zanth_plugin");
    // Changes the tree so the second save would produce different bytes if it got as far as
    // writing.
    archive->hasItem(QStringLiteral("Linux X86"))->asFolder()->remove(0);

    // zip cannot be found on this PATH, so the compression step fails.
    ScopedEnv noZip("PATH", "/nonexistent");
    Shell shell;
    // Running the same missing command through Shell yields the exact text the save must show,
    // whatever the shell prints for a missing program.
    shell.Execute("zip");
    EXPECT_FALSE(archive->saveAsZanthPluginFile(dir.item("dest")));
    EXPECT_EQ(ui->messages(), QStringList{shell.Result()});
    // The earlier package is untouched by the failed save.
    EXPECT_EQ(dir.read("dest/P.zanth_plugin"), old);
    // On this failure the working folder stays in the destination as P, with the plugin's files
    // written into it.
    EXPECT_EQ(dir.read("dest/P/Build Resources/Windows/lib.dll"), bytesOf(70000, 1))
        << "the working folder stays";
    // Nothing else is left: only the working folder and the old package.
    EXPECT_EQ(
        QDir(dir.path("dest")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList({"P", "P.zanth_plugin"}));
}

// zip reads the plugin's files where they are, through second links, when
// a copy would hold the same (mode 0644, a time a zip holds); the others are
// copied. The package is the same either way, and no source changes: not its
// bytes, mode or time, nor its count of links once the save is over.
TEST_F(ZanthPackageTest, TheWorkingTreeLinksTheSourcesAZipMayRead) {
    struct Case {
        const char* file;
        mode_t mode;
        bool linked;
    };
    // Only the 0644 file qualifies for a link; the 0600 and 0755 files would need a different mode
    // in the package, so they are copied.
    const Case cases[] = {{"IDE Resources/Help/index.html", 0644, true},
                          {"Build Resources/Windows/lib.dll", 0600, false},
                          {"Build Resources/Linux X86/lib.so", 0755, false}};
    writePlugin(dir, "src/P");
    for (const Case& c : cases)
        ASSERT_EQ(
            ::chmod(QFile::encodeName(dir.path("src/P/" + QString(c.file))).constData(), c.mode),
            0);
    // Returns 0 for a path that cannot be stat'ed, so a missing file never compares equal to a
    // real inode.
    auto inode = [](const QString& path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
    };
    auto archive = open("src/P");
    std::map<QString, ino_t> seen;
    // The wrapper records the inode of each file in the working folder at the moment zip runs,
    // then calls the real delegate, so the package is built as usual.
    archive->compressorAgent = [&](const FolderItemPtr& folder, const FolderItemPtr& package) {
        for (const Case& c : cases) seen[c.file] = inode(folder->NativePath() + "/" + c.file);
        return zanthCompressDelegate()(folder, package);
    };
    // Snapshot of the sources' bytes, compared after the save to show zip reading through a link
    // changed none of them.
    const auto before = snapshotTree(dir.path("src"));
    struct stat was {};
    ASSERT_EQ(
        ::lstat(QFile::encodeName(dir.path("src/P/IDE Resources/Help/index.html")).constData(),
                &was),
        0);
    dir.mkdir("dest");
    ASSERT_TRUE(archive->saveAsZanthPluginFile(dir.item("dest")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // A link shares the source's inode; a copy has a new one. The expectation is equality
        // exactly when the case says linked.
        EXPECT_EQ(seen[c.file] == inode(dir.path("src/P/" + QString(c.file))), c.linked);
    }
    EXPECT_EQ(snapshotTree(dir.path("src")), before);
    struct stat is {};
    ASSERT_EQ(
        ::lstat(QFile::encodeName(dir.path("src/P/IDE Resources/Help/index.html")).constData(),
                &is),
        0);
    // The working folder's second link is gone once the save ends, leaving the source with its
    // single name.
    EXPECT_EQ(is.st_nlink, 1u);
    EXPECT_EQ(is.st_mode, was.st_mode);
    // Nanoseconds are compared as well, so even a sub-second touch of the source during the save
    // would show.
    EXPECT_EQ(is.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
    EXPECT_EQ(is.st_mtim.tv_sec, was.st_mtim.tv_sec);
    // Every entry of the package takes the mode a copy takes.
    const QByteArray listing = runProcess("zipinfo", {dir.path("dest/P.zanth_plugin")}).output;
    // zipinfo lines starting with '-' are regular files; each must show rw-r--r--, whether it was
    // linked or copied from a 0600 or 0755 source.
    for (const QByteArray& line : listing.split('\n')) {
        if (!line.startsWith('-')) continue;
        EXPECT_TRUE(line.startsWith("-rw-r--r--")) << line.toStdString();
    }

    // With the times given, no file keeps its own: every one is copied.
    ScopedEnv epoch("SOURCE_DATE_EPOCH", "1700000000");
    seen.clear();
    ASSERT_TRUE(archive->saveAsZanthPluginFile(dir.item("dest")));
    // The working folder's index.html now has an inode of its own, showing it was copied.
    EXPECT_NE(seen["IDE Resources/Help/index.html"],
              inode(dir.path("src/P/IDE Resources/Help/index.html")));
    EXPECT_TRUE(ui->messages().isEmpty());
}

// A source written to while zip reads it (through its link) fails the save,
// naming it, and the package that was there stays. When zip fails, the
// working folder handed to the user holds copies: changing them changes no
// source.
TEST_F(ZanthPackageTest, ALinkedSourceChangingOrAFailedZipNeverReachesTheSources) {
    writePlugin(dir, "src/P");
    // 0644 makes index.html a file that is linked into the working folder, so zip reads the source
    // itself.
    ASSERT_EQ(
        ::chmod(QFile::encodeName(dir.path("src/P/IDE Resources/Help/index.html")).constData(),
                0644),
        0);
    auto archive = open("src/P");
    dir.mkdir("dest");
    // The old package the failed saves must leave in place.
    dir.write("dest/P.zanth_plugin", "the old package");
    // Appending right after zip reads the file makes the source differ from what was packed, which
    // the save must detect after zip returns.
    archive->compressorAgent = [&](const FolderItemPtr& folder, const FolderItemPtr& package) {
        const bool zipped = zanthCompressDelegate()(folder, package);
        QFile page(dir.path("src/P/IDE Resources/Help/index.html"));
        EXPECT_TRUE(page.open(QIODevice::Append));
        page.write(" and more");
        return zipped;
    };
    EXPECT_FALSE(archive->saveAsZanthPluginFile(dir.item("dest")));
    // saveFailures builds the expected text from both lines: the changed file named first, then
    // the package that could not be stored.
    EXPECT_EQ(ui->messages(),
              QStringList{saveFailures({"Can't store file \"index.html\": it changed while it was "
                                        "packed",
                                        "Can't store file \"P.zanth_plugin\""})});
    EXPECT_EQ(dir.read("dest/P.zanth_plugin"), "the old package");
    // Only the old package remains; the working folder is not handed over when the only failure is
    // a changed source.
    EXPECT_EQ(zpc::test::entriesIn(dir.path("dest")), QStringList{"P.zanth_plugin"});

    ui->clear();
    // A compressor that fails outright; in this case the working folder is left in the destination
    // for the user.
    archive->compressorAgent = [](const FolderItemPtr&, const FolderItemPtr&) { return false; };
    EXPECT_FALSE(archive->saveAsZanthPluginFile(dir.item("dest")));
    QFile handed(dir.path("dest/P/IDE Resources/Help/index.html"));
    // Overwrites the handed copy; if it were still a link to the source, the source would change
    // too.
    ASSERT_TRUE(handed.open(QIODevice::WriteOnly | QIODevice::Truncate));
    handed.write("the user's edit");
    handed.close();
    // The source still holds its bytes from the first part, append included, so the handed file
    // was a separate copy.
    EXPECT_EQ(dir.read("src/P/IDE Resources/Help/index.html"), "<html>help</html> and more");
}

// A conversion that ends with its save lets a new folder take the unpacked
// files instead of copies: each then has what a copy has (the mode new files
// take, the time of the save), and nothing else moves: not into a folder
// that was there, not without the conversion's leave (a window's package).
TEST_F(ZanthPackageTest, ANewFolderTakesTheUnpackedFilesOnlyWhenAllowed) {
    writePlugin(dir, "src/P");
    // Unusual modes on a file and a folder, so the moved results can be checked against the modes
    // a new file or folder gets instead.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path("src/P/Build Resources/Linux X86/lib.so")), 0755),
              0);
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path("src/P/Build Resources/Linux X86")), 0700), 0);
    // The old time on readme.txt and -X (no extra attributes) make the unpacked files differ from
    // fresh ones in time and mode, which moved files must not keep.
    run(dir.path("src"), "touch -d 2001-01-01 P/readme.txt && zip -q -r -X ../P.zanth_plugin P");
    // Opening the package unpacks it into an extraction folder under tmp; the tree's files then
    // point there.
    auto archive = open("P.zanth_plugin");
    ASSERT_TRUE(ui->messages().isEmpty()) << ui->messages().join('\n').toStdString();
    // Built once and updated when the tree renames a file, so each key stays the path the file is
    // saved under.
    std::map<QString, QString> sources;  // saved path -> unpacked path
    std::function<void(const PluginItemPtr&, const QString&)> collect =
        [&](const PluginItemPtr& node, const QString& at) {
            for (const PluginItemPtr& child : node->asFolder()->items()) {
                const QString path = at + "/" + child->name();
                if (child->asFolder())
                    collect(child, path);
                else
                    sources[path] = child->dataSource()->NativePath();
            }
        };
    collect(archive, "P");
    auto inode = [](const QString& path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
    };
    std::map<QString, ino_t> unpacked;
    // The inode of each unpacked file before any save, used to tell a moved file from a copy.
    for (const auto& [saved, source] : sources) unpacked[saved] = inode(source);

    // Without leave, and into a folder that is there, every file is a copy.
    const auto expected = writtenOut(archive, dir, "copied");
    EXPECT_EQ(expected.value("readme.txt"), "r");
    {
        // The leave is given here, but copied/P already exists from the line above, so files still
        // may not be moved into it.
        UnpackedSources leave(ZanthPackage::linkFreeExtractionRoot());
        EXPECT_TRUE(archive->saveAsFolder(dir.item("copied")));
    }
    for (const auto& [saved, source] : sources) {
        EXPECT_EQ(inode(source), unpacked[saved]) << source.toStdString();
        // The unpacked files keep their inodes and the saved files have other ones: nothing moved.
        EXPECT_NE(inode(dir.path("copied/" + saved)), unpacked[saved]);
    }

    // A folder holding an entry the tree does not, or a file renamed in the
    // tree, is not taken whole: its files move one by one.
    const QString windows = QFileInfo(sources["P/Build Resources/Windows/lib.dll"]).path();
    // The file is written outside and renamed in, so the unpacked Windows folder holds an entry
    // the tree does not know.
    dir.write("planted", "not in the tree");
    ASSERT_TRUE(QFile::rename(dir.path("planted"), windows + "/planted"));
    // A file renamed in the tree must still move, under its new name.
    archive->hasItem(QStringLiteral("a b.html"))->setName(QStringLiteral("renamed.html"));
    const QString renamed = "P/IDE Resources/Help/topics/a b.html";
    // The maps are rekeyed from the old saved path to the new one, keeping the unpacked source and
    // inode.
    sources["P/IDE Resources/Help/topics/renamed.html"] = sources[renamed];
    unpacked["P/IDE Resources/Help/topics/renamed.html"] = unpacked[renamed];
    sources.erase(renamed);
    auto wanted = expected;
    wanted["IDE Resources/Help/topics/renamed.html"] =
        wanted.take("IDE Resources/Help/topics/a b.html");

    // umask can only be read by setting it; the old value is put back at once and kept for the
    // expected modes.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // Moved files and folders must carry a time no earlier than this, as a copy made now would.
    const time_t before = ::time(nullptr);
    {
        UnpackedSources leave(ZanthPackage::linkFreeExtractionRoot());
        // Same bytes as the copies, with the planted file absent and the renamed file under its
        // new name.
        EXPECT_EQ(writtenOut(archive, dir, "moved"), wanted);
    }
    for (const auto& [saved, source] : sources) {
        SCOPED_TRACE(saved.toStdString());
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(dir.path("moved/" + saved)).constData(), &st), 0);
        // Same inode as before the save: the unpacked file was moved, not copied.
        EXPECT_EQ(st.st_ino, unpacked[saved]);
        EXPECT_EQ(st.st_nlink, 1u);
        // The mode a new file takes under the current umask: with umask 022 that is 0666 & ~022 =
        // 0644, whatever mode it had when unpacked.
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
        EXPECT_GE(st.st_mtime, before);
        EXPECT_FALSE(QFileInfo::exists(source));
    }
    // Folders, taken whole or made, are as new ones.
    for (const char* folder : {"P", "P/Build Resources/Linux X86", "P/Build Resources/Windows",
                               "P/IDE Resources/Help/topics", "P/IDE Resources/Controls Palette"}) {
        SCOPED_TRACE(folder);
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(dir.path("moved/" + QString(folder))).constData(), &st),
                  0);
        // With umask 022 the expected mode is 0777 & ~022 = 0755.
        EXPECT_EQ(st.st_mode & 07777, 0777 & ~mask);
        EXPECT_GE(st.st_mtime, before);
    }
    // The planted file stays in the extraction folder: only files the tree names were moved.
    EXPECT_FALSE(dir.exists("moved/P/Build Resources/Windows/planted"));
    EXPECT_TRUE(QFileInfo::exists(windows + "/planted"));
    EXPECT_TRUE(ui->messages().isEmpty()) << ui->messages().join('\n').toStdString();
}

// Cancelled at any point after files have moved, the save leaves nothing: the
// moved files go with its private folder, and the package is as it was.
TEST_F(ZanthPackageTest, ASaveCancelledAfterFilesMovedLeavesNothing) {
    writePlugin(dir, "src/P");
    // Enough files for many cancel points: moved one by one beside a folder,
    // and whole with their folder.
    for (int i = 0; i < 40; ++i) {
        // Eighty extra small files, so the count of yield points reached during the save is large
        // and many cancel points fall after files have moved.
        dir.write(QString("src/P/IDE Resources/Help/page%1.html").arg(i), "p");
        dir.write(QString("src/P/Build Resources/Windows/x%1.dll").arg(i), "x");
    }
    run(dir.path("src"), "zip -q -r -X ../P.zanth_plugin P");
    const QByteArray package = dir.read("P.zanth_plugin");
    // The reference bytes come from a separate open and save without leave.
    const auto expected = writtenOut(open("P.zanth_plugin"), dir, "copied");
    dir.mkdir("out");
    // The interval is 0 for the loop and set back to 15'000'000 after it.
    setYieldInterval(0);
    int cancelled = 0;
    bool saved = false;
    // n counts the yield point at which to cancel; it grows until a save runs to completion, with
    // 500 as an upper bound.
    for (int n = 1; n < 500 && !saved; ++n) {
        SCOPED_TRACE(n);
        // Each attempt reopens the package, so it has a fresh extraction folder to move files
        // from.
        auto archive = open("P.zanth_plugin");
        UnpackedSources leave(ZanthPackage::linkFreeExtractionRoot());
        // Cancel at the nth yield point reached, which throws CancelledException out of the save.
        ui->cancelAtYieldPoint(n);
        try {
            saved = archive->saveAsFolder(dir.item("out"));
            ASSERT_TRUE(saved);
        } catch (const CancelledException&) {
            ++cancelled;
            // After a cancel the output folder is empty again, even when some files had already
            // moved into it.
            EXPECT_EQ(QDir(dir.path("out"))
                          .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                      QStringList{});
        }
        ui->cancelAtYieldPoint(0);
        EXPECT_EQ(dir.read("P.zanth_plugin"), package);
        // Drops this attempt's extraction folders so each attempt starts with none.
        ZanthPackage::removeExtractionFolders();
    }
    setYieldInterval(15'000'000);
    // At least two cancelled attempts show that cancelling was really exercised before the save
    // finished.
    EXPECT_GE(cancelled, 2);
    // The save that completed wrote the same bytes as a plain copy.
    EXPECT_EQ(snapshotTree(dir.path("out/P")), expected);
    EXPECT_TRUE(ui->messages().isEmpty()) << ui->messages().join('\n').toStdString();
}

// A folder may hand its new entries more than the umask says: its group (a
// shared project folder passing it on), or the modes and entries of a
// default ACL. What moves in must get the same as a copy; so must what moves
// out of a temporary folder that does either.
TEST_F(ZanthPackageTest, MovedFilesGetWhatTheFolderGivesACopy) {
    writePlugin(dir, "src/P");
    run(dir.path("src"), "zip -q -r -X ../P.zanth_plugin P");
    // A group other than ours: any, for root; else one we are in.
    gid_t group = ::getegid() + 1;
    if (::geteuid() != 0) {
        gid_t groups[64];
        const int n = ::getgroups(64, groups);
        group = ::getegid();
        for (int i = 0; i < n; ++i)
            if (groups[i] != ::getegid()) group = groups[i];
    }
    // u::rwx u:12345:rwx g::rwx m::rwx o::--- as the kernel stores it.
    const QByteArray acl = QByteArray::fromHex(
        "02000000"
        "01000700ffffffff020007003930000004000700ffffffff"
        "10000700ffffffff20000000ffffffff");
    // Setting the group together with the setgid bit, 02775, makes new entries in the folder
    // inherit that group.
    auto withGroup = [&](const QByteArray& path) {
        return ::chown(path.constData(), uid_t(-1), group) == 0 &&
               ::chmod(path.constData(), 02775) == 0;
    };
    // Sets a default ACL, which new entries inherit; where the file system refuses it the call
    // fails and the case is skipped.
    auto withAcl = [&](const QByteArray& path) {
        return ::setxattr(path.constData(), "system.posix_acl_default", acl.constData(),
                          size_t(acl.size()), 0) == 0;
    };
    // What a folder hands a new entry: mode, group and access ACL; equality compares all three.
    struct Entry {
        mode_t mode;
        gid_t group;
        QByteArray acl;
        bool operator==(const Entry&) const = default;
    };
    auto entries = [](const QString& root) {
        std::map<QString, Entry> out;
        std::function<void(const QString&)> walk = [&](const QString& at) {
            for (const QString& name : QDir(root + at).entryList(QDir::AllEntries | QDir::Hidden |
                                                                 QDir::NoDotAndDotDot)) {
                const QByteArray path = QFile::encodeName(root + at + "/" + name);
                struct stat st {};
                EXPECT_EQ(::lstat(path.constData(), &st), 0);
                QByteArray value(256, 0);
                // Reads the access ACL into 256 bytes; a missing attribute or an error gives n <=
                // 0 and an empty value, so entries without an ACL compare equal.
                const ssize_t n = ::lgetxattr(path.constData(), "system.posix_acl_access",
                                              value.data(), size_t(value.size()));
                out[at + "/" + name] = {st.st_mode, st.st_gid, value.left(n > 0 ? n : 0)};
                // The walk descends into folders only, since lstat does not follow links.
                if (S_ISDIR(st.st_mode)) walk(at + "/" + name);
            }
        };
        walk(QString());
        return out;
    };
    const struct {
        const char* what;
        std::function<bool(const QByteArray&)> give;
        bool toTemporary;
    } cases[] = {{"the folder's group", withGroup, false},
                 {"a default ACL", withAcl, false},
                 {"the temporary folder's group", withGroup, true},
                 {"a temporary folder's default ACL", withAcl, true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // copied takes n before the increment and moved after it: the first case writes copied0
        // and moved1, the second copied1 and moved2.
        const QString copied = QString("copied%1").arg(n), moved = QString("moved%1").arg(++n);
        dir.mkdir(copied);
        dir.mkdir(moved);
        TempDir temporary;
        // Each case gets its own temporary folder, so TMPDIR's attributes reach only the
        // extraction made in that case.
        ScopedEnv redirected{"TMPDIR", QFile::encodeName(temporary.path())};
        // The attributes go either on both destinations or on the temporary folder where the
        // package is unpacked.
        const QStringList given = c.toTemporary ? QStringList{temporary.path()}
                                                : QStringList{dir.path(copied), dir.path(moved)};
        bool supported = true;
        for (const QString& path : given) supported = supported && c.give(QFile::encodeName(path));
        // A case whose attributes cannot be set is skipped.
        if (!supported) continue;
        // Opened after TMPDIR was redirected, so the package is unpacked into this case's
        // temporary folder.
        auto archive = open("P.zanth_plugin");
        ASSERT_TRUE(ui->messages().isEmpty()) << ui->messages().join('\n').toStdString();
        const auto expected = writtenOut(archive, dir, copied);
        {
            UnpackedSources leave(ZanthPackage::linkFreeExtractionRoot());
            // Same bytes with leave given; what is compared below is the metadata each entry
            // received.
            EXPECT_EQ(writtenOut(archive, dir, moved), expected);
        }
        const auto want = entries(dir.path(copied)), got = entries(dir.path(moved));
        for (const auto& [path, entry] : want) {
            SCOPED_TRACE(path.toStdString());
            ASSERT_TRUE(got.count(path));
            // A moved file or folder must have the same mode, group and ACL as the copy made in
            // the folder next to it.
            EXPECT_EQ(got.at(path).mode, entry.mode);
            EXPECT_EQ(got.at(path).group, entry.group);
            EXPECT_EQ(got.at(path).acl.toHex().toStdString(), entry.acl.toHex().toStdString());
        }
        // Clears this case's extraction folders before its temporary folder is removed.
        ZanthPackage::removeExtractionFolders();
    }
    EXPECT_TRUE(ui->messages().isEmpty()) << ui->messages().join('\n').toStdString();
}

// The watch that flushes zip's output looks at everything in the folder; a
// pipe or a link found there must neither hold it up nor be followed, and
// files there keep their bytes and times.
TEST_F(ZanthPackageTest, TheWriteBehindWatchTouchesOnlyRegularFiles) {
    dir.write("f/zip-output", "bytes");
    // A pipe inside the watched folder, and a link in it leading to a pipe elsewhere; opening
    // either for reading without a writer would block.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.path("f/pipe")).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.path("elsewhere-pipe")).constData(), 0600), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(dir.path("elsewhere-pipe")).constData(),
                        QFile::encodeName(dir.path("f/link")).constData()),
              0);
    // An old time on the file, which the watch must not change.
    run(dir.path("f"), "touch -d 2001-01-01 zip-output");
    // writeBehind returns a callable; running it on another thread lets the test notice if it
    // blocks.
    auto watch = ZanthPackage::writeBehind(dir.item("f"));
    auto done = std::async(std::launch::async, [&] { return watch(); });
    // If the watch is stuck, a nonblocking open for writing succeeds only where a reader waits on
    // the pipe, which releases the blocked open; elsewhere it fails harmlessly.
    if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Let the blocked open return so the test can end.
        for (const char* pipe : {"f/pipe", "elsewhere-pipe"})
            ::close(::open(QFile::encodeName(dir.path(pipe)).constData(), O_WRONLY | O_NONBLOCK));
        ADD_FAILURE() << "the watch waits on a pipe";
    }
    // The watch reports success, and the regular file keeps its bytes and its time.
    EXPECT_TRUE(done.get());
    EXPECT_EQ(dir.read("f/zip-output"), "bytes");
    EXPECT_EQ(QFileInfo(dir.path("f/zip-output")).lastModified().toSecsSinceEpoch(),
              QDateTime(QDate(2001, 1, 1), QTime(0, 0)).toSecsSinceEpoch());
}

TEST_F(ZanthPackageTest, WithoutAShellTheFailurePassesToTheCaller) {
    writePlugin(dir, "src/P");
    // A package to open once the shell is gone.
    run(dir.path("src"), "zip -q -r ../p.zanth_plugin P");
    auto archive = open("src/P");
    dir.mkdir("dest");
    // Kept so the real shell can be restored before the checks below.
    const QString shell = Shell::shellProgram();
    Shell::setShellProgram(dir.path("no such shell"));
    // Both saving and opening throw ShellNotAvailableException rather than returning false or
    // showing a message.
    EXPECT_THROW(archive->saveAsZanthPluginFile(dir.item("dest")), ShellNotAvailableException);
    EXPECT_THROW(open("p.zanth_plugin"), ShellNotAvailableException);
    Shell::setShellProgram(shell);
    // Nothing is left in the destination or in the temporary folder after the exception passes
    // through.
    EXPECT_EQ(
        QDir(dir.path("dest")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{})
        << "a failure passing through leaves nothing behind";
    EXPECT_TRUE(snapshotTree(tmp.path()).isEmpty());
    EXPECT_TRUE(ui->messages().isEmpty());
}

TEST_F(ZanthPackageTest, NothingToSaveOrNowhereToSaveIt) {
    dir.write("file", "x");
    auto archive = PluginArchive::create(false);
    // Each of these fails without a message: no folder, a missing folder, and a file instead of a
    // folder.
    EXPECT_FALSE(archive->saveAsZanthPluginFile(nullptr));
    EXPECT_FALSE(archive->saveAsZanthPluginFile(dir.item("missing")));
    EXPECT_FALSE(archive->saveAsZanthPluginFile(dir.item("file")));
    // With every item cleared, there is nothing to save even into a valid folder.
    archive->items().clear();
    EXPECT_FALSE(archive->saveAsZanthPluginFile(dir.item()));
    // The folder holds only the file it started with.
    EXPECT_EQ(snapshotTree(dir.path()), (QMap<QString, QByteArray>{{"file", "x"}}));
    EXPECT_TRUE(ui->messages().isEmpty());
}

TEST_F(ZanthPackageTest, PackagesMadeByOtherTools) {
    writePlugin(dir, "stage/P");
    // Mac metadata beside a real file inside the plugin and under __MACOSX, plus a hidden folder
    // and a loose file beside P.
    dir.write("stage/P/Build Resources/Windows/._lib.dll", "Mac metadata");
    dir.write("stage/__MACOSX/P/Build Resources/Windows/._lib.dll", "Mac metadata");
    dir.write("stage/__MACOSX/._P", "Mac metadata");
    dir.write("stage/.hidden/x", "h");
    dir.write("stage/readme.txt", "beside the plugin");
    // The tree read directly from the folder; every package form must give the same outline.
    const QString expected = outline(open("stage/P"));
    // Files listed last-first with no folder entries, so the package presents files before any
    // folder they belong to.
    const QString filesLastFirst =
        "P/readme.txt 'P/IDE Resources/Help/topics/a b.html' 'P/IDE Resources/Help/index.html' "
        "'P/Build Resources/Mac Cocoa/Plug.bundle/Contents/MacOS/Plug' "
        "'P/Build Resources/Linux X86/lib.so' 'P/Build Resources/Windows/lib.dll'";
    struct Case {
        const char* name;
        QString commands;
        // What is beside the plugin is named; the Mac's metadata and hidden entries are not.
        QStringList messages = {};
    };
    // -D leaves out folder entries; the second case adds a __MACOSX folder as Archive Utility
    // does; the third appends two folder entries after all the files; the last puts hidden and
    // plain entries beside P.
    const Case cases[] = {
        {"no folder entries", "zip -q -r -D ../pkg P"},
        {"a Mac's Compress", "zip -q -r ../pkg __MACOSX P"},
        {"files first, some folders after",
         "zip -q -D ../pkg " + filesLastFirst + " && zip -q ../pkg 'P/IDE Resources/' P/"},
        {"hidden and plain entries beside it",
         "zip -q -r ../pkg .hidden readme.txt P",
         {"Left out \"readme.txt\": it is beside the plugin's folder \"P\" in the package"}},
    };
    for (const Case& c : cases) {
        ui->clear();
        // zip adds to an archive that already exists, so the previous case's archive is removed
        // first.
        QFile::remove(dir.path("pkg.zip"));
        run(dir.path("stage"), c.commands);
        QFile::remove(dir.path("pkg.zanth_plugin"));
        // zip appends .zip to "../pkg"; the rename gives the name the package reader takes.
        ASSERT_TRUE(QFile::rename(dir.path("pkg.zip"), dir.path("pkg.zanth_plugin")));
        auto archive = open("pkg.zanth_plugin");
        EXPECT_EQ(outline(archive), expected) << c.name;
        EXPECT_EQ(archive->name(), "P") << c.name;
        // Only the plain file beside the plugin produces a message; the metadata and hidden
        // entries pass without one.
        EXPECT_EQ(ui->messages(), c.messages) << c.name;
    }
}

TEST_F(ZanthPackageTest, PackagesThatGiveNoPlugin) {
    dir.write("stage/readme.txt", "no folder");
    dir.write("stage/.hidden/x", "h");
    dir.write("stage/__MACOSX/P/._x", "Mac metadata");
    // A package with only a plain file, and one with only hidden and Mac metadata entries: neither
    // holds a plugin folder.
    run(dir.path("stage"), "zip -q ../files.zanth_plugin readme.txt");
    run(dir.path("stage"), "zip -q -r ../metadata.zanth_plugin .hidden __MACOSX");
    // Adding a file and deleting it again leaves a zip archive with no entries.
    run(dir.path("stage"),
        "zip -q ../empty.zip readme.txt && zip -q -d ../empty.zip readme.txt "
        "&& mv ../empty.zip ../empty.zanth_plugin");
    // Not a zip at all, with the suffix in capitals, so the suffix is matched without regard to
    // case.
    dir.write("text.ZANTH_PLUGIN", "this is no zip archive");
    struct Case {
        const char* package;
        bool failed;  // unzip ends with a non-zero code
    };
    for (const Case& c : {Case{"files.zanth_plugin", false}, Case{"metadata.zanth_plugin", false},
                          Case{"empty.zanth_plugin", true}, Case{"text.ZANTH_PLUGIN", true}}) {
        ui->clear();
        auto archive = open(c.package);
        // Each case leaves the standard tree, named Untitled, with no data source and nothing left
        // in the temporary folder.
        EXPECT_EQ(outline(archive), standardTree()) << c.package;
        EXPECT_EQ(archive->name(), "Untitled") << c.package;
        EXPECT_EQ(archive->dataSource(), nullptr) << c.package;
        EXPECT_TRUE(snapshotTree(tmp.path()).isEmpty()) << c.package << ": nothing left unpacked";
        if (!c.failed) {
            EXPECT_TRUE(ui->messages().isEmpty()) << c.package;
            continue;
        }
        // What unzip itself says for this file.
        dir.mkdir("scratch");
        // Runs unzip directly with -n, which never overwrites, into a scratch folder, so the
        // expected text and code are what unzip itself produces for this file.
        const auto expected =
            runProcess("/bin/sh", {"-c", "unzip -n " + shellQuote(dir.path(c.package)) + " -d " +
                                             shellQuote(dir.path("scratch"))});
        ASSERT_EQ(ui->shown().size(), 1u) << c.package;
        // One stop alert whose text is unzip's output and whose explanation carries its exit code.
        EXPECT_EQ(ui->shown()[0].icon, kIconStop);
        EXPECT_EQ(ui->shown()[0].text, QString::fromUtf8(expected.output)) << c.package;
        EXPECT_EQ(ui->shown()[0].explanation, "Error code: " + QString::number(expected.exitCode))
            << c.package;
        EXPECT_NE(expected.exitCode, 0);
    }
}

TEST_F(ZanthPackageTest, LinksOutOfThePackageAreNotFollowed) {
    writePlugin(dir, "stage/P");
    // Reached from the unpacked Help folder, five levels up is the temporary folder.
    QFile secret(tmp.path("secret"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("outside the package");
    secret.close();
    dir.write("outside/kept.txt", "k");
    const QString help = dir.path("stage/P/IDE Resources/Help/");
    // Links to an absolute file, to tmp through a relative path, to an outside folder, to a file
    // in the same folder, to a folder in the package, and one inside a folder that is read-only
    // when zipped.
    ASSERT_TRUE(QFile::link("/etc/passwd", help + "passwd"));
    ASSERT_TRUE(QFile::link("../../../../../secret", help + "up"));
    ASSERT_TRUE(QFile::link("/etc", help + "folder"));
    ASSERT_TRUE(QFile::link("index.html", help + "same.html"));
    ASSERT_TRUE(QFile::link("topics", help + "topics link"));
    dir.mkdir("stage/P/IDE Resources/Help/locked");
    ASSERT_TRUE(QFile::link("/etc/hostname", help + "locked/leak"));
    // Read and search only, so the folder unpacks read-only and its removal has to cope with that.
    QFile::setPermissions(help + "locked", QFile::ReadOwner | QFile::ExeOwner);
    // -y stores the links as links instead of the files they lead to.
    run(dir.path("stage"), "zip -q -r -y ../links.zanth_plugin P");
    // Made writable again so TempDir can remove the stage.
    QFile::setPermissions(help + "locked", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // A link to a folder outside, then files to be written through it.
    dir.mkdir("stage2/P");
    // The package's IDE Resources entry is a link to the outside folder; the later zip adds real
    // files under the same path, so unpacking through the link would write planted.html into
    // outside.
    ASSERT_TRUE(QFile::link(dir.path("outside"), dir.path("stage2/P/IDE Resources")));
    run(dir.path("stage2"), "zip -q -y ../through.zanth_plugin 'P/IDE Resources'");
    QFile::remove(dir.path("stage2/P/IDE Resources"));
    dir.write("stage2/P/IDE Resources/Help/planted.html", "planted");
    run(dir.path("stage2"), "zip -q -r ../through.zanth_plugin P");
    const auto outside = snapshotTree(dir.path("outside"));

    auto archive = open("links.zanth_plugin");
    // Only index.html, the same-folder link's file, the locked folder (now empty) and the real
    // topics folder remain; the other links are gone.
    EXPECT_EQ(outline(archive->hasItem(QStringLiteral("Help"))),
              "index.html\n"
              "locked/\n"
              "same.html\n"
              "topics/\n"
              "  a b.html\n");
    auto copy = writtenOut(archive, dir, "copy");
    // same.html holds index.html's bytes, so a link to a file inside the package comes back as
    // that file's contents.
    EXPECT_EQ(copy.value("IDE Resources/Help/same.html"), "<html>help</html>");
    {
        // The file a link inside leads to has a second name: it is never moved.
        UnpackedSources leave(ZanthPackage::linkFreeExtractionRoot());
        // With leave given, the result still equals the copy.
        EXPECT_EQ(writtenOut(archive, dir, "taken"), copy);
    }
    for (auto it = copy.begin(); it != copy.end(); ++it) {
        // No saved file carries the secret's bytes or the start of a line from /etc/passwd.
        EXPECT_FALSE(it.value().contains("outside the package")) << it.key().toStdString();
        EXPECT_FALSE(it.value().contains("root:")) << it.key().toStdString();
    }
    // Opening the package with the link and planted files must leave the outside folder exactly as
    // it was.
    open("through.zanth_plugin");
    EXPECT_EQ(snapshotTree(dir.path("outside")), outside);

    ZanthPackage::removeExtractionFolders();
    // Only the secret remains in tmp, so the read-only locked folder was removed with the rest.
    EXPECT_EQ(snapshotTree(tmp.path()).keys(), QStringList{"secret"})
        << "read-only folders are removed too";
}

TEST_F(ZanthPackageTest, EntriesLeadingOutAreNeverWrittenThere) {
    // zip keeps names as given, so the hostile names are written over others
    // of the same length.
    const QString absolute = dir.path("absolute.txt");
    const QString stand = QString(absolute.size() - 4, 'a') + ".txt";
    dir.write("stage/P/IDE Resources/Help/index.html", "h");
    dir.write("stage/zz/parent.txt", "up");
    dir.write("stage/" + stand, "abs");
    run(dir.path("stage"), "zip -q -r ../evil.zip P zz " + shellQuote(stand));
    QByteArray bytes = dir.read("evil.zip");
    // "zz/parent.txt" and "../parent.txt" are both 13 bytes, so this swap also keeps the archive
    // consistent.
    bytes.replace("zz/parent.txt", "../parent.txt");
    bytes.replace(stand.toUtf8(), absolute.toUtf8());
    dir.write("evil.zanth_plugin", bytes);

    auto archive = open("evil.zanth_plugin");
    // Neither the absolute path nor a parent.txt outside the stage was created, and nothing stayed
    // in tmp.
    EXPECT_FALSE(QFile::exists(absolute));
    EXPECT_TRUE(snapshotTree(tmp.path()).isEmpty());
    for (const QString& path : snapshotTree(dir.path()).keys())
        EXPECT_FALSE(path.endsWith("parent.txt") && !path.startsWith("stage/"))
            << path.toStdString();
    // unzip strips such names and warns, which counts as a failure.
    ASSERT_EQ(ui->shown().size(), 1u);
    // unzip stripped the names and warned, exit code 1, which the open reports and treats as a
    // failed read.
    EXPECT_EQ(ui->shown()[0].explanation, "Error code: 1");
    EXPECT_TRUE(ui->shown()[0].text.contains("skipped \"../\" path component"));
    // The failed read leaves the standard tree.
    EXPECT_EQ(outline(archive), standardTree());
}

TEST_F(ZanthPackageTest, APackageLargerThanTheFreeSpaceIsRefused) {
    for (int i = 0; i < 1100; ++i) dir.write(QString("stage/P/IDE Resources/Help/%1").arg(i), "x");
    // -D leaves out folder entries, so every central-directory record found below belongs to a
    // file.
    run(dir.path("stage"), "zip -q -r -D ../big.zanth_plugin P");
    // Each entry now claims almost 4 GB once unpacked: 4 TB in all.
    QByteArray bytes = dir.read("big.zanth_plugin");
    // "PK\x01\x02" starts each central-directory record; the 4 bytes at offset 24 hold the
    // uncompressed size, little-endian, which is overwritten in each record.
    for (qsizetype at = bytes.indexOf("PK\x01\x02"); at >= 0;
         at = bytes.indexOf("PK\x01\x02", at + 4))
        bytes.replace(at + 24, 4, QByteArray("\xf0\xff\xff\xff", 4));
    dir.write("big.zanth_plugin", bytes);

    auto archive = open("big.zanth_plugin");
    ASSERT_EQ(ui->shown().size(), 1u);
    EXPECT_EQ(ui->shown()[0].icon, kIconStop);
    // The sizes in MB depend on the machine, so only the form of the message is matched.
    EXPECT_TRUE(QRegularExpression("^The package \"big.zanth_plugin\" needs \\d+ MB once unpacked, "
                                   "more than the \\d+ MB free in the temporary folder.$")
                    .match(ui->shown()[0].text)
                    .hasMatch())
        << ui->shown()[0].text.toStdString();
    EXPECT_EQ(ui->shown()[0].explanation, "Error code: 50");
    // The temporary folder is empty: the size check ran before anything was unpacked.
    EXPECT_TRUE(snapshotTree(tmp.path()).isEmpty()) << "nothing was unpacked";
    EXPECT_EQ(outline(archive), standardTree());
}

TEST_F(ZanthPackageTest, ExtractionFoldersLiveInOneFolderOfTheProcess) {
    writePlugin(dir, "stage/P");
    run(dir.path("stage"), "zip -q -r ../p.zanth_plugin P");
    // Two opens of one package must unpack into two folders under the same per-process folder.
    auto first = open("p.zanth_plugin");
    auto second = open("p.zanth_plugin");
    auto linkOf = [](const std::shared_ptr<PluginArchive>& archive) {
        return archive->hasItem(QStringLiteral("index.html"))->dataSource()->NativePath();
    };
    // Matches tmp, then ZanthPluginConverter-, the pid and six word characters, then a 14-digit
    // stamp with two 6-digit parts, then the file's path inside the package.
    const QRegularExpression where(
        "^" + QRegularExpression::escape(tmp.path()) + "/ZanthPluginConverter-" +
        QString::number(getpid()) +
        "-\\w{6}/\\d{14}\\.\\d{6}\\.\\d{6}/P/IDE Resources/Help/index.html$");
    EXPECT_TRUE(where.match(linkOf(first)).hasMatch()) << linkOf(first).toStdString();
    EXPECT_TRUE(where.match(linkOf(second)).hasMatch()) << linkOf(second).toStdString();
    EXPECT_NE(linkOf(first), linkOf(second));
    // Only one entry in tmp: both extractions share the process's folder.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);

    // Revert unpacks the package again; the source stays the package.
    const QString before = outline(first);
    first->hasItem(QStringLiteral("Help"))->asFolder()->remove(0);
    // revert restores the removed file by unpacking again, and the data source stays the package,
    // not the extraction folder.
    first->revert();
    EXPECT_EQ(outline(first), before);
    EXPECT_EQ(first->dataSource()->NativePath(), dir.path("p.zanth_plugin"));

    // Folders of processes that ended are removed at start; others are not.
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    waitpid(ended, nullptr, 0);
    const QString stale = QString("ZanthPluginConverter-%1-abcdef").arg(ended);
    QDir(tmp.path()).mkpath(stale + "/20240101000000.000001.000002/P");
    // pid 1 belongs to a running process, so its folder must survive; an unrelated name is never
    // touched.
    QDir(tmp.path()).mkpath("ZanthPluginConverter-1-abcdef/x");
    QDir(tmp.path()).mkpath("Unrelated-1/x");
    ZanthPackage::removeStaleExtractionFolders();
    EXPECT_FALSE(QFile::exists(tmp.path(stale)));
    EXPECT_TRUE(QFile::exists(tmp.path("ZanthPluginConverter-1-abcdef/x")));
    // The running process's own folder, and the file from the first open in it, remain.
    EXPECT_TRUE(QFile::exists(linkOf(first))) << "this process's folder stays";

    ZanthPackage::removeExtractionFolders();
    // Removing this process's folders leaves only those of other processes and the unrelated
    // folder.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList({"Unrelated-1", "ZanthPluginConverter-1-abcdef"}));
}

// A tree deeper than a path may be long, with a folder its owner may not
// change, goes whole: a removed extraction folder, and a tree removed by name.
TEST_F(ZanthPackageTest, TreesDeeperThanAPathAreRemoved) {
    // Each level is made and opened relative to the previous one, so no call ever needs the full
    // path, which reaches about 30 × 201 = 6,030 bytes. ASSERTs here return from the lambda only.
    auto plantDeep = [](const QString& top) {
        int fd = ::open(QFile::encodeName(top).constData(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        const QByteArray name(200, 'd');
        for (int level = 0; level < 30; ++level) {
            ASSERT_EQ(::mkdirat(fd, name.constData(), 0700), 0);
            const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY);
            ::close(fd);
            ASSERT_GE(fd = next, 0);
        }
        const int file = ::openat(fd, "deepest.txt", O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(file, 0);
        ::close(file);
        ::fchmod(fd, 0500);
        ::close(fd);
    };
    // A fresh extraction folder under tmp, and the deep tree is planted inside it.
    const FolderItemPtr extraction = ZanthPackage::newExtractionFolder();
    ASSERT_TRUE(extraction);
    plantDeep(extraction->NativePath());
    ZanthPackage::discardExtractionFolder(extraction);
    // Discarding it leaves tmp empty despite the depth and the read-only folder.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());

    dir.mkdir("deep");
    plantDeep(dir.path("deep"));
    // removeTree reports success and the folder named is gone.
    EXPECT_TRUE(ZanthPackage::removeTree(dir.item("deep")));
    EXPECT_FALSE(QFile::exists(dir.path("deep")));
}

// Headers that understate sizes pass unzip's own listing, and unzip inflates
// whatever comes: the unpacking is stopped once it outgrows what the package
// declares, the package refused, and nothing left behind. One entry is cut
// short by the limit on a file's size; many small ones by the watch on the
// whole tree.
TEST_F(ZanthPackageTest, APackageThatUnpacksToMoreThanItDeclaresIsStopped) {
    struct Case {
        const char* what;
        int files;
        int megabytes;  // of zeros, each
    };
    // One entry of 96 MB, or 60 entries of 2 MB each, 120 MB in all.
    for (const Case& c : {Case{"one large entry", 1, 96}, Case{"many entries", 60, 2}}) {
        SCOPED_TRACE(c.what);
        ui->clear();
        dir.mkdir("stage/P/IDE Resources/Help");
        for (int i = 0; i < c.files; ++i)
            run(dir.path("stage"), QString("head -c %1M /dev/zero > 'P/IDE Resources/Help/%2'")
                                       .arg(c.megabytes)
                                       .arg(i));
        // The stage is removed after zipping so the next case builds its files from scratch.
        run(dir.path("stage"), "zip -q -r ../under.zanth_plugin P && rm -r P");
        // Every file now claims 1000 bytes, in the central directory and in
        // its own header.
        QByteArray bytes = dir.read("under.zanth_plugin");
        // Overwrites the 4-byte size at the given offset of each record, skipping sizes that are
        // zero so folder entries stay at zero; offset 24 in a central-directory record and 22 in a
        // local header hold the uncompressed size.
        auto claim = [&](const QByteArray& signature, int at) {
            for (qsizetype p = bytes.indexOf(signature); p >= 0;
                 p = bytes.indexOf(signature, p + 4))
                if (bytes.mid(p + at, 4) != QByteArray(4, '\0'))
                    bytes.replace(p + at, 4, QByteArray("\xe8\x03\0\0", 4));
        };
        claim("PK\x01\x02", 24);
        claim("PK\x03\x04", 22);
        dir.write("under.zanth_plugin", bytes);
        // unzip's own listing now adds up to the lie, e.g. 60 × 1000 = 60000 bytes for the second
        // case, so a check based on that listing alone would let the package through.
        ASSERT_TRUE(
            runProcess("unzip", {"-Zt", dir.path("under.zanth_plugin")})
                .output.contains(QString("%1 bytes uncompressed").arg(c.files * 1000).toUtf8()));

        auto archive = open("under.zanth_plugin");
        ASSERT_EQ(ui->shown().size(), 1u) << ui->messages().join('\n').toStdString();
        // The declared total in the message is the falsified sum, files × 1000.
        EXPECT_EQ(ui->shown()[0].text,
                  QString("The package \"under.zanth_plugin\" unpacks to more than the %1 bytes it "
                          "declares, so it was not read.")
                      .arg(c.files * 1000));
        EXPECT_EQ(ui->shown()[0].explanation, "Error code: 50");
        EXPECT_EQ(outline(archive), standardTree());
        // The partial extraction was removed, leaving tmp empty.
        EXPECT_TRUE(snapshotTree(tmp.path()).isEmpty()) << "something was left behind";
        // Removed so the next case writes its package anew instead of adding to this one.
        QFile::remove(dir.path("under.zanth_plugin"));
    }
}
