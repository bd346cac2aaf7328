// zanthpc run as a user runs it: a subprocess on real files, without any
// display (the environment names none).
#include "support/ResourceForkWriter.h"
#include "support/TestSupport.h"

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <ctime>

namespace zpc::test {
namespace {

// status stays -1 when the program did not start, timed out or was ended by a signal. out and err
// hold the raw bytes of standard output and standard error.
struct Outcome {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// A user without privileges, for the tests of permissions: root reads and
// writes everything.
constexpr uid_t kNobody = 65534;

// Runs the built program the way a user would, with four optional settings: a working folder, a
// TMPDIR, running as kNobody, and an open-file limit. The program gets 10 seconds to start and 120
// to finish. After that it is killed and reaped, and the Outcome comes back with status -1 and no
// output.
Outcome zanthpc(const QStringList& args, const QString& workingDirectory = QString(),
                const QString& temporaryFolder = QString(), bool withoutPrivileges = false,
                rlim_t openFiles = 0) {
    QProcess p;
    // The modifier runs in the child after fork and before exec. Privileges are dropped only when
    // running as root. The supplementary groups and the group go first, because once the user id
    // is changed the right to change them is gone. Any failure exits with 126 instead of running
    // the program as root.
    p.setChildProcessModifier([withoutPrivileges, openFiles] {
        if (withoutPrivileges && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(126);
        // The soft and hard limits are both set to openFiles, so the child cannot raise its own
        // limit again. A value of 0 leaves the inherited limit untouched.
        const struct rlimit limit { openFiles, openFiles };
        if (openFiles > 0 && ::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
    });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With no platform or display variables, the program has to work headless. A dependency on a
    // display would make these runs fail.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QLatin1String(name));
    // The program unpacks packages into TMPDIR, so a test can point it at a folder it inspects
    // afterwards.
    if (!temporaryFolder.isEmpty()) env.insert(QStringLiteral("TMPDIR"), temporaryFolder);
    p.setProcessEnvironment(env);
    if (!workingDirectory.isEmpty()) p.setWorkingDirectory(workingDirectory);
    p.start(QStringLiteral(ZANTHPC_PATH), args);
    Outcome r;
    if (!p.waitForStarted(10000) || !p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    // A crash is reported as -1, so an exit code is never confused with a signal.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// Runs a command through /bin/sh in the given folder. It returns -1 if the command does not finish
// within 60 seconds.
int shell(const QString& command, const QString& workingDirectory) {
    QProcess p;
    p.setWorkingDirectory(workingDirectory);
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    if (!p.waitForFinished(60000)) return -1;
    return p.exitCode();
}

// Wraps text in single quotes so the shell takes it as one literal word. Each quote inside becomes
// '\'' (close, escaped quote, reopen). For example, it's becomes 'it'\''s'.
QString shellWord(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QByteArray allBytes() {
    QByteArray bytes;
    // 7 is odd, so i * 7 % 256 reaches each byte value exactly once every 256 steps. The 768 bytes
    // therefore hold every value three times, in a scattered order.
    for (int i = 0; i < 256 * 3; ++i) bytes.append(char(i * 7 % 256));
    return bytes;
}

// A plugin folder with every standard folder of the modern set, so that what
// any form reads back is exactly this tree.
const char* const kStandardFolders[] = {"Build Resources/Mac Carbon Mach-O Universal",
                                        "Build Resources/Mac Cocoa",
                                        "Build Resources/Windows",
                                        "Build Resources/Linux X86",
                                        "IDE Resources/Controls Palette",
                                        "IDE Resources/Help"};

// Quotes, globs, backticks, ; | & and $( ) all in one file name. If any step passed it through a
// shell unquoted, the command substitution would create a file named pwned, and the tests check
// that no such file exists.
const QString kShellName = QStringLiteral("it's $(touch pwned) & \"q\" ;|*?[x] `id`.txt");

// Builds the tree under root: every standard folder, then a spread of files. These are all 256
// byte values, a short binary, an HTML page, an empty file to check zero-length entries, the
// shell-character name one folder deeper, and an icon.
void writePlugin(const TempDir& dir, const QString& root) {
    for (const char* folder : kStandardFolders)
        dir.mkdir(root + QLatin1Char('/') + QLatin1String(folder));
    dir.write(root + QStringLiteral("/Build Resources/Linux X86/libsample.so"), allBytes());
    dir.write(root + QStringLiteral("/Build Resources/Windows/Sample Plugin.dll"),
              QByteArray("MZ\0\1\2", 5));
    dir.write(root + QStringLiteral("/IDE Resources/Help/index.html"), "<html>help</html>\n");
    dir.write(root + QStringLiteral("/IDE Resources/Help/empty.txt"), QByteArray());
    dir.write(root + QStringLiteral("/IDE Resources/Help/Pages/") + kShellName, "shell characters");
    dir.write(root + QStringLiteral("/IDE Resources/Controls Palette/icon.png"), "\x89PNG\r\n");
}

// What a form at the path holds, read by the standard tool for that form
// (a project file through zanthpc itself, back into a folder).
QMap<QString, QByteArray> contentsOf(const QString& form, const QString& path,
                                     const TempDir& scratch, const QString& plugin) {
    // The counter gives each call its own scratch folder (read-1, read-2, ...). Several reads into
    // the same scratch TempDir therefore never mix.
    static int n = 0;
    const QString where = scratch.path(QStringLiteral("read-%1").arg(++n));
    QDir().mkpath(where);
    // A folder needs no tool: its tree is read in place.
    if (form == QLatin1String("folder")) return snapshotTree(path);
    if (form == QLatin1String("kvx")) {
        // sqlite3 -Ax extracts an SQLite archive into the current folder, and the path is quoted
        // with shellWord.
        EXPECT_EQ(shell(QStringLiteral("sqlite3 %1 -Ax").arg(shellWord(path)), where), 0);
    } else if (form == QLatin1String("zanth")) {
        EXPECT_EQ(shell(QStringLiteral("unzip -q %1").arg(shellWord(path)), where), 0);
    } else {
        // A project file has no outside reader, so zanthpc converts it back into a folder. This
        // also checks the project form's own reader.
        const Outcome r = zanthpc({QStringLiteral("convert"), path, QStringLiteral("--to"),
                                   QStringLiteral("folder"), QStringLiteral("-o"), where});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
    }
    // The unpacked form must hold exactly one top-level entry, the plugin folder, with nothing
    // hidden beside it.
    EXPECT_EQ(QDir(where).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{plugin});
    return snapshotTree(where + QLatin1Char('/') + plugin);
}

// Maps a form to the name it is written under. For example, "zanth" with "Sample Plugin" gives
// "Sample Plugin.zanth_plugin". A folder, and any unlisted form, keeps the plain name.
QString outputName(const QString& form, const QString& plugin) {
    if (form == QLatin1String("kvx")) return plugin + QStringLiteral(".kvx");
    if (form == QLatin1String("zanth")) return plugin + QStringLiteral(".zanth_plugin");
    if (form == QLatin1String("project")) return plugin + QStringLiteral(".prjkvx");
    return plugin;
}

const QStringList kForms = {QStringLiteral("folder"), QStringLiteral("kvx"),
                            QStringLiteral("zanth"), QStringLiteral("project")};

// ---- Every form to every form ----

class FormToForm : public ::testing::TestWithParam<std::tuple<QString, QString>> {
protected:
    // Runs once for the whole suite. It writes the plugin, records its tree as the expected
    // result, and converts it into each form under sources/<form>. Each of the sixteen tests then
    // does just one conversion from a ready source. The state lives in static pointers so it
    // outlives the single tests, and it is freed in TearDownTestSuite.
    static void SetUpTestSuite() {
        dir = new TempDir();
        writePlugin(*dir, QStringLiteral("Sample Plugin"));
        expected =
            new QMap<QString, QByteArray>(snapshotTree(dir->path(QStringLiteral("Sample Plugin"))));
        dir->mkdir(QStringLiteral("sources"));
        for (const QString& form : kForms) {
            const QString target = dir->path(QStringLiteral("sources/") + form);
            QDir().mkpath(target);
            const Outcome r =
                zanthpc({QStringLiteral("convert"), dir->path(QStringLiteral("Sample Plugin")),
                         QStringLiteral("--to"), form, QStringLiteral("-o"), target});
            ASSERT_EQ(r.status, 0) << r.err.toStdString();
        }
    }
    static void TearDownTestSuite() {
        delete expected;
        delete dir;
    }
    static TempDir* dir;
    static QMap<QString, QByteArray>* expected;
};
TempDir* FormToForm::dir = nullptr;
QMap<QString, QByteArray>* FormToForm::expected = nullptr;

TEST_P(FormToForm, WritesTheSameTreeByteForByte) {
    const auto& [from, to] = GetParam();
    const QString plugin = QStringLiteral("Sample Plugin");
    // For example, from "kvx" the source is sources/kvx/Sample Plugin.kvx, and from "folder" it is
    // sources/folder/Sample Plugin.
    const QString source =
        dir->path(QStringLiteral("sources/%1/%2").arg(from, outputName(from, plugin)));
    TempDir out;
    const Outcome r = zanthpc({QStringLiteral("convert"), source, QStringLiteral("--to"), to,
                               QStringLiteral("-o"), out.path()});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // A successful convert is silent on standard error and prints only the written path with a
    // newline.
    EXPECT_EQ(r.err, QByteArray());
    const QString written = out.path(outputName(to, plugin));
    EXPECT_EQ(r.out, QFile::encodeName(written) + '\n');
    // Nothing but the output (no working folder or temporary file left over).
    EXPECT_EQ(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{outputName(to, plugin)});
    // Read back with the form's own tool, the output must equal the first plugin tree byte for
    // byte, whatever the source form was.
    EXPECT_EQ(contentsOf(to, written, out, plugin), *expected);
    EXPECT_FALSE(out.exists(QStringLiteral("pwned")));
}

// Combine yields all sixteen pairs, including each form to itself. Each pair is named like
// kvx_to_zanth.
INSTANTIATE_TEST_SUITE_P(AllForms, FormToForm,
                         ::testing::Combine(::testing::ValuesIn(kForms),
                                            ::testing::ValuesIn(kForms)),
                         [](const auto& info) {
                             return (std::get<0>(info.param) + QStringLiteral("_to_") +
                                     std::get<1>(info.param))
                                 .toStdString();
                         });

// A user's limit of open files (64 is common in service units and CI
// runners) holds a tree of many folders in every form, both ways.
TEST(Zanthpc, ManyFoldersUnderALowOpenFileLimit) {
    TempDir dir;
    writePlugin(dir, QStringLiteral("P"));
    // 120 extra folders, f0 to f119, each holding one file. That is far more entries than 64
    // descriptors could hold open at once.
    for (int i = 0; i < 120; ++i)
        dir.write(QStringLiteral("P/IDE Resources/Help/f%1/p.html").arg(i), QByteArray::number(i));
    const QMap<QString, QByteArray> expected = snapshotTree(dir.path(QStringLiteral("P")));
    constexpr rlim_t kOpenFiles = 64;
    // The listing alone must also finish within the limit.
    const Outcome listed =
        zanthpc({QStringLiteral("list"), dir.path(QStringLiteral("P"))}, {}, {}, false, kOpenFiles);
    EXPECT_EQ(listed.status, 0) << listed.err.toStdString();
    for (const QString& form : kForms) {
        const QString to = dir.path(QStringLiteral("to-") + form);
        // The output folder to-<form> does not exist yet, so making it is part of the run under
        // the limit.
        const Outcome r = zanthpc({QStringLiteral("convert"), dir.path(QStringLiteral("P")),
                                   QStringLiteral("--to"), form, QStringLiteral("-o"), to},
                                  {}, {}, false, kOpenFiles);
        ASSERT_EQ(r.status, 0) << form.toStdString() << ": " << r.err.toStdString();
        const QString back = dir.path(QStringLiteral("back-") + form);
        // The way back into a folder also runs under the limit, and it must give the tree recorded
        // before any conversion.
        const Outcome b =
            zanthpc({QStringLiteral("convert"),
                     to + QLatin1Char('/') + outputName(form, QStringLiteral("P")),
                     QStringLiteral("--to"), QStringLiteral("folder"), QStringLiteral("-o"), back},
                    {}, {}, false, kOpenFiles);
        ASSERT_EQ(b.status, 0) << form.toStdString() << ": " << b.err.toStdString();
        EXPECT_EQ(snapshotTree(back + QStringLiteral("/P")), expected) << form.toStdString();
    }
}

// A project written from a zipped package cannot point into the package's
// unpacked copy, which is gone once zanthpc ends: it carries the bytes.
TEST(Zanthpc, ProjectFromZippedPackageOutlivesTheUnpackedCopy) {
    TempDir dir;
    writePlugin(dir, QStringLiteral("P"));
    // The package is made first, so the project below is written from a zipped source whose
    // unpacked copy is temporary.
    ASSERT_EQ(
        zanthpc({QStringLiteral("convert"), dir.path(QStringLiteral("P")), QStringLiteral("--to"),
                 QStringLiteral("zanth"), QStringLiteral("-o"), dir.path()})
            .status,
        0);
    dir.mkdir(QStringLiteral("out"));
    ASSERT_EQ(zanthpc({QStringLiteral("convert"), dir.path(QStringLiteral("P.zanth_plugin")),
                       QStringLiteral("--to"), QStringLiteral("project"), QStringLiteral("-o"),
                       dir.path(QStringLiteral("out"))})
                  .status,
              0);
    const QByteArray project = dir.read(QStringLiteral("out/P.prjkvx"));
    // The raw project text must not contain content="url". Only the first 2000 bytes are shown on
    // failure, to keep the report short.
    EXPECT_FALSE(project.contains("content=\"url\"")) << project.left(2000).toStdString();
    // Read back after both runs have ended, the project still yields the original tree, so its
    // file bytes are inside it.
    EXPECT_EQ(contentsOf(QStringLiteral("project"), dir.path(QStringLiteral("out/P.prjkvx")), dir,
                         QStringLiteral("P")),
              snapshotTree(dir.path(QStringLiteral("P"))));
}

// A zipped package converted to a folder gives new files, as any folder save
// does: the entries' times and modes stay in the package, whatever way the
// files reach the folder.
TEST(Zanthpc, AZippedPackageBecomesAFolderOfNewFiles) {
    TempDir dir;
    writePlugin(dir, QStringLiteral("P"));
    // Sets unusual modes (0755, 0700) and an old date in the source tree, then zips it. -X leaves
    // out extra file attributes, and the archive is renamed to the package extension.
    ASSERT_EQ(shell(QStringLiteral("chmod 0755 'P/Build Resources/Linux X86' && chmod 0700 "
                                   "'P/IDE Resources/Help' && touch -d 2001-01-01 "
                                   "'P/IDE Resources/Help/index.html' && zip -q -r -X P.zip P && "
                                   "mv P.zip P.zanth_plugin"),
                    dir.path()),
              0);
    // The time is taken before the conversion. Every written entry must be at least this new, so
    // the 2001 date stored in the package must not come back.
    const time_t start = ::time(nullptr);
    const Outcome r = zanthpc({QStringLiteral("convert"), dir.path(QStringLiteral("P.zanth_plugin")),
                               QStringLiteral("--to"), QStringLiteral("folder"),
                               QStringLiteral("-o"), dir.path(QStringLiteral("out"))});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(snapshotTree(dir.path(QStringLiteral("out/P"))),
              snapshotTree(dir.path(QStringLiteral("P"))));
    // umask can only be read by setting it, so the old mask is put straight back. With a mask of
    // 022, folders must be 0755 and files 0644, which means the 0700 stored for Help is not kept.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    QDirIterator it(dir.path(QStringLiteral("out/P")),
                    QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    int entries = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        SCOPED_TRACE(path.toStdString());
        struct stat st {};
        // lstat looks at the entry itself, so a link would show up as a link instead of as its
        // target.
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, (S_ISDIR(st.st_mode) ? 0777 : 0666) & ~mask);
        EXPECT_GE(st.st_mtime, start);
        if (!S_ISDIR(st.st_mode)) {
            // A single link means each file is its own file, not a hard link to the unpacked copy.
            EXPECT_EQ(st.st_nlink, 1u);
        }
        ++entries;
    }
    // writePlugin's tree alone holds fifteen entries. The count shows that the walk covered the
    // tree and did not pass over an empty folder.
    EXPECT_GT(entries, 10);
}

// A second entry of one name is named, also when it is dated after today
// (a conversion into a folder unpacks without the entries' times).
TEST(Zanthpc, AZippedPackageListingANameTwiceIsToldSo) {
    TempDir dir;
    writePlugin(dir, QStringLiteral("P"));
    dir.write(QStringLiteral("P/IDE Resources/x.txt"), "first");
    dir.write(QStringLiteral("P/IDE Resources/y.txt"), "second");
    // y.txt is dated 2099 and x.txt 2001. zipnote's "@ name" / "@=newname" lines then rename the
    // entry y.txt to x.txt, so the archive lists x.txt twice, and the second entry is the one
    // dated in the future.
    ASSERT_EQ(shell(QStringLiteral("touch -d 2001-01-01 'P/IDE Resources/x.txt' && touch -d "
                                   "2099-01-01 'P/IDE Resources/y.txt' && zip -q -r -X P.zip P && "
                                   "printf '@ P/IDE Resources/y.txt\n@=P/IDE Resources/x.txt\n' "
                                   "| zipnote -w P.zip && mv P.zip P.zanth_plugin"),
                    dir.path()),
              0);
    // Both a folder target and a kvx target must report the duplicate.
    for (const QString& to : {QStringLiteral("folder"), QStringLiteral("kvx")}) {
        SCOPED_TRACE(to.toStdString());
        const Outcome r =
            zanthpc({QStringLiteral("convert"), dir.path(QStringLiteral("P.zanth_plugin")),
                     QStringLiteral("--to"), to, QStringLiteral("-o"), dir.path(to)});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.contains(
            "Left out one of the entries named \"P/IDE Resources/x.txt\": the package holds "
            "more than one"))
            << r.err.toStdString();
        // The error must not contain the word "replace" at all.
        EXPECT_FALSE(r.err.contains("replace")) << r.err.toStdString();
    }
}

// Packages are unpacked into the temporary folder; nothing of them stays
// there once zanthpc ends, and folders left by a killed run go at the next.
TEST(Zanthpc, RemovesWhatItUnpacked) {
    TempDir dir;
    writePlugin(dir, QStringLiteral("P"));
    ASSERT_EQ(
        zanthpc({QStringLiteral("convert"), dir.path(QStringLiteral("P")), QStringLiteral("--to"),
                 QStringLiteral("zanth"), QStringLiteral("-o"), dir.path()})
            .status,
        0);
    // A leftover folder from an earlier run, with a folder inside it, sits in the temporary folder
    // before the run.
    dir.mkdir(QStringLiteral("tmp/ZanthPluginConverter-999999999-abc/left"));
    // TMPDIR points at tmp, so everything the list run unpacks goes there.
    const Outcome r = zanthpc({QStringLiteral("list"), dir.path(QStringLiteral("P.zanth_plugin"))},
                              QString(), dir.path(QStringLiteral("tmp")));
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith("P/\n"));
    // Afterwards tmp must be empty. This run's unpacked copy must be gone, and so must the
    // leftover.
    EXPECT_EQ(QDir(dir.path(QStringLiteral("tmp")))
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
}

// ---- list ----

TEST(Zanthpc, ListsTheTreeIndentedWithStoredFiles) {
    TempDir dir;
    dir.write(QStringLiteral("Tiny/Build Resources/Windows/a.dll"), "a");
    dir.write(QStringLiteral("Tiny/IDE Resources/Help/b c.html"), "b");
    dir.write(QStringLiteral("Tiny/Extra/d.txt"), "d");
    // Only three folders exist on disk, but the listing shows every standard folder in a fixed
    // order, with the user's Extra folder after them. Each level is indented by two spaces, and
    // each folder name ends with a slash.
    const QByteArray folderTree =
        "Tiny/\n"
        "  Build Resources/\n"
        "    Mac Carbon Mach-O Universal/\n"
        "    Mac Cocoa/\n"
        "    Windows/\n"
        "      a.dll\n"
        "    Linux X86/\n"
        "  IDE Resources/\n"
        "    Controls Palette/\n"
        "    Help/\n"
        "      b c.html\n"
        "  Extra/\n"
        "    d.txt\n";
    Outcome r = zanthpc({QStringLiteral("list"), dir.path(QStringLiteral("Tiny"))});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, QByteArray());
    EXPECT_EQ(r.out, folderTree);

    // A single-file package holds the bytes of its files itself.
    ASSERT_EQ(
        zanthpc({QStringLiteral("convert"), dir.path(QStringLiteral("Tiny")),
                 QStringLiteral("--to"), QStringLiteral("kvx"), QStringLiteral("-o"), dir.path()})
            .status,
        0);
    r = zanthpc({QStringLiteral("list"), dir.path(QStringLiteral("Tiny.kvx"))});
    EXPECT_EQ(r.status, 0);
    // The package listing is the same tree with " (Stored)" after each file. For example, "
    // a.dll\n" becomes "      a.dll (Stored)\n".
    QByteArray packageTree = folderTree;
    for (const char* file : {"a.dll", "b c.html", "d.txt"})
        packageTree.replace(QByteArray(file) + '\n', QByteArray(file) + " (Stored)\n");
    EXPECT_EQ(r.out, packageTree);

    r = zanthpc(
        {QStringLiteral("list"), dir.path(QStringLiteral("Tiny.kvx")), QStringLiteral("--json")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(r.out, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out.toStdString();
    // The same tree as the text listing, node for node.
    QByteArray fromJson;
    // Checks that each node carries exactly children, kind, mutable, name and stored. The root
    // also carries formatVersion, and files also carry size. The walk rebuilds the text listing
    // from the JSON. The keys are sorted before comparing, because QJsonObject::keys returns its
    // keys sorted.
    std::function<void(const QJsonObject&, int)> walk = [&](const QJsonObject& node, int depth) {
        const QString kind = node[QLatin1String("kind")].toString();
        QStringList keys = {QStringLiteral("children"), QStringLiteral("kind"),
                            QStringLiteral("mutable"), QStringLiteral("name"),
                            QStringLiteral("stored")};
        if (depth == 0) keys << QStringLiteral("formatVersion");
        if (kind == QLatin1String("file")) keys << QStringLiteral("size");
        keys.sort();
        EXPECT_EQ(node.keys(), keys);
        fromJson += QByteArray(depth * 2, ' ') + node[QLatin1String("name")].toString().toUtf8();
        if (kind != QLatin1String("file")) fromJson += '/';
        if (node[QLatin1String("stored")].toBool()) fromJson += " (Stored)";
        fromJson += '\n';
        // Only the root has the kind "archive", and the root is always an archive.
        EXPECT_EQ(kind == QLatin1String("archive"), depth == 0);
        for (const QJsonValue child : node[QLatin1String("children")].toArray())
            walk(child.toObject(), depth + 1);
    };
    walk(json.object(), 0);
    EXPECT_EQ(fromJson, packageTree);
    // The root and the standard folders keep their names; what the user added may be renamed.
    const QJsonObject root = json.object();
    EXPECT_FALSE(root[QLatin1String("mutable")].toBool());
    const QJsonArray top = root[QLatin1String("children")].toArray();
    // top[0] is Build Resources, a standard folder that cannot be renamed. top[2] is Extra, which
    // the user added.
    EXPECT_FALSE(top[0].toObject()[QLatin1String("mutable")].toBool());
    EXPECT_TRUE(top[2].toObject()[QLatin1String("mutable")].toBool());
}

TEST(Zanthpc, JsonEscapesNames) {
    TempDir dir;
    // A file name with double quotes, a backslash and a tab, which JSON has to escape.
    dir.write(QStringLiteral("Q/IDE Resources/Help/say \"hi\" \\ \t.txt"), "x");
    const Outcome r =
        zanthpc({QStringLiteral("list"), QStringLiteral("--json"), dir.path(QStringLiteral("Q"))});
    ASSERT_EQ(r.status, 0);
    const QJsonDocument json = QJsonDocument::fromJson(r.out);
    // children[1] is IDE Resources and its children[1] is Help, following the fixed order of the
    // listing. The file is Help's only entry.
    const QJsonObject help =
        json[QLatin1String("children")][1][QLatin1String("children")][1].toObject();
    EXPECT_EQ(help[QLatin1String("children")][0][QLatin1String("name")].toString(),
              QStringLiteral("say \"hi\" \\ \t.txt"));
}

// Scripts read the version of the shape once, at the top, and each file's
// size in bytes, wherever the form keeps the file.
TEST(Zanthpc, JsonCarriesItsFormatVersionAndEachFilesSize) {
    TempDir dir;
    dir.write(QStringLiteral("S/IDE Resources/Help/empty.html"), QByteArray());
    dir.write(QStringLiteral("S/IDE Resources/Help/page.html"), "<p>");
    // The sizes are 0, 3 and 70000 bytes, checked for a folder source and for a kvx source where
    // the bytes are inside the package.
    dir.write(QStringLiteral("S/Build Resources/Windows/big.dll"), QByteArray(70000, 'z'));
    ASSERT_EQ(
        zanthpc({QStringLiteral("convert"), dir.path(QStringLiteral("S")), QStringLiteral("--to"),
                 QStringLiteral("kvx"), QStringLiteral("-o"), dir.path()})
            .status,
        0);
    for (const QString& source : {QStringLiteral("S"), QStringLiteral("S.kvx")}) {
        SCOPED_TRACE(source.toStdString());
        const Outcome r =
            zanthpc({QStringLiteral("list"), dir.path(source), QStringLiteral("--json")});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        const QJsonObject root = QJsonDocument::fromJson(r.out).object();
        EXPECT_EQ(root[QLatin1String("formatVersion")].toInt(), 1);
        QMap<QString, qint64> sizes;
        std::function<void(const QJsonObject&)> walk = [&](const QJsonObject& node) {
            if (node[QLatin1String("kind")].toString() == QLatin1String("file"))
                sizes[node[QLatin1String("name")].toString()] =
                    qint64(node[QLatin1String("size")].toDouble(-1));
            else
                EXPECT_FALSE(node.contains(QLatin1String("size")));
            for (const QJsonValue child : node[QLatin1String("children")].toArray())
                walk(child.toObject());
        };
        walk(root);
        // The map is keyed by file name, which works because the three names differ.
        EXPECT_EQ(sizes, (QMap<QString, qint64>{{QStringLiteral("empty.html"), 0},
                                                {QStringLiteral("page.html"), 3},
                                                {QStringLiteral("big.dll"), 70000}}));
    }
}

// ---- Reading accounts for every entry ----

// Deeper than the system's path limit, the tree is still read whole.
TEST(Zanthpc, TreesBeyondThePathLimitAreListedWhole) {
    TempDir dir;
    writePlugin(dir, QStringLiteral("P"));
    constexpr int kLevels = 700;
    makeChain(dir.path(QStringLiteral("P/IDE Resources/Help")), "level-of-chain", kLevels,
              "deep.txt", "bottom");
    const Outcome r = zanthpc({QStringLiteral("list"), dir.path(QStringLiteral("P"))});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, QByteArray());
    const QList<QByteArray> lines = r.out.split('\n');
    // P is depth 0, IDE Resources 1, Help 2, the chain levels 3 to 702, and deep.txt 703. deep.txt
    // is therefore indented by (700 + 3) * 2 = 1406 spaces.
    const QByteArray deepest = QByteArray((kLevels + 3) * 2, ' ') + "deep.txt";
    EXPECT_TRUE(lines.contains(deepest));
    // Splitting on newlines gives exactly one empty part, the one after the final newline. So
    // there are no blank lines, and the output ends with a newline.
    EXPECT_EQ(lines.count(QByteArray()), 1) << "only after the last line";
}

// What a reader leaves out is one message, naming the first few and
// counting the rest, and the command fails; pack writes no package.
TEST(Zanthpc, WhatIsLeftOutIsOneMessageAndAFailure) {
    TempDir dir;
    writePlugin(dir, QStringLiteral("P"));
    const QByteArray help = QFile::encodeName(dir.path(QStringLiteral("P/IDE Resources/Help/")));
    // Eight links to a relative target that does not exist, gone1 to gone8.
    for (int i = 1; i <= 8; ++i)
        ASSERT_EQ(::symlink("nowhere", help + "gone" + QByteArray::number(i)), 0);
    QByteArray named;
    // The message names the first five, gone1 to gone5, and counts the other three. With eight
    // problems that reads "and 3 more".
    for (int i = 1; i <= 5; ++i)
        named += "Left out \"P/IDE Resources/Help/gone" + QByteArray::number(i) +
                 "\": the link leads nowhere\n";

    Outcome r = zanthpc({QStringLiteral("list"), dir.path(QStringLiteral("P"))});
    EXPECT_EQ(r.status, 1);
    // One header with the count and the source name, then the named problems. The listing is not
    // printed at all.
    EXPECT_EQ(r.err, "8 problems reading \"P\":\n" + named + "and 3 more\n");
    EXPECT_EQ(r.out, QByteArray());

    r = zanthpc({QStringLiteral("pack"), dir.path(QStringLiteral("P"))});
    EXPECT_EQ(r.status, 1);
    // pack reports the same problems, with "converting" in the header, then "Conversion failed",
    // and writes no P.kvx beside the folder.
    EXPECT_EQ(r.err, "8 problems converting \"P\":\n" + named + "and 3 more\nConversion failed\n");
    EXPECT_FALSE(QFileInfo::exists(dir.path(QStringLiteral("P.kvx"))));
}

// A name that is not UTF-8: its own bytes in the listing, escaped (and said
// so) in JSON, and the same bytes again after a trip through a project file.
TEST(Zanthpc, NamesThatAreNotUtf8KeepTheirBytes) {
    TempDir dir;
    writePlugin(dir, QStringLiteral("P"));
    const QByteArray help = QFile::encodeName(dir.path(QStringLiteral("P/IDE Resources/Help/")));
    // The files are created through fopen on raw bytes, because a QString path would be
    // re-encoded. Each file holds its own name, so after the round trip the content shows which
    // file is which.
    for (const char* name : {"Caf\x8e", "Caf\x8f"}) {
        FILE* f = std::fopen(help + name, "wb");
        ASSERT_TRUE(f);
        std::fputs(name, f);
        std::fclose(f);
    }
    Outcome r = zanthpc({QStringLiteral("list"), dir.path(QStringLiteral("P"))});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // In the text listing the raw bytes appear as they are, indented six spaces at depth 3 under
    // Help.
    EXPECT_TRUE(r.out.contains("\n      Caf\x8e\n      Caf\x8f\n")) << r.out.toStdString();

    r = zanthpc({QStringLiteral("list"), QStringLiteral("--json"), dir.path(QStringLiteral("P"))});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // IDE Resources, then Help, then Help's first entry, which the test expects to be the first of
    // the two odd names.
    const QJsonObject first =
        QJsonDocument::fromJson(r.out)[QLatin1String("children")][1][QLatin1String("children")][1]
                                      [QLatin1String("children")][0]
                                          .toObject();
    // In JSON, the byte that is not UTF-8 is written as a backslash, x and two uppercase hex
    // digits, and nameEscaped marks the name as escaped.
    EXPECT_EQ(first[QLatin1String("name")].toString(), QStringLiteral("Caf\\x8E"));
    EXPECT_TRUE(first[QLatin1String("nameEscaped")].toBool());

    dir.mkdir(QStringLiteral("project"));
    dir.mkdir(QStringLiteral("back"));
    r = zanthpc({QStringLiteral("convert"), dir.path(QStringLiteral("P")), QStringLiteral("--to"),
                 QStringLiteral("project"), QStringLiteral("-o"),
                 dir.path(QStringLiteral("project"))});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    r = zanthpc({QStringLiteral("convert"), dir.path(QStringLiteral("project/P.prjkvx")),
                 QStringLiteral("--to"), QStringLiteral("folder"), QStringLiteral("-o"),
                 dir.path(QStringLiteral("back"))});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QByteArray back =
        QFile::encodeName(dir.path(QStringLiteral("back/P/IDE Resources/Help/")));
    // After folder to project to folder, both files are found under their original raw bytes, each
    // still holding its own name.
    for (const char* name : {"Caf\x8e", "Caf\x8f"}) {
        FILE* f = std::fopen(back + name, "rb");
        ASSERT_TRUE(f) << name;
        char buffer[16] = {};
        const size_t n = std::fread(buffer, 1, sizeof buffer, f);
        std::fclose(f);
        EXPECT_EQ(QByteArray(buffer, int(n)), QByteArray(name));
    }
}

// ---- Exit statuses ----

struct StatusCase {
    // Shown as the name of the case in gtest output.
    const char* label;
    QStringList args;  // "@" stands for the folder of the test
    int status;
    QByteArray errStart;  // standard error starts with this
};

// Lets gtest print a case by its label instead of dumping the struct's bytes.
void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.label;
}

class ExitStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ExitStatus, AnswersTheStatus) {
    // The fixture holds a good plugin, a folder with nothing in it, a plain text file, and a
    // package that is not a zip archive. The cases in the table refer to these.
    TempDir dir;
    writePlugin(dir, QStringLiteral("Good"));
    dir.mkdir(QStringLiteral("Nothing/Below"));
    dir.write(QStringLiteral("notes.txt"), "no plugin");
    dir.write(QStringLiteral("broken.zanth_plugin"), "no zip archive");
    QStringList args;
    // Each argument is a copy, so replacing '@' leaves the table untouched. For example, "list
    // @/Good" becomes list <test folder>/Good.
    for (QString a : GetParam().args) args << a.replace(QLatin1Char('@'), dir.path());
    // The working folder is the test folder, so relative arguments such as "Good" resolve there.
    const Outcome r = zanthpc(args, dir.path());
    EXPECT_EQ(r.status, GetParam().status) << r.err.toStdString();
    EXPECT_TRUE(r.err.startsWith(GetParam().errStart)) << r.err.toStdString();
    // Status 2 means wrong usage. Status 1 means the work failed.
    if (GetParam().status == 2) {
        // One line and where to read more, not the whole usage.
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.endsWith("; see zanthpc --help\n")) << r.err.toStdString();
    }
    if (GetParam().status != 0) {
        // A failed run prints nothing on standard output, so scripts never read a partial result.
        EXPECT_EQ(r.out, QByteArray());
    }
}

QStringList words(const char* text) {
    // Empty parts are skipped, so doubled blanks add no empty arguments. Names with blanks cannot
    // be written in this table.
    return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Status 0 is success, 1 a failure of the work, and 2 wrong usage. An empty errStart accepts any
// standard error. pack prints "Successfully converted" on standard error even on success. The last
// case shows that the reserved name is matched regardless of case and reported in upper case.
INSTANTIATE_TEST_SUITE_P(
    Table, ExitStatus,
    ::testing::Values(
        StatusCase{"list", words("list @/Good"), 0, ""},
        StatusCase{"convert", words("convert Good --to kvx"), 0, ""},
        StatusCase{"new", words("new --to project -o @"), 0, ""},
        StatusCase{"pack", words("pack @/Good"), 0, "Successfully converted\n"},
        StatusCase{"help", words("--help"), 0, ""},
        StatusCase{"version", words("--version"), 0, ""},
        StatusCase{"missing_source", words("list @/Gone"), 1, "zanthpc: no such file or folder: "},
        StatusCase{"folder_without_plugin", words("convert @/Nothing --to kvx"), 1,
                   "zanthpc: no plugin found in "},
        StatusCase{"file_in_no_form", words("list @/notes.txt"), 1, "zanthpc: no plugin found in "},
        StatusCase{"broken_zip", words("list @/broken.zanth_plugin"), 1, ""},
        StatusCase{"missing_destination_is_made", words("convert @/Good --to kvx -o @/Gone/deep"),
                   0, ""},
        StatusCase{"destination_below_a_file", words("convert @/Good --to kvx -o @/notes.txt/x"), 1,
                   "zanthpc: cannot create the folder "},
        StatusCase{"file_as_destination", words("new --to folder -o @/notes.txt"), 1,
                   "zanthpc: not a writable folder: "},
        StatusCase{"pack_without_plugin", words("pack @/Nothing"), 1, "Conversion failed\n"},
        StatusCase{"pack_onto_a_folder", words("pack @/Good -o @/Nothing"), 1,
                   "zanthpc: a folder is in the way: "},
        StatusCase{"no_arguments", {}, 2, "zanthpc: no command given;"},
        StatusCase{"unknown_command", words("frob"), 2, "zanthpc: unknown command \"frob\";"},
        StatusCase{"no_source", words("list"), 2, "zanthpc: list needs a SOURCE;"},
        StatusCase{"two_sources", words("list @/Good @/Good"), 2, "zanthpc: unexpected argument"},
        StatusCase{"no_form", words("convert @/Good"), 2, "zanthpc: convert needs --to FORM;"},
        StatusCase{"bad_form", words("new --to zip"), 2, "zanthpc: unknown FORM \"zip\""},
        StatusCase{"option_of_another_command", words("list @/Good --to kvx"), 2,
                   "zanthpc: list does not take the option --to;"},
        StatusCase{"unknown_option", words("list @/Good --x"), 2,
                   "zanthpc: unknown option --x; see zanthpc --help\n"},
        StatusCase{"missing_value", words("convert @/Good --to"), 2,
                   "zanthpc: --to needs a value;"},
        StatusCase{"twice", words("new --to kvx --to zanth"), 2, "zanthpc: --to is given twice;"},
        StatusCase{"slash_in_name", words("new --to kvx --name a/b"), 2, "zanthpc: a plugin name"},
        // A zipped package's reader passes over that folder.
        StatusCase{"name_the_reader_skips", words("new --to zanth --name __macosx"), 2,
                   "zanthpc: a plugin cannot be named \"__MACOSX\";"}),
    [](const auto& info) { return std::string(info.param.label); });

// An output folder that does not exist is made, with any folder above it;
// when the work then fails, the folders made for it go again.
TEST(Zanthpc, MakesTheOutputFolderAndTakesItAwayWhenTheWorkFails) {
    TempDir dir;
    writePlugin(dir, QStringLiteral("Good"));
    dir.mkdir(QStringLiteral("Nothing/Below"));
    // Both out and out/a are made for the package.
    Outcome r = zanthpc({QStringLiteral("pack"), dir.path(QStringLiteral("Good")),
                         QStringLiteral("-o"), dir.path(QStringLiteral("out/a/Good.kvx"))});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo(dir.path(QStringLiteral("out/a/Good.kvx"))).isFile());

    // This fails and must take away out/b and out/b/c. out itself must stay, because it already
    // held a.
    r = zanthpc({QStringLiteral("convert"), dir.path(QStringLiteral("Nothing")),
                 QStringLiteral("--to"), QStringLiteral("zanth"), QStringLiteral("-o"),
                 dir.path(QStringLiteral("out/b/c"))});
    EXPECT_EQ(r.status, 1);
    // This fails too, so made, which did not exist before the run, must be gone entirely.
    r = zanthpc({QStringLiteral("pack"), dir.path(QStringLiteral("Nothing")), QStringLiteral("-o"),
                 dir.path(QStringLiteral("made/N.kvx"))});
    EXPECT_EQ(r.status, 1);
    // Only what the failed runs made is gone; the folders that were there stay.
    EXPECT_EQ(
        QDir(dir.path(QStringLiteral("out"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList{QStringLiteral("a")});
    EXPECT_FALSE(QFileInfo::exists(dir.path(QStringLiteral("made"))));
}

// A program the tool runs that is not installed is named in one line, with
// how to get it; no shell error, error code or "no plugin found" follows.
TEST(Zanthpc, MissingZipOrUnzipIsOneClearLine) {
    TempDir dir;
    writePlugin(dir, QStringLiteral("P"));
    // The package is made while zip is still available, so the unzip case has something to list.
    ASSERT_EQ(
        zanthpc({QStringLiteral("convert"), dir.path(QStringLiteral("P")), QStringLiteral("--to"),
                 QStringLiteral("zanth"), QStringLiteral("-o"), dir.path()})
            .status,
        0);
    // A search path that holds every program of the system's but one.
    auto withoutProgram = [&](const QString& program) {
        // Links every file of /usr/bin and /bin except the named one into a private folder that
        // serves as the whole PATH. /usr/bin comes first, so its copy wins when both hold a name.
        const QString bin = dir.path(QStringLiteral("bin-without-") + program);
        QDir().mkpath(bin);
        for (const QString& from : {QStringLiteral("/usr/bin"), QStringLiteral("/bin")})
            for (const QFileInfo& entry : QDir(from).entryInfoList(QDir::Files))
                if (entry.fileName() != program && !QFileInfo::exists(bin + '/' + entry.fileName()))
                    QFile::link(entry.absoluteFilePath(), bin + '/' + entry.fileName());
        return bin;
    };
    struct Case {
        QString program;
        QStringList args;
    };
    const Case cases[] = {
        {QStringLiteral("unzip"),
         {QStringLiteral("list"), dir.path(QStringLiteral("P.zanth_plugin"))}},
        {QStringLiteral("zip"),
         {QStringLiteral("convert"), dir.path(QStringLiteral("P")), QStringLiteral("--to"),
          QStringLiteral("zanth"), QStringLiteral("-o"), dir.path(QStringLiteral("out"))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), withoutProgram(c.program));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(ZANTHPC_PATH), c.args);
        ASSERT_TRUE(p.waitForFinished(60000));
        // The exact message is the program's name followed by the apt-get line, and nothing else
        // appears on either stream.
        EXPECT_EQ(p.exitCode(), 1);
        EXPECT_EQ(p.readAllStandardError(),
                  (c.program + QStringLiteral(" is not installed: apt-get install ") + c.program)
                          .toUtf8() +
                      '\n');
        EXPECT_EQ(p.readAllStandardOutput(), QByteArray());
    }
    // The failed zip run leaves no package in out.
    EXPECT_FALSE(QFileInfo::exists(dir.path(QStringLiteral("out/P.zanth_plugin"))));
}

TEST(Zanthpc, BrokenZippedPackageShowsUnzipsMessageAndCode) {
    TempDir dir;
    dir.write(QStringLiteral("broken.zanth_plugin"), "no zip archive");
    // A file that is not a zip archive, given the package extension.
    const Outcome r =
        zanthpc({QStringLiteral("list"), dir.path(QStringLiteral("broken.zanth_plugin"))});
    EXPECT_EQ(r.status, 1);
    // The error dialog: unzip's output, then its code.
    EXPECT_TRUE(r.err.contains("\nError code: 9\n")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("no plugin found")) << r.err.toStdString();
    EXPECT_EQ(r.out, QByteArray());
}

// ldd lists the shared libraries the program is linked against. Qt Core must be among them and Qt
// Widgets must not, so the tool runs without the GUI libraries.
TEST(Zanthpc, NeedsNoWidgets) {
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(ZANTHPC_PATH)});
    ASSERT_TRUE(ldd.waitForFinished(30000));
    const QByteArray libraries = ldd.readAllStandardOutput();
    EXPECT_TRUE(libraries.contains("libQt6Core")) << libraries.toStdString();
    EXPECT_FALSE(libraries.contains("libQt6Widgets")) << libraries.toStdString();
}

TEST(Zanthpc, HelpAndVersionOnStandardOutput) {
    Outcome r = zanthpc({QStringLiteral("--help")});
    // Help and version go to standard output, so they can be piped, and help starts with the usage
    // of list.
    EXPECT_TRUE(r.out.startsWith("Usage:\n  zanthpc list SOURCE [--json]\n"));
    EXPECT_EQ(r.err, QByteArray());
    r = zanthpc({QStringLiteral("--version")});
    EXPECT_TRUE(r.out.startsWith("zanthpc " ZPC_TEST_VERSION " (")) << r.out.toStdString();
}

// ---- Messages of the model, word for word ----

// Something in the way of the output: every form says so in the same words.
TEST(Zanthpc, PackageThatCannotBeStoredIsReported) {
    // Each form gets a fresh folder. The thing in the way is a file where the plugin folder would
    // go, or a folder where a package file would go, for example a folder named Good.kvx.
    for (const char* form : {"folder", "kvx", "zanth", "project"}) {
        SCOPED_TRACE(form);
        TempDir dir;
        writePlugin(dir, QStringLiteral("Good"));
        const QString name = QStringLiteral("Good") +
                             QString::fromLatin1(QByteArray(form) == "folder"  ? ""
                                                 : QByteArray(form) == "kvx"   ? ".kvx"
                                                 : QByteArray(form) == "zanth" ? ".zanth_plugin"
                                                                               : ".prjkvx");
        // A file in the folder's place, a folder in a file's.
        if (QByteArray(form) == "folder")
            dir.write("out/" + name, "a file");
        else
            dir.mkdir("out/" + name);
        const Outcome r = zanthpc({QStringLiteral("convert"), dir.path(QStringLiteral("Good")),
                                   QStringLiteral("--to"), QString::fromLatin1(form),
                                   QStringLiteral("-o"), dir.path(QStringLiteral("out"))});
        EXPECT_EQ(r.status, 1);
        // Every form gives the same single line, naming the output file without its folder.
        EXPECT_EQ(r.err, "Can't store file \"" + name.toUtf8() + "\"\n");
        EXPECT_EQ(r.out, QByteArray());
        // The thing in the way is left as it was and stays the only entry.
        EXPECT_EQ(entriesIn(dir.path("out")), QStringList{name});
    }
}

TEST(Zanthpc, OutputThatCannotBeWrittenFails) {
    TempDir dir;
    writePlugin(dir, QStringLiteral("Good"));
    for (const QStringList& args :
         {QStringList{"list", dir.path("Good")}, QStringList{"list", "--json", dir.path("Good")},
          QStringList{"--help"}}) {
        QProcess p;
        // Every write to /dev/full fails with ENOSPC. Listing, JSON and help must each notice this
        // and exit with 1, instead of ending as if the output had been written.
        p.setStandardOutputFile(QStringLiteral("/dev/full"));
        p.start(QStringLiteral(ZANTHPC_PATH), args);
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 1) << args.join(' ').toStdString();
        EXPECT_EQ(p.readAllStandardError(),
                  QByteArray("zanthpc: can't write to standard output: No space left on device\n"));
    }
}

// Ctrl+C (or a SIGTERM, SIGHUP) in the middle of a save: the old output
// stays, nothing half-written or temporary is left, and the status is 1.
TEST(Zanthpc, InterruptedSaveLeavesNothingBehind) {
    TempDir dir;
    writePlugin(dir, QStringLiteral("Big"));
    // 96 << 20 is 100663296 bytes of noise. It makes the save long enough that a signal can arrive
    // while it is under way.
    dir.write(QStringLiteral("Big/Build Resources/Linux X86/huge.so"), noise(96 << 20, 5));
    dir.mkdir(QStringLiteral("pkg"));
    // The source is a kvx package, so each case below also reads from a package while it saves.
    ASSERT_EQ(zanthpc({"convert", dir.path("Big"), "--to", "kvx", "-o", dir.path("pkg")}).status,
              0);
    const struct {
        const char* form;
        const char* output;
        int signal;
        bool twice;  // a second signal: the process ends at once
    } cases[] = {{"folder", "Big", SIGINT, false},
                 {"kvx", "Big.kvx", SIGTERM, false},
                 {"zanth", "Big.zanth_plugin", SIGINT, false},
                 {"project", "Big.prjkvx", SIGHUP, false},
                 {"kvx", "Big.kvx", SIGINT, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        // Each case has its own output folder, for example out-kvx or out-kvx-twice for the case
        // with two signals.
        const QString out = dir.path(QStringLiteral("out-") + c.form + (c.twice ? "-twice" : ""));
        QDir().mkpath(out);
        // The old output, except for the folder, which is new (it must then not appear at all).
        if (QByteArray(c.form) != "folder")
            dir.write(out.mid(dir.path().size() + 1) + '/' + c.output, "old");
        QProcess p;
        p.start(QStringLiteral(ZANTHPC_PATH),
                {"convert", dir.path("pkg/Big.kvx"), "--to", c.form, "-o", out});
        ASSERT_TRUE(p.waitForStarted());
        // Stopped once the save has made its first hidden entry, so the
        // signal surely arrives in the middle.
        bool caught = false;
        // Polls every 0.5 ms, up to 20000 times, for a hidden entry in the output folder. SIGSTOP
        // then freezes the process at once, so the save cannot finish between being found and
        // being signalled.
        for (int i = 0; i < 20000 && !caught && p.state() == QProcess::Running; ++i) {
            for (const QString& name : entriesIn(out)) caught = caught || name.startsWith('.');
            if (caught)
                ::kill(pid_t(p.processId()), SIGSTOP);
            else
                QThread::usleep(500);
        }
        ASSERT_TRUE(caught) << "the save ended before it could be interrupted";
        ::kill(pid_t(p.processId()), c.signal);
        // Both pending at once: the second finds the first not yet served.
        if (c.twice) ::kill(pid_t(p.processId()), SIGTERM);
        ::kill(pid_t(p.processId()), SIGCONT);
        ASSERT_TRUE(p.waitForFinished(60000));
        // With two signals the process must die from the second one. With one it must clean up,
        // print one line and exit with 1.
        if (c.twice) {
            EXPECT_EQ(p.exitStatus(), QProcess::CrashExit) << "ended by the signal";
        } else {
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(p.exitCode(), 1);
            EXPECT_EQ(p.readAllStandardError(), QByteArray("zanthpc: interrupted\n"));
        }
        // An interrupted folder save leaves no folder at all. For the other forms, only the old
        // file remains, still holding "old".
        if (QByteArray(c.form) == "folder") {
            EXPECT_EQ(entriesIn(out), QStringList());
        } else {
            EXPECT_EQ(entriesIn(out), QStringList{c.output});
            EXPECT_EQ(dir.read(out.mid(dir.path().size() + 1) + '/' + c.output), "old");
        }
    }
}

// Ctrl+C at a terminal signals the whole process group while zip runs: the
// save ends as interrupted, zip with it, and nothing is left beside the old
// package.
TEST(Zanthpc, CtrlCWhileZipRunsLeavesTheOldPackage) {
    TempDir dir;
    writePlugin(dir, QStringLiteral("Big"));
    dir.write(QStringLiteral("Big/Build Resources/Linux X86/huge.so"), noise(96 << 20, 5));
    dir.write(QStringLiteral("out/Big.zanth_plugin"), "old");
    QProcess p;
    // setpgid(0, 0) in the child makes zanthpc the leader of its own group. Signalling the group
    // then reaches zanthpc and any zip it started, but not the test runner.
    p.setChildProcessModifier([] { ::setpgid(0, 0); });
    p.start(QStringLiteral(ZANTHPC_PATH),
            {"convert", dir.path("Big"), "--to", "zanth", "-o", dir.path("out")});
    ASSERT_TRUE(p.waitForStarted());
    const pid_t group = pid_t(p.processId());
    // zip is running once its output appears in the save's private folder.
    bool zipping = false;
    // Polls every 250 µs, up to 40000 times, through the output folder including hidden entries.
    // Any of three file names is taken as a sign that zip is writing.
    for (int i = 0; i < 40000 && !zipping && p.state() == QProcess::Running; ++i) {
        QDirIterator it(dir.path("out"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext() && !zipping) {
            const QString name = it.next().section('/', -1);
            zipping = name.startsWith("zi") || name == "Big.zanth_plugin.zip" ||
                      (name == "Big.zanth_plugin" && it.filePath().contains("/.zanth-save-"));
        }
        if (!zipping) QThread::usleep(250);
    }
    ASSERT_TRUE(zipping) << "the save ended before zip ran";
    ::kill(-group, SIGINT);
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_EQ(p.readAllStandardError(), QByteArray("zanthpc: interrupted\n"));
    // Only the old package remains, with its old content. No temporary folder or half-written zip
    // is left.
    EXPECT_EQ(entriesIn(dir.path("out")), QStringList{"Big.zanth_plugin"});
    EXPECT_EQ(dir.read("out/Big.zanth_plugin"), "old");
}

// Runs the permission tests as a user without privileges when the tests run
// as root; skips them where that user cannot reach the program or the folder.
bool preparedWithoutPrivileges(const TempDir& dir) {
    // A user who is not root cannot read locked files anyway, so the tests run as the current
    // user.
    if (::geteuid() != 0) return true;
    // 0705 on the test folder lets other users, nobody among them, enter and read it.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                          QFileDevice::ExeOther);
    // Lists the test folder itself as nobody. When the program cannot be run or the folder cannot
    // be read, the result is something other than "no plugin found", and the tests skip.
    const Outcome probe = zanthpc({QStringLiteral("list"), dir.path()}, {}, {}, true);
    // "no plugin found" shows the program ran and could read the folder.
    return probe.status == 1 && probe.err.contains("no plugin found");
}

// As root, the output folder is handed to nobody so that the unprivileged run can write to it.
// Otherwise it does nothing.
void giveToNobody(const QString& path) {
    if (::geteuid() != 0) return;
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kNobody, kNobody), 0);
}

TEST(Zanthpc, UnreadableFileIsReported) {
    TempDir dir;
    if (!preparedWithoutPrivileges(dir))
        GTEST_SKIP() << "no unprivileged user can run zanthpc here";
    writePlugin(dir, QStringLiteral("Good"));
    const QString locked =
        dir.path(QStringLiteral("Good/Build Resources/Windows/Sample Plugin.dll"));
    // Empty permissions: no one but root can read the file.
    QFile::setPermissions(locked, QFileDevice::Permissions());
    dir.mkdir(QStringLiteral("out"));
    giveToNobody(dir.path(QStringLiteral("out")));
    const Outcome r = zanthpc(
        {QStringLiteral("convert"), dir.path(QStringLiteral("Good")), QStringLiteral("--to"),
         QStringLiteral("folder"), QStringLiteral("-o"), dir.path(QStringLiteral("out"))},
        {}, {}, true);
    // Permissions are restored before any check, so the folder can still be removed even if an
    // expectation fails.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(r.status, 1);
    // Only the start is checked: the count of problems in the header, then the unreadable file
    // first.
    EXPECT_TRUE(
        r.err.startsWith("The plugin was not saved completely (2 problems):\n"
                         "Can't store file \"Sample Plugin.dll\"\n"))
        << r.err.toStdString();
    EXPECT_EQ(r.out, QByteArray());
}

TEST(Zanthpc, AFolderThatCannotBeReadIsNamed) {
    TempDir dir;
    if (!preparedWithoutPrivileges(dir))
        GTEST_SKIP() << "no unprivileged user can run zanthpc here";
    writePlugin(dir, QStringLiteral("P"));
    dir.write(QStringLiteral("P/IDE Resources/Help/locked/secret.html"), "s");
    const QString locked = dir.path(QStringLiteral("P/IDE Resources/Help/locked"));
    // Without read or search permission on the folder, its entries cannot be listed.
    QFile::setPermissions(locked, QFileDevice::Permissions());
    const Outcome r =
        zanthpc({QStringLiteral("list"), dir.path(QStringLiteral("P"))}, {}, {}, true);
    QFile::setPermissions(locked,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(r.status, 1);
    // The message names the folder relative to the plugin and ends with the system's reason, and
    // nothing else is printed.
    EXPECT_EQ(
        r.err,
        QByteArray("Can't read the folder \"P/IDE Resources/Help/locked\": Permission denied\n"));
}

TEST(Zanthpc, ReadOnlyDestinationIsRefused) {
    TempDir dir;
    if (!preparedWithoutPrivileges(dir))
        GTEST_SKIP() << "no unprivileged user can run zanthpc here";
    writePlugin(dir, QStringLiteral("Good"));
    dir.mkdir(QStringLiteral("ro"));
    // 0500: the owner can enter and read but not write.
    QFile::setPermissions(dir.path(QStringLiteral("ro")),
                          QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const Outcome r = zanthpc(
        {QStringLiteral("convert"), dir.path(QStringLiteral("Good")), QStringLiteral("--to"),
         QStringLiteral("zanth"), QStringLiteral("-o"), dir.path(QStringLiteral("ro"))},
        {}, {}, true);
    QFile::setPermissions(dir.path(QStringLiteral("ro")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(r.status, 1);
    // The destination is refused up front, with its full path.
    EXPECT_EQ(r.err, "zanthpc: not a writable folder: " +
                         QFile::encodeName(dir.path(QStringLiteral("ro"))) + '\n');
}

// ---- Names with blanks and shell characters ----

class ShellNames : public ::testing::TestWithParam<QString> {};

TEST_P(ShellNames, WriteAndReadBack) {
    const QString form = GetParam();
    TempDir dir;
    writePlugin(dir, QStringLiteral("Plain"));
    // A plugin name with $HOME, quotes, &, ;, backticks, globs and a trailing "-n" that looks like
    // an option. The output folder name holds a command substitution as well.
    const QString name = QStringLiteral("My $HOME 'x' & \"y\"; `id` *?[a] -n");
    const QString where = dir.path(QStringLiteral("out $(touch pwned) 'q';&"));
    QDir().mkpath(where);
    const Outcome r = zanthpc({QStringLiteral("convert"), dir.path(QStringLiteral("Plain")),
                               QStringLiteral("--to"), form, QStringLiteral("-o"), where,
                               QStringLiteral("--name"), name});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // The output name is derived from the given name, for example with ".kvx" added for kvx.
    const QString written = where + QLatin1Char('/') + outputName(form, name);
    EXPECT_EQ(r.out, QFile::encodeName(written) + '\n');
    EXPECT_TRUE(QFileInfo::exists(written));
    // Read back through zanthpc as well: it opens what it wrote.
    const Outcome list = zanthpc({QStringLiteral("list"), written});
    EXPECT_EQ(list.status, 0) << list.err.toStdString();
    // Listing what was written starts with the name as given and shows the shell-character file of
    // writePlugin.
    EXPECT_TRUE(list.out.startsWith(name.toUtf8() + "/\n")) << list.out.toStdString();
    EXPECT_TRUE(list.out.contains(kShellName.toUtf8())) << list.out.toStdString();
    EXPECT_EQ(contentsOf(form, written, dir, name),
              snapshotTree(dir.path(QStringLiteral("Plain"))));
    // Neither the test folder nor the output folder may contain pwned, so no shell ran any part of
    // either name.
    EXPECT_FALSE(QFileInfo::exists(dir.path(QStringLiteral("pwned"))));
    EXPECT_FALSE(QFileInfo::exists(where + QStringLiteral("/pwned")));
}

INSTANTIATE_TEST_SUITE_P(AllForms, ShellNames, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return info.param.toStdString(); });

TEST(Zanthpc, NameFollowsTheArchivesRules) {
    TempDir dir;
    writePlugin(dir, QStringLiteral("Plain"));
    const Outcome r =
        zanthpc({QStringLiteral("convert"), dir.path(QStringLiteral("Plain")),
                 QStringLiteral("--to"), QStringLiteral("kvx"), QStringLiteral("--name"),
                 QStringLiteral("Renamed.v2.kvx"), QStringLiteral("-o"), dir.path()});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // The test expects "Renamed.v2.kvx" to give Renamed.kvx: the text from the first dot on is
    // left out, and the form's own extension is added.
    EXPECT_EQ(r.out, QFile::encodeName(dir.path(QStringLiteral("Renamed.kvx"))) + '\n');
}

// ---- new ----

TEST(Zanthpc, NewWritesTheStandardFolders) {
    TempDir dir;
    // Without --name, the new plugin is called Untitled and written into the working folder.
    Outcome r = zanthpc({QStringLiteral("new"), QStringLiteral("--to"), QStringLiteral("folder")},
                        dir.path());
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QFile::encodeName(dir.path(QStringLiteral("Untitled"))) + '\n');
    // The modern set has four platform folders under Build Resources.
    EXPECT_EQ(QDir(dir.path(QStringLiteral("Untitled/Build Resources")))
                  .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                  .size(),
              4);

    r = zanthpc({QStringLiteral("new"), QStringLiteral("--classic"), QStringLiteral("--to"),
                 QStringLiteral("folder"), QStringLiteral("--name"), QStringLiteral("Old Style")},
                dir.path());
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // --classic adds older platform folders, seven in all. Both lists are sorted by name so that
    // their order matches.
    QStringList platforms = QDir(dir.path(QStringLiteral("Old Style/Build Resources")))
                                .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    QStringList classic = {
        QStringLiteral("Mac Classic"),       QStringLiteral("Mac Carbon"),
        QStringLiteral("Mac Carbon Mach-O"), QStringLiteral("Mac Carbon Mach-O Universal"),
        QStringLiteral("Mac Cocoa"),         QStringLiteral("Windows"),
        QStringLiteral("Linux X86")};
    classic.sort();
    EXPECT_EQ(platforms, classic);
    EXPECT_EQ(QDir(dir.path(QStringLiteral("Old Style/IDE Resources")))
                  .entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("Controls Palette"), QStringLiteral("Help")}));
}

// ---- pack ----

TEST(Zanthpc, PackWritesThePackageBesideTheFolder) {
    TempDir dir;
    // The plugin sits two levels below the folder given to pack.
    writePlugin(dir, QStringLiteral("Holder/deep/My Plugin"));
    const QString holder = dir.path(QStringLiteral("Holder"));
    // The plugin folder below is found as Open Folder Hierarchy... finds it.
    Outcome r = zanthpc({QStringLiteral("pack"), holder});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, QByteArray("Successfully converted\n"));
    // The package is named after the folder given and placed beside it (Holder.kvx), while the
    // plugin inside is still My Plugin.
    EXPECT_EQ(r.out, QFile::encodeName(holder + QStringLiteral(".kvx")) + '\n');
    EXPECT_EQ(contentsOf(QStringLiteral("kvx"), holder + QStringLiteral(".kvx"), dir,
                         QStringLiteral("My Plugin")),
              snapshotTree(dir.path(QStringLiteral("Holder/deep/My Plugin"))));

