/*
 * Tests PluginItemFolder, a tree node with an ordered list of child items. The tests cover list
 * editing, name search, refusing cycles, copying, reading a directory tree from disk, merging a
 * scan into children that already exist, storing back to disk and reverting. Trees are built with
 * folder() or from TempDir paths, then compared as text outlines or disk snapshots from the
 * support helpers. The ScriptedUITest fixtures record what the code reports to the user, so read
 * and store tests check both the resulting tree and the exact messages, in order.
 */
#include "model/PluginItemFile.h"
#include "model/PluginItemFolder.h"
#include "platform/BundlePictures.h"
#include "platform/DiskFolderItem.h"
#include "platform/Exceptions.h"
#include "platform/NameBytes.h"
#include "support/ModelOutline.h"
#include "support/TestSupport.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <cstdio>

using namespace zpc::model;
using namespace zpc::platform;
using zpc::test::ScriptedUITest;
using zpc::test::storedOutline;
using zpc::test::TempDir;

namespace {

// A folder whose scan can be run on a tree that already has children.
class ScanFolder : public PluginItemFolder {
public:
    // Mirrors folder(): the object is owned by a shared_ptr first, then constructNamed gives it
    // the name and the same true flag that folder() passes to create.
    static std::shared_ptr<ScanFolder> make(const QString& name) {
        auto folder = std::shared_ptr<ScanFolder>(new ScanFolder());
        folder->constructNamed(name, true);
        return folder;
    }
    using PluginItemFolder::_scanDirectory;
};

// A folder made by name alone; ListOperations shows it has no data source.
std::shared_ptr<PluginItemFolder> folder(const QString& name) {
    return PluginItemFolder::create(name, true);
}

// Only direct children, in list order, so each expectation below also checks the order.
QStringList names(const std::shared_ptr<PluginItemFolder>& f) {
    QStringList out;
    for (const PluginItemPtr& child : f->items()) out << child->name();
    return out;
}

}  // namespace

TEST(PluginItemFolder, ListOperations) {
    auto root = folder("root");
    EXPECT_EQ(root->count(), 0);
    EXPECT_TRUE(root->empty());
    EXPECT_EQ(root->dataSource(), nullptr);
    EXPECT_EQ(root->icon(), pictures::foldericon());

    // x is attached to a before a goes under root, so x ends up two levels below root.
    auto a = folder("a"), b = folder("b"), x = folder("x");
    a->add(x);
    root->add(a);
    root->add(b);
    // The second add of the same b is kept. The null pointer and the unnamed folder after it are
    // dropped without an exception.
    root->add(b);
    root->add(nullptr);
    root->add(folder(""));
    EXPECT_EQ(names(root), QStringList({"a", "b", "b"}))
        << "duplicates are kept, invalid nodes not";
    EXPECT_EQ(b->owner(), root);
    EXPECT_EQ(x->identation(), 2);

    // With three children the valid indices are 0..2, so -1 and 3 fall just outside on each side.
    // Each accessor throws instead of clamping.
    for (int bad : {-1, 3}) {
        EXPECT_THROW(root->item(bad), OutOfBoundsException) << bad;
        EXPECT_THROW(root->setItem(bad, a), OutOfBoundsException) << bad;
        EXPECT_THROW(root->remove(bad), OutOfBoundsException) << bad;
    }
    // Null throws here, unlike add(nullptr), which was quietly ignored.
    EXPECT_THROW(root->setItem(0, nullptr), NilObjectException);
    EXPECT_THROW(root->remove(PluginItemPtr()), NilObjectException);
    // An unnamed folder is refused without an exception, so index 0 still holds a.
    root->setItem(0, folder(""));
    EXPECT_EQ(names(root), QStringList({"a", "b", "b"})) << "an invalid node replaces nothing";
    EXPECT_EQ(root->item(2), b);

    // The pointer search goes to any depth and returns the node found, or null.
    EXPECT_EQ(root->hasItem(x), x) << "found below a child";
    EXPECT_EQ(root->hasItem(PluginItemPtr()), nullptr);
    EXPECT_EQ(root->hasItem(folder("")), nullptr);
    // x lives under a, not under root, so remove(x) finds nothing and returns false.
    EXPECT_FALSE(root->remove(x)) << "only direct children are removed";
    EXPECT_TRUE(root->remove(b));
    EXPECT_EQ(names(root), QStringList({"a", "b"})) << "only the first occurrence";
    // Index 0 is a, so one b is left.
    root->remove(0);
    EXPECT_EQ(names(root), QStringList({"b"}));
    EXPECT_EQ(a->owner(), root) << "a removed node keeps its owner link";

    auto c = folder("c");
    root->setItem(0, c);
    EXPECT_EQ(names(root), QStringList({"c"}));
    EXPECT_EQ(c->owner(), root);

    // setItems drops null and unnamed entries in the same way add does.
    root->setItems({nullptr, a, folder(""), b});
    EXPECT_EQ(names(root), QStringList({"a", "b"}));
    // items() is passed in as the list to set. The expectation shows it is read before the
    // folder's own list is cleared.
    root->setItems(root->items());
    EXPECT_EQ(names(root), QStringList({"a", "b"})) << "its own list is read before it is emptied";
    root->items().clear();
    EXPECT_TRUE(root->empty()) << "items() is the list itself";
}

