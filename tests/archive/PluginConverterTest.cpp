/*
 * Tests that PluginConverter turns a plugin folder, or an old single-file plugin with a resource
 * fork, into a package at out.kvx. Each test checks the result by unpacking the package with the
 * sqlite3 tool's archive mode into a snapshot map. Folders in that map appear as "<dir>" and files
 * as their bytes. The tests also cover inputs that must fail and leave no package behind, a
 * missing volume, and a source that changes during the copy. A separate test checks the order in
 * which findPluginDirectory picks one plugin folder out of many.
 */
#include "archive/PluginArchive.h"
#include "archive/PluginConverter.h"
#include "archive/PluginSearch.h"
#include "model/PluginItemFile.h"
#include "platform/VirtualVolume.h"
#include "platform/Yield.h"
#include "support/ModelOutline.h"
#include "support/ResourceForkWriter.h"
#include "support/TestSupport.h"

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace zpc::archive;
using namespace zpc::platform;
using zpc::test::ResourceForkWriter;
using zpc::test::contentOutline;
using zpc::test::runProcess;
using zpc::test::snapshotTree;
using zpc::test::TempDir;

namespace {

// Converts source into DEST/out.kvx; answers Convert's result.
bool convert(const TempDir& dir, const QString& source) {
    // The volume for out.kvx is created before the converter is built; the converter only receives
    // it, and a null volume is tested on its own below.
    auto volume = dir.item("out.kvx")->CreateVirtualVolume();
    PluginConverter converter(dir.item(source), volume);
    return converter.Convert();
}

// The package as the standard tool unpacks it.
QMap<QString, QByteArray> unpacked(const TempDir& dir) {
    // sqlite3 -A -x extracts every archive entry, and -C makes the extraction happen under
    // "unpacked", so the snapshot keys are the package's own relative paths.
    dir.mkdir("unpacked");
    const auto r =
        runProcess("sqlite3", {dir.path("out.kvx"), "-A", "-x", "-C", dir.path("unpacked")});
    // A failing extraction is reported but the snapshot is still returned, so the test also shows
    // what did get unpacked.
    EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
    return snapshotTree(dir.path("unpacked"));
}

}  // namespace

TEST(PluginConverter, AFolderHierarchyIsCopiedUnderOneFolderNamedAfterThePlugin) {
    TempDir dir;
    // A 3 MiB library is larger than one copy step of a megabyte, so the copy has to go through
    // several rounds.
    dir.write("src/Tools/Build Resources/Linux X86/libtools.so", QByteArray(3 << 20, 'L'));
    dir.write("src/Tools/Build Resources/Windows/tools.dll", "dll");
    dir.mkdir("src/Tools/IDE Resources/Help");
    dir.write("src/Tools/IDE Resources/Help/index.html", "<p>help</p>");
    // .DS_Store is absent from the expected map, so a hidden file is left out, while the hidden
    // folder below is kept with its contents.
    dir.write("src/Tools/IDE Resources/.DS_Store", "hidden files stay behind");
    dir.write("src/Tools/.hiddendir/kept.txt", "a hidden folder is read like any other");
    dir.write("elsewhere/target.txt", "through a link");
    // The symlink points outside the source tree, and the expected map holds the target's bytes
    // under the link's name, so links are followed and copied as plain files.
    ASSERT_EQ(
        ::symlink(
            QFile::encodeName(dir.path("elsewhere/target.txt")).constData(),
            QFile::encodeName(dir.path("src/Tools/IDE Resources/Help/linked.txt")).constData()),
        0);

    ASSERT_TRUE(convert(dir, "src/Tools"));
    const auto got = unpacked(dir);
    // Every key sits under "Tools", the name of the source folder, and every folder level appears
    // as its own "<dir>" entry.
    const QMap<QString, QByteArray> expected = {
        {"Tools", "<dir>"},
        {"Tools/.hiddendir", "<dir>"},
        {"Tools/.hiddendir/kept.txt", "a hidden folder is read like any other"},
        {"Tools/Build Resources", "<dir>"},
        {"Tools/Build Resources/Linux X86", "<dir>"},
        {"Tools/Build Resources/Linux X86/libtools.so", QByteArray(3 << 20, 'L')},
        {"Tools/Build Resources/Windows", "<dir>"},
        {"Tools/Build Resources/Windows/tools.dll", "dll"},
        {"Tools/IDE Resources", "<dir>"},
        {"Tools/IDE Resources/Help", "<dir>"},
        {"Tools/IDE Resources/Help/index.html", "<p>help</p>"},
        {"Tools/IDE Resources/Help/linked.txt", "through a link"},
    };
    EXPECT_EQ(got, expected);
}

