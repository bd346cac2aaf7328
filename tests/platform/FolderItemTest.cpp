/*
 * Exercises disk folder items against a real temporary directory. It covers listing order and
 * 1-based indexing, following or not following symbolic links, child names that must never leave
 * their folder, creation and deletion error codes, quoting for the shell and for file URLs, Mac
 * type and creator codes kept in an extended attribute, and walks far deeper than the path length
 * limit. Each test builds its own TempDir and makes entries with raw POSIX calls where the helpers
 * cannot. It then checks items reached through Count, Item and TrueItem, or by path through
 * folderItemForPath and GetFolderItem. LastErrorCode is read right after the call under test.
 */
#include "platform/BinaryStream.h"
#include "platform/DiskFolderItem.h"
#include "platform/Exceptions.h"
#include "platform/Shell.h"
#include "support/TestSupport.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <cerrno>

using namespace zpc::platform;
using zpc::test::TempDir;

namespace {

// Collects entry names in listing order. Indexes run from 1 to Count inclusive, which is the range
// the Item checks below rely on.
QStringList listNames(const FolderItemPtr& folder) {
    QStringList names;
    const int n = folder->Count();
    for (int i = 1; i <= n; ++i) names << folder->Item(i)->Name();
    return names;
}

// Names that break naive quoting or URL handling.
const QStringList kHostileNames = {
    QStringLiteral("plain"),
    QStringLiteral("with blank"),
    QStringLiteral("it's"),
    QStringLiteral("say \"hi\""),
    QStringLiteral("$(touch pwned)"),
    QStringLiteral("a;b&c|d"),
    QStringLiteral("star*?[x]"),
    QStringLiteral("back\\slash`tick`"),
    QStringLiteral("line\nbreak"),
    QStringLiteral("100% done#frag"),
    QStringLiteral("Ünïcödé ñame"),
    QStringLiteral(".hidden"),
    QStringLiteral("-dash"),
};

}  // namespace

// The expected order compares names with case folded to lower case and breaks ties by bytes.
// "Alpha" precedes "alpha" because 'A' (0x41) is below 'a' (0x61). '_' (0x5F) comes before any
// lower-case letter, and "10" precedes "2" because names compare as text, not as numbers.
TEST(FolderItem, ListsEntriesIgnoringCaseWithByteTieBreak) {
    TempDir dir;
    for (const char* n : {"beta", "Alpha", "alpha", "Gamma", "_under", "10", "2"})
        dir.write(QString::fromLatin1(n), "x");
    auto folder = dir.item();
    EXPECT_EQ(listNames(folder), (QStringList{"10", "2", "_under", "Alpha", "alpha", "beta", "Gamma"}));
    // Index 0 and Count + 1 (8 for these seven entries) lie outside the 1-based range and give
    // null rather than wrapping or clamping.
    EXPECT_EQ(folder->Item(0), nullptr);
    EXPECT_EQ(folder->Item(8), nullptr);
    EXPECT_EQ(dir.item("beta")->Count(), 0) << "a file has no entries";
}

// Item resolves a symbolic link to what it points at, while TrueItem describes the link entry
// itself.
TEST(FolderItem, ItemFollowsLinksAndTrueItemDoesNot) {
    TempDir dir;
    dir.mkdir("target");
    ASSERT_EQ(::symlink("target", QFile::encodeName(dir.path("link")).constData()), 0);
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(dir.path("dangling")).constData()), 0);
    auto folder = dir.item();
    // Sorted listing: "dangling" is 1, "link" is 2 and "target" is 3.
    ASSERT_EQ(folder->Count(), 3);
    // dangling, link, target
    EXPECT_FALSE(folder->Item(1)->Exists());
    EXPECT_TRUE(folder->TrueItem(1)->Exists());
    // Following the link lands on the folder "target"; the unfollowed entry is a link and not a
    // folder.
    EXPECT_TRUE(folder->Item(2)->Directory());
    EXPECT_FALSE(folder->TrueItem(2)->Directory());
    EXPECT_TRUE(folder->TrueItem(2)->IsSymbolicLink());
    EXPECT_TRUE(folder->TrueItem(3)->Directory());
}