// Expected results show a pre-order walk: each child is searched to its full depth before the next
// sibling.
TEST(PluginItemFolder, NameSearchIsDeepPreOrderAndIgnoresCase) {
    auto root = folder("root");
    auto first = folder("first");
    auto nested = folder("Help");
    first->add(nested);
    auto direct = folder("help");
    root->add(first);
    root->add(direct);
    // "Help" under first is reached before the later direct child "help", and the match ignores
    // case.
    EXPECT_EQ(root->hasItem(QStringLiteral("HELP")), nested)
        << "a grandchild of an earlier branch wins";
    EXPECT_EQ(root->hasItem(QStringLiteral("First")), first);
    EXPECT_EQ(root->hasItem(QStringLiteral("root")), nullptr)
        << "the folder itself is not compared";
    EXPECT_EQ(root->hasItem(QString()), nullptr);
    // Nothing in the tree matches yet; the STRASSE folder is only added on the next lines.
    EXPECT_EQ(root->hasItem(QStringLiteral("Straße")), nullptr);
    auto strasse = folder("STRASSE");
    direct->add(strasse);
    EXPECT_EQ(root->hasItem(QStringLiteral("strasse")), strasse);
}

TEST(PluginItemFolder, CyclesAreRefused) {
    auto root = folder("root"), mid = folder("mid"), leaf = folder("leaf");
    root->add(mid);
    mid->add(leaf);
    // Each of these three adds would put leaf, or one of its ancestors, inside leaf. All three are
    // refused.
    leaf->add(leaf);
    leaf->add(root);
    leaf->add(mid);
    // Putting root under mid would close a loop, so mid keeps leaf at index 0.
    mid->setItem(0, root);
    // setItems filters root out but keeps the harmless "fine".
    leaf->setItems({root, folder("fine")});
    EXPECT_EQ(names(leaf), QStringList({"fine"}));
    EXPECT_EQ(names(mid), QStringList({"leaf"}));

    // A node may still sit in two places that do not contain each other.
    auto shared = folder("shared");
    // shared is an ancestor of neither root nor leaf, so both folders may hold it.
    root->add(shared);
    leaf->add(shared);
    EXPECT_EQ(names(leaf), QStringList({"fine", "shared"}));

    // The recursive walks end.
    EXPECT_EQ(root->hasItem(QStringLiteral("nowhere")), nullptr);
    // The owner chain still ends after root, so leaf sits at depth 2.
    EXPECT_EQ(leaf->identation(), 2);
    TempDir dir;
    // Storing walks the tree without looping and writes shared under leaf as well.
    EXPECT_TRUE(root->store(dir.item()));
    EXPECT_TRUE(dir.exists("root/mid/leaf/shared"));
}