// Both A and B hold a plugin, and only B's "Second" ends up in the package, which is the choice
// the search test below expects.
TEST(PluginConverter, AFolderHoldingAPluginConvertsTheOneAnOpenWouldFind) {
    TempDir dir;
    dir.write("src/A/First/Build Resources/a.txt", "a");
    dir.write("src/B/Second/IDE Resources/b.txt", "b");
    ASSERT_TRUE(convert(dir, "src"));
    EXPECT_EQ(unpacked(dir).keys(),
              (QStringList{"Second", "Second/IDE Resources", "Second/IDE Resources/b.txt"}));
}

// Each case must make Convert return false and leave no file matching *out.kvx* behind.
TEST(PluginConverter, NothingToConvertOrAFailedWriteLeavesNoPackage) {
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> make;
        const char* source;
    };
    // The cases are: folders without a plugin, old-style files that give no library, and trees the
    // package cannot hold whole.
    const Case cases[] = {
        {"a folder without a plugin",
         [](const TempDir& d) { d.write("src/x/readme.txt", "no plugin"); }, "src"},
        {"an empty folder", [](const TempDir& d) { d.mkdir("src"); }, "src"},
        // Files with no library of the old form.
        {"a plain file", [](const TempDir& d) { d.write("src", "old plugin"); }, "src"},
        {"resources of no platform",
         [](const TempDir& d) { d.write("src", ResourceForkWriter().add("ICN#", 1, "i").fork()); },
         "src"},
        {"a damaged fork",
         [](const TempDir& d) {
             // chopped(1) drops the fork's last byte, so its declared layout runs past the end of
             // the data.
             d.write("src", ResourceForkWriter().add("PL86", 1, "w").fork().chopped(1));
         },
         "src"},
        // The package refuses a second name that differs only in case.
        {"names differing in case",
         [](const TempDir& d) {
             // Two files differing only in letter case are enough to make the whole conversion
             // fail.
             d.write("src/P/IDE Resources/Help/a.txt", "1");
             d.write("src/P/IDE Resources/Help/A.txt", "2");
         },
         "src"},
        // What the walk leaves out would be missing from the package.
        {"a link leading back up",
         [](const TempDir& d) {
             d.write("src/P/IDE Resources/Help/a.txt", "1");
             // The ".." link loops back to P; a walk that skipped it would produce an incomplete
             // package, so the conversion must fail instead.
             ASSERT_EQ(::symlink("..", QFile::encodeName(d.path("src/P/IDE Resources/up"))), 0);
         },
         "src"},
    };
    // A fresh TempDir per case means a leftover from one case cannot satisfy or spoil the checks
    // of the next.
    for (const Case& c : cases) {
        TempDir dir;
        c.make(dir);
        EXPECT_FALSE(convert(dir, c.source)) << c.what;
        // Neither the package nor its temporary file.
        EXPECT_EQ(QDir(dir.path()).entryList({"*out.kvx*"}, QDir::Hidden | QDir::Files),
                  QStringList())
            << c.what;
    }
}

TEST(PluginConverter, AVolumeThatCouldNotBeMadeIsAFailure) {
    TempDir dir;
    dir.write("P/Build Resources/a", "a");
    dir.write("Old", ResourceForkWriter().add("PL86", 1, "w").fork());
    // Both a folder source and an old resource-fork source must fail when given a null volume.
    for (const char* source : {"P", "Old"}) {
        PluginConverter converter(dir.item(source), nullptr);
        EXPECT_FALSE(converter.Convert()) << source;
    }
}

namespace {

}  // namespace

TEST(PluginConverter, AnOldPluginBecomesAPackageWithItsLibrariesInTheirPlatformFolders) {
    // Three platform resources plus an ICN# icon. The named PL86 and PLPC resources keep their
    // names as file names. The unnamed PLCN gets a name built by the converter. The icon yields no
    // file at all, as the count of 15 entries shows.
    const QByteArray fork = ResourceForkWriter()
                                .add("PL86", 128, "win", QStringLiteral("Tools.dll"))
                                .add("PLCN", 5, QByteArray("carbon\0\xff", 8))
                                .add("PLPC", 9, "", QStringLiteral("Empty PPC"))
                                .add("ICN#", 128, "icon")
                                .fork();
    // The same fork is converted both bare and wrapped in MacBinary, and both forms must give the
    // same package.
    for (const bool macBinary : {false, true}) {
        TempDir dir;
        dir.write("Tools.v1.rsrc",
                  macBinary ? ResourceForkWriter::macBinary(fork, "data", "Tools") : fork);
        ASSERT_TRUE(convert(dir, "Tools.v1.rsrc")) << macBinary;
        const QMap<QString, QByteArray> files = unpacked(dir);
        QStringList folders;
        for (auto it = files.begin(); it != files.end(); ++it)
            if (it.value() == "<dir>") folders << it.key();
        // The 12 folders are the plugin itself, its two top folders and their nine platform and
        // IDE folders. They are created even when, like Controls Palette, they stay empty.
        EXPECT_EQ(folders.size(), 12) << "the plugin, its two top folders and their 9 folders";
        EXPECT_TRUE(folders.contains("Tools/IDE Resources/Controls Palette"));
        EXPECT_TRUE(folders.contains("Tools/Build Resources/Mac Carbon Mach-O"));
        EXPECT_EQ(files.value("Tools/Build Resources/Windows/Tools.dll"), "win");
        EXPECT_EQ(files.value("Tools/Build Resources/Mac Carbon/Tools.v15"),
                  QByteArray("carbon\0\xff", 8));
        // The default "missing" tells an absent entry apart from the empty file that an empty PLPC
        // resource must produce.
        EXPECT_EQ(files.value("Tools/Build Resources/Mac Classic/Empty PPC", "missing"), "");
        // 12 folders plus 3 library files gives 15 entries, which confirms that the icon resource
        // produced nothing.
        EXPECT_EQ(files.size(), 15);

        // Opened, the package is the plugin the old file opens as. A package is
        // first read into the modern tree; reverted, into the classic one, in
        // the order of the old plugin's.
        const auto package = PluginArchive::create(dir.item("out.kvx"), false, nullptr);
        const auto old = PluginArchive::create(dir.item("Tools.v1.rsrc"), false, nullptr);
        EXPECT_EQ(package->name(), "Tools");
        package->revert();
        EXPECT_EQ(contentOutline(package), contentOutline(old));
        EXPECT_TRUE(contentOutline(package).contains("  Windows/\n    Tools.dll=win\n"));
    }
}