// Each bad name is empty, a dot entry, or holds a slash, so none of them names a single entry of
// sub. None may exist, be created as a folder or a file, or come back through its URL.
TEST(FolderItem, ChildNamesThatCannotBeEntriesNeverExistNorGetCreated) {
    TempDir dir;
    dir.mkdir("sub");
    auto sub = dir.item("sub");
    for (const QString& bad : {QString(), QStringLiteral("."), QStringLiteral(".."),
                               QStringLiteral("../escape"), QStringLiteral("a/b")}) {
        auto child = sub->Child(bad);
        EXPECT_FALSE(child->Exists()) << bad.toStdString();
        // CreateAsFolder returns nothing, so failure shows only as a nonzero LastErrorCode.
        child->CreateAsFolder();
        EXPECT_NE(child->LastErrorCode(), 0) << bad.toStdString();
        EXPECT_EQ(BinaryStream::Create(child, true), nullptr) << bad.toStdString();
        EXPECT_THROW(GetFolderItem(child->URLPath()), UnsupportedFormatException) << bad.toStdString();
    }
    // Confirms "../escape" made nothing beside sub, and that the top folder still holds only sub.
    EXPECT_FALSE(dir.exists("escape"));
    EXPECT_EQ(dir.item()->Count(), 1);
}

// Creating an existing folder again succeeds silently, but a file already at the name gives
// EEXIST. Missing parents are not made, so the missing intermediate folder gives ENOENT.
TEST(FolderItem, CreateAsFolderReportsErrors) {
    TempDir dir;
    auto fresh = dir.item("fresh");
    fresh->CreateAsFolder();
    EXPECT_EQ(fresh->LastErrorCode(), 0);
    EXPECT_TRUE(fresh->Directory());
    fresh->CreateAsFolder();
    EXPECT_EQ(fresh->LastErrorCode(), 0) << "an existing folder counts as created";
    dir.write("file", "x");
    auto onFile = dir.item("file");
    onFile->CreateAsFolder();
    EXPECT_EQ(onFile->LastErrorCode(), EEXIST);
    auto deep = dir.item("missing/child");
    deep->CreateAsFolder();
    EXPECT_EQ(deep->LastErrorCode(), ENOENT);
}

// A leading dot makes an entry invisible, and Parent of an entry gives the folder that holds it.
TEST(FolderItem, NamesParentsAndVisibility) {
    TempDir dir;
    dir.write(".secret", "x");
    auto hidden = dir.item(".secret");
    EXPECT_EQ(hidden->Name(), ".secret");
    EXPECT_FALSE(hidden->Visible());
    EXPECT_TRUE(dir.item()->Visible());
    EXPECT_EQ(hidden->Parent()->NativePath(), dir.path());
    // The root has no parent.
    EXPECT_EQ(folderItemForPath("/")->Parent(), nullptr);
    // Paths are normalised as text. "a/../b//c/." becomes "b/c" without any part needing to exist,
    // and a trailing slash is dropped.
    EXPECT_EQ(folderItemForPath(dir.path("a/../b//c/."))->NativePath(), dir.path("b/c"));
    EXPECT_EQ(folderItemForPath(dir.path("b/"))->NativePath(), dir.path("b"));
    // Only exactly "." and ".." are special; "..b", ".c" and "..." are ordinary names and stay in
    // the path.
    EXPECT_EQ(folderItemForPath(dir.path("..b/.c/..."))->NativePath(), dir.path("..b/.c/..."));
    // ".." above the root stays at the root.
    EXPECT_EQ(folderItemForPath("/..")->NativePath(), "/");
}

TEST(FolderItem, IsFileAndDelete) {
    TempDir dir;
    dir.write("f", "x");
    dir.mkdir("d/inner");
    ASSERT_EQ(::symlink("f", QFile::encodeName(dir.path("link")).constData()), 0);
    // IsFile is true only for a regular file, not for a folder or a missing entry.
    EXPECT_TRUE(dir.item("f")->IsFile());
    EXPECT_FALSE(dir.item("d")->IsFile());
    EXPECT_FALSE(dir.item("missing")->IsFile());

    EXPECT_TRUE(dir.item("link")->Delete()) << "the link itself goes";
    EXPECT_TRUE(dir.exists("f"));
    auto d = dir.item("d");
    // Delete does not recurse, so the folder holding "inner" fails with ENOTEMPTY.
    EXPECT_FALSE(d->Delete()) << "a folder that is not empty stays";
    EXPECT_EQ(d->LastErrorCode(), ENOTEMPTY);
    EXPECT_TRUE(dir.item("d/inner")->Delete());
    EXPECT_TRUE(dir.item("f")->Delete());
    // Deleting an already deleted file reports failure.
    EXPECT_FALSE(dir.item("f")->Delete());
    // The ".." child must not reach the temporary directory itself. Together with the next check,
    // this shows that the now empty "d" was left alone.
    EXPECT_FALSE(dir.item()->Child("..")->Delete());
    EXPECT_TRUE(dir.exists("d"));
}