// A copy stands alone: identifiers of its own everywhere below, the same
// names, flags, bytes and links, and nothing shared with the original's list.
TEST(PluginItemFolder, ACopyHasItsOwnIdentifiersAndTheSameContents) {
    TempDir dir;
    dir.write("linked.txt", "on disk");
    auto top = PluginItemFolder::create(QStringLiteral("Top"), false);
    auto sub = folder("Sub");
    auto stored = PluginItemFile::create(QStringLiteral("stored.bin"), true);
    // The length 7 is given explicitly, so the leading NUL byte is kept rather than ending the
    // string.
    stored->setRawData(QByteArray("\0\1bytes", 7));
    sub->add(stored);
    // This file refers to linked.txt on disk instead of holding bytes, so the copy must keep that
    // link.
    sub->add(PluginItemFile::create(dir.item("linked.txt"), false));
    top->add(sub);
    top->add(folder("Empty"));

    const PluginItemPtr copy = top->copy();
    ASSERT_TRUE(copy->asFolder());
    // bytesOutline covers names, flags and file bytes, so this one check compares all of them.
    EXPECT_EQ(zpc::test::bytesOutline(copy), zpc::test::bytesOutline(top));
    EXPECT_FALSE(copy->mutableName());
    // The copy is a new root: it hangs under no folder.
    EXPECT_EQ(copy->owner(), nullptr);
    // Both vectors list matching nodes at the same positions, so each pair is compared in turn.
    std::vector<PluginItemPtr> originals{top, sub, sub->item(0), sub->item(1), top->item(1)};
    std::vector<PluginItemPtr> copies{
        copy, copy->asFolder()->item(0), copy->asFolder()->item(0)->asFolder()->item(0),
        copy->asFolder()->item(0)->asFolder()->item(1), copy->asFolder()->item(1)};
    for (size_t i = 0; i < originals.size(); ++i) {
        EXPECT_NE(copies[i], originals[i]);
        EXPECT_NE(copies[i]->uid(), originals[i]->uid());
        EXPECT_EQ(copies[i]->identation(), originals[i]->identation());
    }
    // copies[3] is the linked file; its source still points at the same disk path.
    EXPECT_EQ(copies[3]->dataSource()->NativePath(), dir.path("linked.txt"));

    // Changing the copy leaves the original as it was.
    copy->asFolder()->item(0)->asFolder()->items().clear();
    copy->asFolder()->item(0)->setName(QStringLiteral("Renamed"));
    EXPECT_EQ(names(sub), QStringList({"stored.bin", "linked.txt"}));
    EXPECT_EQ(sub->name(), "Sub");
}

class PluginItemFolderRead : public ScriptedUITest {};

TEST_F(PluginItemFolderRead, ReadsADirectory) {
    TempDir dir;
    // The expected outline leaves out dot-named files such as .DS_Store and .invisible but keeps
    // the folder ".hidden dir" and its visible file.
    dir.write("plugin/.DS_Store", "hidden");
    dir.write("plugin/.hidden dir/visible.txt", "v");
    dir.write("plugin/.hidden dir/.invisible", "i");
    dir.write("plugin/a/x/one", "1");
    dir.write("plugin/a/y", "file y");
    // Lib.BUNDLE and odd.bundles each have a program in Contents/MacOS. Each shows up as one entry
    // named after that program, "Lib" and "Odd".
    dir.write("plugin/Lib.BUNDLE/Contents/MacOS/Lib", "lib");
    dir.write("plugin/odd.bundles/Contents/MacOS/Odd", "odd");
    dir.write("plugin/x/two", "2");
    dir.write("plugin/Y/three", "3");
    // Broken.bundle has Contents but no program in it. It is left out and reported, as the message
    // below shows.
    dir.mkdir("plugin/Broken.bundle/Contents");

    auto plugin = PluginItemFolder::create(dir.item("plugin"), false, nullptr);
    EXPECT_EQ(plugin->name(), "plugin");
    EXPECT_FALSE(plugin->mutableName());
    EXPECT_EQ(plugin->dataSource()->NativePath(), dir.path("plugin"));
    EXPECT_EQ(storedOutline(plugin),
              ".hidden dir/\n"
              "  visible.txt\n"
              "a/\n"
              "  x/\n"
              "    one\n"
              "  y\n"
              "Lib\n"
              "Odd\n"
              "x/\n"
              "  two\n"
              "Y/\n"
              "  three\n")
        << "x stays out of a/x, which is no standard folder; Y finds the file a/y and gets a "
           "folder of its own";
    EXPECT_EQ(ui->messages(), QStringList{"Left out the bundle \"plugin/Broken.bundle\": it holds "
                                          "no program in \"Contents/MacOS\""});

    auto a = plugin->hasItem(QStringLiteral("a"));
    // The search is pre-order, so it reaches a/x before the top-level x.
    auto ax = plugin->hasItem(QStringLiteral("x"));
    EXPECT_EQ(a->dataSource()->NativePath(), dir.path("plugin/a"));
    // Folders read below the root get a mutable name, while the root made from the disk item keeps
    // the false flag.
    EXPECT_TRUE(a->mutableName());
    EXPECT_EQ(ax->dataSource()->NativePath(), dir.path("plugin/a/x"))
        << "the search finds the deeper x first";
    EXPECT_EQ(ax->owner(), a);
    // "two" exists only under the top-level x, so this search lands there.
    EXPECT_EQ(plugin->hasItem(QStringLiteral("two"))->dataSource()->NativePath(),
              dir.path("plugin/x/two"));
}