// Each case builds plugin folders under root, each marked by a "Build Resources" subfolder, and
// checks which one findPluginDirectory returns.
TEST(PluginSearch, DepthFirstWithTheHighestIndexFirst) {
    struct Case {
        QStringList plugins;  // plugin folders made (each gets "Build Resources")
        QString expected;     // relative to the searched folder; "" for none
    };
    // "." is root itself being a plugin. B wins over A, and B's nested x/y is found below it. Z
    // holds only a plain file, so the search falls back to A/P. With nothing there, the result is
    // null.
    const Case cases[] = {
        {{"."}, "."},
        {{"A", "B"}, "B"},
        {{"A", "B/x/y"}, "B/x/y"},
        {{"a/x", "B"}, "B"},
        {{"A/P", "Z/readme"}, "A/P"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.mkdir("root");
        for (const QString& p : c.plugins) {
            // A "readme" entry is written as a plain file, so its parent folder exists but holds
            // no plugin.
            if (p.endsWith("readme"))
                dir.write("root/" + p, "not a folder");
            else
                dir.mkdir("root/" + p + "/Build Resources");
        }
        const FolderItemPtr found = findPluginDirectory(dir.item("root"));
        if (c.expected.isEmpty()) {
            EXPECT_EQ(found, nullptr) << c.plugins.join(",").toStdString();
        } else {
            ASSERT_NE(found, nullptr) << c.plugins.join(",").toStdString();
            // cleanPath turns "root/." into "root", so the root case compares against the searched
            // folder's own path.
            EXPECT_EQ(found->NativePath(), QDir::cleanPath(dir.path("root/" + c.expected)));
        }
    }
}

// A library that changes while it is copied would go into the package cut
// short: the conversion fails and the old package stays.
TEST(PluginConverter, ASourceChangingWhileCopiedFailsTheConversion) {
    // The scripted UI services let the test run code at a chosen yield point, and ScopedUI
    // installs them only for this test's scope.
    const auto ui = std::make_shared<ScriptedUIServices>();
    ScopedUI scripted(ui);
    TempDir dir;
    const QString library = dir.path("src/Tools/Build Resources/Linux X86/libtools.so");
    // A 32 MiB library gives the copy many megabyte steps, so the truncation lands in the middle
    // of the data.
    dir.write("src/Tools/Build Resources/Linux X86/libtools.so", QByteArray(32 << 20, 'L'));
    dir.write("out.kvx", "the old package");
    // The copy yields after each MB and is the first to yield: with the
    // counter at 0, the first yield point comes half-way through it.
    setYieldInterval(0);
    detail::gYieldCounter = 0;
    // Shrinking the file to 1000 bytes while it is being read is the change the converter must
    // detect and turn into a failure.
    ui->atYieldPoint(1, [&] { ASSERT_TRUE(QFile::resize(library, 1000)); });
    EXPECT_FALSE(convert(dir, "src/Tools"));
    // The yield interval is set back before the assertions, so a failing check does not leave the
    // zero interval in place.
    setYieldInterval(15'000'000);
    EXPECT_EQ(QFileInfo(library).size(), 1000) << "the change came in the middle";
    EXPECT_EQ(dir.read("out.kvx"), "the old package");
    // Only out.kvx and src remain, so no temporary file is left over from the aborted write.
    EXPECT_EQ(zpc::test::entriesIn(dir.path()), QStringList({"out.kvx", "src"}));
}