// Locked follows the owner's write bit: mode 0444 locks the file, and a missing file is never
// locked.
TEST(FolderItem, LockedWhenTheOwnerMayNotWrite) {
    TempDir dir;
    dir.write("f", "x");
    auto f = dir.item("f");
    EXPECT_FALSE(f->Locked());
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path("f")).constData(), 0444), 0);
    EXPECT_TRUE(f->Locked());
    EXPECT_FALSE(dir.item("missing")->Locked());
}

// For every hostile name, ShellPath must reach printf as exactly one argument. printf repeats its
// format per argument, so a name split into several words would print extra '|' separators and
// fail the comparison.
TEST(FolderItem, ShellPathIsOneWordForEveryCharacter) {
    TempDir dir;
    for (const QString& name : kHostileNames) {
        auto item = dir.item()->Child(name);
        Shell shell;
        // printf prints its argument unchanged only when the quoting holds.
        shell.Execute(QStringLiteral("printf '%s|' ") + item->ShellPath());
        EXPECT_EQ(shell.ErrorCode(), 0) << name.toStdString();
        EXPECT_EQ(shell.Result(), item->NativePath() + QLatin1Char('|')) << name.toStdString();
    }
    // Had "$(touch pwned)" been expanded by the shell, a file named "pwned" would appear in the
    // current directory.
    EXPECT_FALSE(QFile::exists(QStringLiteral("pwned")));
    EXPECT_EQ(dir.item()->Count(), 0) << "nothing was created by a quoted name";
}

// Every hostile name is written as a real file so the URL can be resolved back and checked for
// existence.
TEST(FolderItem, UrlPathRoundTripsAndIsPercentEncoded) {
    TempDir dir;
    for (const QString& name : kHostileNames) {
        dir.write(name, name.toUtf8());
        auto item = dir.item()->Child(name);
        const QString url = item->URLPath();
        EXPECT_TRUE(url.startsWith("file:///")) << url.toStdString();
        for (QChar c : url.mid(7))
            EXPECT_TRUE(c.unicode() < 128 && !c.isSpace() && c != '"' && c != '\'' && c != '#')
                << url.toStdString();
        auto back = GetFolderItem(url);
        EXPECT_EQ(back->NativePath(), item->NativePath());
        EXPECT_TRUE(back->Exists());
    }
}

// Only file URLs with an empty host or "localhost" and well-formed percent escapes are accepted.
// "%2" is cut short, "%zz" is not hex, "%00" would put a NUL into the path, and the empty string
// is no URL.
TEST(FolderItem, GetFolderItemRejectsOtherForms) {
    for (const char* bad : {"http://example.com/x", "relative/path", "file://host/x", "file:///a%2", "file:///a%zz",
                            "file:///a%00b", ""})
        EXPECT_THROW(GetFolderItem(QString::fromLatin1(bad)), UnsupportedFormatException) << bad;
    EXPECT_EQ(GetFolderItem("file://localhost/tmp")->NativePath(), "/tmp");
}