TEST(PluginItemFolder, ScanMergesIntoExistingFoldersAtAnyDepth) {
    TempDir dir;
    dir.write("disk/Windows/w.dll", "w");
    dir.write("disk/m.bundle/inside", "in");
    dir.write("disk/new/n.txt", "n");
    dir.write("disk/top.txt", "t");

    // Scans once keeping only links to disk and once storing file contents. In the outline a star
    // marks a stored file.
    for (bool stored : {false, true}) {
        auto root = ScanFolder::make("root");
        // disk/Windows should merge into this Windows two levels down rather than make a new
        // top-level Windows.
        auto deep = PluginItemFolder::create(QStringLiteral("Build Resources"), false);
        deep->add(PluginItemFolder::create(QStringLiteral("Windows"), false));
        root->add(deep);
        // The existing m.bundle takes the disk folder's contents. The disk m.bundle has no
        // Contents/MacOS, and the outline shows its plain file "inside".
        root->add(folder("m.bundle"));
        root->_scanDirectory(dir.item("disk"), stored);
        const QString star = stored ? "*" : "";
        EXPECT_EQ(storedOutline(root),
                  "Build Resources/\n"
                  "  Windows/\n"
                  "    w.dll" +
                      star +
                      "\n"
                      "m.bundle/\n"
                      "  inside" +
                      star +
                      "\n"
                      "new/\n"
                      "  n.txt" +
                      star +
                      "\n"
                      "top.txt" +
                      star + "\n")
            << stored;
        auto created = root->hasItem(QStringLiteral("new"));
        // "new" is made by the scan. When contents are stored it has no disk source; when only
        // linked it does.
        EXPECT_EQ(created->dataSource() != nullptr, !stored)
            << "folders made by name have no source";
        EXPECT_TRUE(created->mutableName());
        // The merged Windows keeps the false flag it was created with.
        EXPECT_FALSE(root->hasItem(QStringLiteral("Windows"))->mutableName());
        auto file =
            std::static_pointer_cast<PluginItemFile>(root->hasItem(QStringLiteral("w.dll")));
        // Only a stored scan copies the bytes into the file item.
        EXPECT_EQ(file->rawData(), stored ? "w" : "");
    }
}