    // -o takes a full file name, here one with an apostrophe and a blank, and that name is used as
    // it is.
    const QString chosen = dir.path(QStringLiteral("elsewhere/It's packed.kvx"));
    dir.mkdir(QStringLiteral("elsewhere"));
    r = zanthpc({QStringLiteral("pack"), holder, QStringLiteral("-o"), chosen});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QFile::encodeName(chosen) + '\n');
    EXPECT_TRUE(QFileInfo(chosen).isFile());
}

TEST(Zanthpc, FailedPackLeavesNoPackage) {
    TempDir dir;
    dir.mkdir(QStringLiteral("Nothing/Below"));
    const Outcome r = zanthpc({QStringLiteral("pack"), dir.path(QStringLiteral("Nothing"))});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, QByteArray("Conversion failed\n"));
    // After the failure the test folder holds only Nothing, with no hidden or partial package
    // beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("Nothing")});
}

// ---- Old single-file plugins ----

TEST(Zanthpc, OldPluginFileListsConvertsAndPacks) {
    TempDir dir;
    // A resource fork with two entries. The first carries a name; the second has none.
    dir.write(QStringLiteral("My Tools.v2.rsrc"),
              ResourceForkWriter()
                  .add("PL86", 128, "windows library", QStringLiteral("Tools.dll"))
                  .add("PLPC", 129, "classic library")
                  .fork());
    const QString old = dir.path(QStringLiteral("My Tools.v2.rsrc"));

    Outcome r = zanthpc({QStringLiteral("list"), old});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // The plugin takes the file's name up to the first dot, "My Tools".
    EXPECT_TRUE(r.out.startsWith("My Tools/\n")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("    Windows/\n      Tools.dll (Stored)\n")) << r.out.toStdString();
    // An entry without a name is named after the file without its last extension, followed by its
    // number: "My Tools.v2" plus "129".
    EXPECT_TRUE(r.out.contains("    Mac Classic/\n      My Tools.v2129 (Stored)\n"))
        << r.out.toStdString();

    r = zanthpc({QStringLiteral("convert"), old, QStringLiteral("--to"), QStringLiteral("folder"),
                 QStringLiteral("-o"), dir.path()});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    QFile dll(dir.path(QStringLiteral("My Tools/Build Resources/Windows/Tools.dll")));
    ASSERT_TRUE(dll.open(QIODevice::ReadOnly));
    EXPECT_EQ(dll.readAll(), QByteArray("windows library"));

    r = zanthpc({QStringLiteral("pack"), old});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, QByteArray("Successfully converted\n"));
    // pack writes "My Tools.v2.rsrc.kvx" beside the old file, and its tree must match the folder
    // converted just before.
    EXPECT_EQ(contentsOf(QStringLiteral("kvx"), old + QStringLiteral(".kvx"), dir,
                         QStringLiteral("My Tools")),
              snapshotTree(dir.path(QStringLiteral("My Tools"))));
}