// A name holding bytes 0xFF 0xFE, which are not valid UTF-8, must still be listed, opened and
// found again from its URL.
TEST(FolderItem, NamesThatAreNotUtf8StillResolve) {
    TempDir dir;
    // The raw bytes are appended after encoding, so no QString conversion can alter them.
    const QByteArray raw = QFile::encodeName(dir.path()) + "/bad\xff\xfename";
    FILE* out = std::fopen(raw.constData(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs("data", out);
    std::fclose(out);
    auto folder = dir.item();
    ASSERT_EQ(folder->Count(), 1);
    auto entry = folder->TrueItem(1);
    EXPECT_TRUE(entry->Exists());
    auto stream = BinaryStream::Open(entry);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->Read(100), "data");
    EXPECT_TRUE(GetFolderItem(entry->URLPath())->Exists());
}

TEST(FolderItem, MacCodesTravelInTheFinderInfoAttribute) {
    TempDir dir;
    dir.write("pkg.kvx", "x");
    auto f = dir.item("pkg.kvx");
    const QByteArray probe = QFile::encodeName(dir.path("pkg.kvx"));
    // The test is skipped where the file system refuses user extended attributes.
    if (::setxattr(probe.constData(), "user.probe", "1", 1, 0) != 0) GTEST_SKIP() << "no user xattrs";
    // With no attribute set, the type reads as empty.
    EXPECT_EQ(f->MacType(), "");
    f->setMacCreator("KVv2");
    f->setMacType("KVPx");
    EXPECT_EQ(f->MacType(), "KVPx");
    EXPECT_EQ(f->MacCreator(), "KVv2");
    // The blob is AppleDouble v2 with the Finder info entry (id 9).
    char blob[128];
    // Reads the attribute directly to check its stored form independently of the MacType and
    // MacCreator getters.
    const ssize_t n = ::getxattr(probe.constData(), "user.org.netatalk.Metadata", blob, sizeof blob);
    ASSERT_GE(n, 26 + 12 + 32);
    EXPECT_EQ(QByteArray(blob, 8), QByteArray("\x00\x05\x16\x07\x00\x02\x00\x00", 8));
    // The type is stored before the creator, so "KVPx" comes first even though the creator was set
    // first.
    EXPECT_EQ(QByteArray(blob + 38, 8), "KVPxKVv2");
}

// sameFileAs compares the files reached, not the paths given. A link to "a" matches, as does
// "sub/../a", which normalises to "a" although "sub" does not exist; a missing file matches
// nothing.
TEST(FolderItem, SameFileAsSeesThroughLinksAndPaths) {
    TempDir dir;
    dir.write("a", "x");
    dir.write("b", "x");
    ASSERT_EQ(::symlink("a", QFile::encodeName(dir.path("la")).constData()), 0);
    EXPECT_TRUE(dir.item("a")->sameFileAs(*dir.item("la")));
    EXPECT_TRUE(dir.item("a")->sameFileAs(*folderItemForPath(dir.path("sub/../a"))));
    EXPECT_FALSE(dir.item("a")->sameFileAs(*dir.item("b")));
    EXPECT_FALSE(dir.item("a")->sameFileAs(*dir.item("missing")));
}

namespace {
// Counts this process's open descriptors through /proc/self/fd, which exists on Linux. The
// descriptor used for the listing is counted in every reading, so it cancels in the differences
// taken below.
int openDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                   .size());
}
}  // namespace

// Entries are reached relative to the folder that listed them, so no path is
// too long, and only a few folders stay open however deep the walk goes.
TEST(FolderItem, ReachesEntriesFarBeyondThePathLimit) {
    TempDir dir;
    dir.mkdir("top");
    constexpr int kLevels = 700;  // 15 bytes each: about 10,500 bytes of path
    zpc::test::makeChain(dir.path("top"), "level-of-chain", kLevels, "deep.txt", "bottom");

    // Taken before the walk, so the bound below measures only what the 701 items kept alive in
    // walked hold open.
    const int before = openDescriptors();
    std::vector<FolderItemPtr> walked{dir.item("top")};
    for (int i = 0; i < kLevels; ++i) {
        ASSERT_EQ(walked.back()->Count(), 1) << i;
        ASSERT_EQ(walked.back()->LastErrorCode(), 0) << i;
        // Each level comes from TrueItem of the folder that listed it, so every step names a
        // single component relative to its parent.
        walked.push_back(walked.back()->TrueItem(1));
        ASSERT_EQ(walked.back()->Kind(), EntryKind::Folder) << i;
    }
    EXPECT_LT(openDescriptors() - before, 100) << "folders stay open only a few at a time";
    ASSERT_EQ(walked.back()->Count(), 1);
    const FolderItemPtr file = walked.back()->TrueItem(1);
    EXPECT_GT(file->NativePath().size(), 10000);
    EXPECT_EQ(file->Kind(), EntryKind::File);
    // 6 is the length of "bottom".
    EXPECT_EQ(file->Length(), 6);
    auto stream = BinaryStream::Open(file);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->Read(100), "bottom");

    // Going back up needs folders that were closed meanwhile.
    EXPECT_EQ(walked[1]->Count(), 1);
    EXPECT_TRUE(walked[1]->TrueItem(1)->Directory());

    // A link recorded in a tree names the file by its path alone.
    const FolderItemPtr byPath = GetFolderItem(file->URLPath());
    ASSERT_TRUE(byPath->Exists());
    stream = BinaryStream::Open(byPath);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->Read(100), "bottom");
    // Parent and Child of the item reached by path must work at this depth too, for making and
    // removing a folder.
    const FolderItemPtr made = byPath->Parent()->Child("made");
    made->CreateAsFolder();
    EXPECT_EQ(made->LastErrorCode(), 0);
    EXPECT_TRUE(made->Directory());
    EXPECT_TRUE(made->Delete());
    EXPECT_FALSE(made->Exists());
}