// Deeper than the system's path limit: every level is read, and nothing is
// said.
TEST_F(PluginItemFolderRead, FoldersBeyondThePathLimitAreRead) {
    TempDir dir;
    dir.mkdir("plugin");
    constexpr int kLevels = 700;  // 15 bytes each: about 10,500 bytes of path
    zpc::test::makeChain(dir.path("plugin"), "level-of-chain", kLevels, "deep.txt", "bottom");
    auto plugin = PluginItemFolder::create(dir.item("plugin"), false, nullptr);
    PluginItemPtr at = plugin;
    // Every level in the chain holds exactly one child, so following item(0) reaches the bottom.
    for (int i = 0; i < kLevels; ++i) {
        ASSERT_EQ(at->count(), 1) << i;
        at = at->asFolder()->item(0);
    }
    ASSERT_EQ(at->count(), 1);
    auto file = std::dynamic_pointer_cast<PluginItemFile>(at->asFolder()->item(0));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->name(), "deep.txt");
    // The file at the bottom can still be opened and read, despite a path longer than the system
    // allows.
    auto stream = file->openContents();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->Read(100), "bottom");
    EXPECT_TRUE(ui->messages().isEmpty());

    // Each folder keeps its own name, not its path: the chain costs its
    // length, not the sum of its paths (a quarter of the path per level).
    qsizetype held = 0;
    // Walks up through owner links and adds up what each disk folder holds. If each level kept its
    // full path the sum would be about 15 × (1 + 2 + … + 700) = 3,680,250 bytes. The bound here is
    // 700 × 64 = 44,800.
    for (PluginItemPtr up = file->owner(); up; up = up->owner())
        if (auto disk = std::dynamic_pointer_cast<DiskFolderItem>(up->dataSource()))
            held += disk->heldPathBytes();
    EXPECT_LT(held, kLevels * 64);
    // The path is still there when asked for.
    const FolderItemPtr source = file->dataSource();
    ASSERT_TRUE(source);
    // The full path of over 10,000 bytes is rebuilt when asked for.
    EXPECT_GT(source->NativePath().size(), 10000);
    EXPECT_TRUE(source->NativePath().endsWith("/level-of-chain/deep.txt"));
    // urlData turns back into a folder item that exists on disk.
    EXPECT_TRUE(GetFolderItem(file->urlData())->Exists());
}

TEST_F(PluginItemFolderRead, AFolderThatCannotBeReadIsNamed) {
    TempDir dir;
    dir.write("plugin/locked/secret.txt", "s");
    dir.write("plugin/open/a.txt", "a");
    const QByteArray locked = QFile::encodeName(dir.path("plugin/locked"));
    // Mode 0 removes all permission bits, so listing "locked" should fail.
    ASSERT_EQ(::chmod(locked.constData(), 0), 0);
    std::shared_ptr<PluginItemFolder> plugin;
    {
        zpc::test::Unprivileged asUser(dir);
        // The read happens inside the asUser scope. The permissions are put back only after that
        // scope ends.
        plugin = PluginItemFolder::create(dir.item("plugin"), false, nullptr);
    }
    ::chmod(locked.constData(), 0755);
    // The unreadable folder is still listed, with no children. The failure is reported but does
    // not stop the read of "open".
    EXPECT_EQ(zpc::test::outline(plugin), "locked/\nopen/\n  a.txt\n");
    EXPECT_EQ(ui->messages(),
              QStringList{"Can't read the folder \"plugin/locked\": Permission denied"});
}

// One rule for what is no plain file or folder: a link to a file is that
// file, a link to a folder is followed once, and the rest is named.
TEST_F(PluginItemFolderRead, LinksAndSpecialFilesFollowOneRule) {
    TempDir dir;
    dir.write("plugin/data/real.txt", "real");
    const QByteArray at = QFile::encodeName(dir.path("plugin")) + '/';
    // Seven links: two that lead nowhere, one back to an ancestor, one to a file, one to a folder,
    // one to itself, and a second one to the same folder.
    for (const auto& [target, link] : {std::pair{"nowhere", "dangling"},
                                       {"nowhere", ".invisible"},
                                       {"..", "data/up"},
                                       {"data/real.txt", "file-link"},
                                       {"data", "folder-link"},
                                       {"loop", "loop"},
                                       {"data", "second-link"}})
        ASSERT_EQ(::symlink(target, at + link), 0) << link;
    // A FIFO is neither a file nor a folder, so it must take the "is no file or folder" path.
    ASSERT_EQ(::mkfifo(at + "pipe", 0644), 0);

    auto plugin = PluginItemFolder::create(dir.item("plugin"), false, nullptr);
    // data is read as a real folder, and folder-link is followed once. second-link leads to the
    // same folder and is left out.
    EXPECT_EQ(zpc::test::outline(plugin),
              "data/\n  real.txt\nfile-link\nfolder-link/\n  real.txt\n");
    // The dot-named .invisible is skipped without a message, even though it also leads nowhere.
    EXPECT_EQ(
        ui->messages(),
        QStringList({"Left out \"plugin/dangling\": the link leads nowhere",
                     "Left out \"plugin/data/up\": it leads back to \"plugin\", which holds it",
                     "Left out \"plugin/folder-link/up\": it leads back to \"plugin\", which "
                     "holds it",
                     "Left out \"plugin/loop\": the link leads round in a circle",
                     "Left out \"plugin/pipe\": it is no file or folder",
                     "Left out \"plugin/second-link\": \"plugin/folder-link\" leads to the "
                     "same folder, which is read once"}));

    // What was read is written whole: the link as the file it leads to.
    ui->clear();
    dir.mkdir("out");
    // The links are written as a real file and a real folder with the bytes they lead to.
    EXPECT_TRUE(plugin->store(dir.item("out")));
    EXPECT_EQ(zpc::test::snapshotTree(dir.path("out")),
              (QMap<QString, QByteArray>{{"plugin", "<dir>"},
                                         {"plugin/data", "<dir>"},
                                         {"plugin/data/real.txt", "real"},
                                         {"plugin/file-link", "real"},
                                         {"plugin/folder-link", "<dir>"},
                                         {"plugin/folder-link/real.txt", "real"}}));
    EXPECT_TRUE(ui->messages().isEmpty());
}