// ---- The README's examples, typed in order in a fresh folder ----

struct Example {
    QString command;
    // Empty when the comment above the command names no path.
    QString prints;  // the path its comment says it prints, if any
};

// The README's example commands: each indented "zanthpc" line that follows
// an indented "# " comment; "prints PATH" at the end of a comment is what the
// command below it prints.
std::vector<Example> readmeExamples() {
    // A line indented four spaces is example text. Any other line ends the current comment, so a
    // comment only serves commands in the same indented block.
    QFile readme(QStringLiteral(ZPC_SOURCE_DIR "/README.md"));
    // A missing README gives no examples, which then fails the size check of the test.
    if (!readme.open(QIODevice::ReadOnly)) return {};
    std::vector<Example> examples;
    QString comment;
    for (const QString& line : QString::fromUtf8(readme.readAll()).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("    "))) {
            comment.clear();
            continue;
        }
        const QString text = line.trimmed();
        if (text.startsWith(QLatin1String("# "))) {
            comment = text;
        } else if (text.startsWith(QLatin1String("zanthpc ")) && !comment.isEmpty()) {
            // The text after the last "prints " is the path. For example, "# Make a package;
            // prints Plugin.kvx" gives "Plugin.kvx", and a comment without it gives an empty path.
            const qsizetype at = comment.lastIndexOf(QLatin1String("prints "));
            examples.push_back({text, at < 0 ? QString() : comment.mid(at + 7)});
            // Each comment serves only the first command after it.
            comment.clear();
        }
    }
    return examples;
}