// An entry from a listing stays tied to the folder it was listed in. After that folder is renamed
// and a new file is planted at the old path, the entry still opens the original file, while the
// folder item named by path sees the new one.
TEST(FolderItem, EntriesStayWithTheFolderThatListedThem) {
    TempDir dir;
    dir.write("a/file", "first");
    const FolderItemPtr a = dir.item("a");
    ASSERT_EQ(a->Count(), 1);
    const FolderItemPtr listed = a->TrueItem(1);
    ASSERT_EQ(::rename(QFile::encodeName(dir.path("a")).constData(),
                       QFile::encodeName(dir.path("moved")).constData()),
              0);
    // Recreates "a" with a different file at the same relative path.
    dir.write("a/file", "planted");
    auto stream = BinaryStream::Open(listed);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->Read(100), "first") << "never the entry now at the old path";
    EXPECT_EQ(a->Count(), 1) << "a folder named by its path is looked up again";
    stream = BinaryStream::Open(a->TrueItem(1));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->Read(100), "planted");
}

// Each failed listing gives Count 0, and LastErrorCode gives the reason; a readable folder reports
// 0.
TEST(FolderItem, AListingThatFailsSaysWhy) {
    TempDir dir;
    dir.write("file", "x");
    dir.write("locked/inside", "x");
    dir.mkdir("fine");
    // Mode 0 removes all access to "locked"; it is set back to 0755 after the checks.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path("locked")).constData(), 0), 0);
    {
        // Under root, mode 0 would not stop the listing, so the checks run inside the Unprivileged
        // scope.
        zpc::test::Unprivileged asUser(dir);
        const struct {
            const char* path;
            int error;
        } cases[] = {{"fine", 0}, {"missing", ENOENT}, {"file", ENOTDIR}, {"locked", EACCES}};
        for (const auto& c : cases) {
            const FolderItemPtr folder = dir.item(c.path);
            EXPECT_EQ(folder->Count(), 0) << c.path;
            EXPECT_EQ(folder->LastErrorCode(), c.error) << c.path;
        }
    }
    ::chmod(QFile::encodeName(dir.path("locked")).constData(), 0755);
}

// TrueItem reports the entry's own kind without following links, and Item reports the kind after
// following. The table is in listing order.
TEST(FolderItem, KindTellsFilesFoldersLinksAndTheRest) {
    TempDir dir;
    dir.write("file", "x");
    dir.mkdir("folder");
    const QByteArray root = QFile::encodeName(dir.path()) + '/';
    ASSERT_EQ(::mkfifo(root + "pipe", 0644), 0);
    ASSERT_EQ(::symlink("file", root + "to-file"), 0);
    ASSERT_EQ(::symlink("folder", root + "to-folder"), 0);
    ASSERT_EQ(::symlink("nowhere", root + "dangling"), 0);
    // A link to itself cannot be resolved, so following it ends in ELOOP with Kind Missing.
    ASSERT_EQ(::symlink("loop", root + "loop"), 0);
    ASSERT_EQ(::symlink("pipe", root + "to-pipe"), 0);
    const struct {
        const char* name;
        EntryKind own, followed;
        int error;  // of the followed entry
    } cases[] = {
        {"dangling", EntryKind::Link, EntryKind::Missing, ENOENT},
        {"file", EntryKind::File, EntryKind::File, 0},
        {"folder", EntryKind::Folder, EntryKind::Folder, 0},
        {"loop", EntryKind::Link, EntryKind::Missing, ELOOP},
        {"pipe", EntryKind::Other, EntryKind::Other, 0},
        {"to-file", EntryKind::Link, EntryKind::File, 0},
        {"to-folder", EntryKind::Link, EntryKind::Folder, 0},
        {"to-pipe", EntryKind::Link, EntryKind::Other, 0},
    };
    const FolderItemPtr folder = dir.item();
    // Count must equal the eight cases so that index i lines up with cases[i - 1].
    ASSERT_EQ(folder->Count(), int(std::size(cases)));
    for (int i = 1; i <= folder->Count(); ++i) {
        const auto& c = cases[i - 1];
        ASSERT_EQ(folder->TrueItem(i)->Name(), c.name);
        EXPECT_EQ(folder->TrueItem(i)->Kind(), c.own) << c.name;
        const FolderItemPtr followed = folder->Item(i);
        EXPECT_EQ(followed->Kind(), c.followed) << c.name;
        EXPECT_EQ(followed->LastErrorCode(), c.error) << c.name;
    }
}