// Names are bytes: two that differ only in bytes that are not UTF-8 stay two
// nodes, and each is written back under its own bytes.
TEST_F(PluginItemFolderRead, NamesThatAreNotUtf8KeepTheirBytes) {
    TempDir dir;
    dir.mkdir("plugin");
    const QByteArray at = QFile::encodeName(dir.path("plugin")) + '/';
    for (const QByteArray& name :
         {QByteArray("a\xff"), QByteArray("a\xfe"), QByteArray("Caf\x8e")}) {
        // fopen takes the raw bytes as the name, bypassing any QString conversion. Each file holds
        // its own name as its contents.
        FILE* f = std::fopen(at + name, "wb");
        ASSERT_TRUE(f);
        std::fputs(name.constData(), f);
        std::fclose(f);
    }
    auto plugin = PluginItemFolder::create(dir.item("plugin"), false, nullptr);
    ASSERT_EQ(plugin->count(), 3);
    QList<QByteArray> names;
    // encodeName turns each node's QString name back into the bytes used on disk.
    for (const PluginItemPtr& child : plugin->items()) names << encodeName(child->name());
    EXPECT_EQ(names, (QList<QByteArray>{"a\xfe", "a\xff", "Caf\x8e"}));
    dir.mkdir("out");
    EXPECT_TRUE(plugin->store(dir.item("out")));
    const QByteArray out = QFile::encodeName(dir.path("out/plugin")) + '/';
    for (const QByteArray& name : names) {
        FILE* f = std::fopen(out + name, "rb");
        ASSERT_TRUE(f) << name.toHex().constData();
        // Every name is shorter than 16 bytes, so one zero-filled read takes in the whole file.
        char buffer[16] = {};
        const size_t n = std::fread(buffer, 1, sizeof buffer, f);
        std::fclose(f);
        // Each written file holds its own name's bytes, so no two names were merged or swapped.
        EXPECT_EQ(QByteArray(buffer, int(n)), name);
    }
    EXPECT_TRUE(ui->messages().isEmpty());
}

TEST(PluginItemFolder, SourcesThatGiveNothing) {
    // A plain folder reads directories only; packages and project files are
    // the archive's.
    TempDir dir;
    dir.write("file.bin", "x");
    dir.write("a.zanth_plugin", "x");
    dir.write("p.prjkvx", "x");
    // Covers a null source, a missing path, a plain file and the two file kinds a folder does not
    // open. Each gives an unnamed, empty and invalid folder with no source.
    for (const FolderItemPtr& source : {FolderItemPtr(), dir.item("missing"), dir.item("file.bin"),
                                        dir.item("a.zanth_plugin"), dir.item("p.prjkvx")}) {
        auto f = PluginItemFolder::create(source, true, nullptr);
        EXPECT_EQ(f->name(), "");
        EXPECT_TRUE(f->empty());
        EXPECT_EQ(f->dataSource(), nullptr);
        EXPECT_FALSE(f->isValid());
    }
}

class PluginItemFolderStore : public ScriptedUITest {};