TEST(Zanthpc, ReadmeExamplesWorkTypedInOrderInAFreshFolder) {
    const std::vector<Example> examples = readmeExamples();
    // Fewer than four examples means the README's layout no longer matches this parser.
    ASSERT_GE(examples.size(), 4u);
    TempDir fresh;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QLatin1String(name));
    // The built program's folder goes first in PATH, so "zanthpc" in each example runs this build.
    env.insert(QStringLiteral("PATH"), QFileInfo(QStringLiteral(ZANTHPC_PATH)).path() +
                                           QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    // All examples run in order in the same folder, so later ones may use what earlier ones made.
    for (const Example& example : examples) {
        SCOPED_TRACE(example.command.toStdString());
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(fresh.path());
        p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), example.command});
        ASSERT_TRUE(p.waitForFinished(60000));
        const QByteArray out = p.readAllStandardOutput();
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        if (!example.prints.isEmpty()) {
            // The printed path is the README's path taken inside the fresh folder, and it must
            // exist.
            EXPECT_EQ(out, QFile::encodeName(fresh.path(example.prints)) + '\n');
            EXPECT_TRUE(QFileInfo::exists(fresh.path(example.prints)));
        }
    }
}

// ---- Standard error stays clean off a terminal ----

TEST(Zanthpc, NoProgressNoiseWhenStandardErrorIsNoTerminal) {
    TempDir dir;
    writePlugin(dir, QStringLiteral("Big"));
    // 1500 files of 2048 bytes each, so every run lasts long enough for a progress report to have
    // shown up.
    for (int i = 0; i < 1500; ++i)
        dir.write(QStringLiteral("Big/IDE Resources/Help/page%1.html").arg(i),
                  QByteArray(2048, 'x'));
    for (const QString& form : kForms) {
        const Outcome r = zanthpc({QStringLiteral("convert"), dir.path(QStringLiteral("Big")),
                                   QStringLiteral("--to"), form, QStringLiteral("-o"), dir.path()});
        EXPECT_EQ(r.status, 0) << form.toStdString();
        // Standard error is a pipe here, not a terminal, so every form must leave it empty.
        EXPECT_EQ(r.err, QByteArray()) << form.toStdString();
    }
}

}  // namespace
}  // namespace zpc::test