TEST_F(PluginItemFolderStore, EmptyFoldersAndMissingDestinations) {
    TempDir dir;
    auto empty = folder("Empty");
    // An empty folder still makes its directory at the destination.
    EXPECT_TRUE(empty->store(dir.item()));
    EXPECT_EQ(zpc::test::snapshotTree(dir.path()), (QMap<QString, QByteArray>{{"Empty", "<dir>"}}));
    // A null destination, a missing destination and an unnamed folder each return false with no
    // message.
    EXPECT_FALSE(empty->store(nullptr));
    EXPECT_FALSE(empty->store(dir.item("missing")));
    EXPECT_FALSE(folder("")->store(dir.item()));
    EXPECT_TRUE(ui->messages().isEmpty());
}

TEST_F(PluginItemFolderStore, AFailureIsReportedAtEveryLevelAndStopsTheFolder) {
    TempDir dir;
    dir.write("src/good", "g");
    dir.write("src/gone", "x");
    dir.write("src/after", "a");
    auto root = folder("root");
    auto sub = folder("sub \"quoted\"");
    for (const char* n : {"good", "gone", "after"})
        sub->add(PluginItemFile::create(dir.item(QString("src/") + n), false));
    root->add(sub);
    root->add(PluginItemFile::create(dir.item("src/after"), false));
    // "gone" is deleted after its item was created, so storing that one item must fail.
    ASSERT_TRUE(QFile::remove(dir.path("src/gone")));
    dir.mkdir("out");

    // The file's message comes first and its folder's follows. Nothing after the failure is
    // written, neither sub's "after" nor root's own "after".
    EXPECT_FALSE(root->store(dir.item("out")));
    EXPECT_EQ(ui->messages(),
              QStringList({"Can't store file \"gone\"", "Can't store file \"sub \"quoted\"\""}));
    EXPECT_EQ(zpc::test::snapshotTree(dir.path("out")),
              (QMap<QString, QByteArray>{{"root", "<dir>"},
                                         {"root/sub \"quoted\"", "<dir>"},
                                         {"root/sub \"quoted\"/good", "g"}}));

    ui->clear();
    // A plain file already sits where the folder would go, and a name with a slash cannot be made.
    // Both fail with a message.
    dir.write("out/blocked", "a file where the folder goes");
    EXPECT_FALSE(folder("blocked")->store(dir.item("out")));
    EXPECT_FALSE(folder("a/b")->store(dir.item("out")));
    EXPECT_EQ(ui->messages(),
              QStringList({"Can't store file \"blocked\"", "Can't store file \"a/b\""}));
}

TEST(PluginItemFolder, RevertReadsTheSourceAgain) {
    TempDir dir;
    dir.write("plugin/a/one", "1");
    dir.write("plugin/b", "b");
    auto plugin = PluginItemFolder::create(dir.item("plugin"), false, nullptr);
    bool called = false;
    // Records whether revert calls the agent. It should not be called for a plain directory, and
    // revert should leave it set.
    plugin->decompressorAgent = [&](const FolderItemPtr&, const FolderItemPtr&) {
        called = true;
        return FolderItemPtr();
    };
    const QString before = plugin->uid();
    const PluginItemPtr oldA = plugin->hasItem(QStringLiteral("a"));

    // The disk changes after the first read, so only a fresh read can give the outline below.
    QFile::remove(dir.path("plugin/b"));
    dir.write("plugin/c", "c");
    dir.write("plugin/a/two", "2");
    plugin->revert();
    EXPECT_EQ(storedOutline(plugin), "a/\n  one\n  two\nc\n");
    // Revert builds new nodes with new identifiers, so pointers kept from before no longer match.
    EXPECT_NE(plugin->uid(), before);
    EXPECT_NE(plugin->hasItem(QStringLiteral("a")), oldA);
    EXPECT_EQ(plugin->name(), "plugin");
    EXPECT_FALSE(plugin->mutableName());
    EXPECT_TRUE(bool(plugin->decompressorAgent));
    EXPECT_FALSE(called);

    // With the source gone, revert leaves the folder empty.
    QDir(dir.path("plugin")).removeRecursively();
    plugin->revert();
    EXPECT_TRUE(plugin->empty()) << "a source that is gone gives nothing";

    auto byName = folder("named");
    byName->add(folder("child"));
    // A folder made by name has no source, so revert empties it but keeps its name.
    byName->revert();
    EXPECT_TRUE(byName->empty());
    EXPECT_EQ(byName->name(), "named");
}
