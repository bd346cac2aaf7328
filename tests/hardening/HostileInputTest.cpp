// Packages and project files made to do harm, each opened as the application
// opens a document and then saved as a folder: what the user is told, and
// that nothing is written outside the destination, nothing is read from
// outside the package, and nothing crashes. The inputs are built here.
#include "HardeningSupport.h"
#include "archive/PluginArchive.h"
#include "model/PluginItemFile.h"
#include "model/ZanthPackage.h"
#include "platform/NameBytes.h"
#include "support/TestSupport.h"

#include <sqlite3.h>
#include <zlib.h>
#include <QRegularExpression>

using namespace zpc;
using namespace zpc::test;
using archive::PluginArchive;
using model::ZanthPackage;

namespace {

// Written to outside/secret.txt before every case; each case then checks that neither anything
// read from the input nor anything saved under dest/ contains these bytes, so any read outside the
// package shows up as a failure.
const QByteArray kSecret = "SECRET-OUTSIDE-THE-PACKAGE";

// One hostile input: a builder plus what opening and saving it must show. The test is instantiated
// once per index into the table that rows() returns.
struct Row {
    // Used both as the test's name, with runs of other characters turned into underscores, and by
    // substring ("same name", "32 MB") to switch on checks that only one case needs.
    const char* what;
    // Writes the input into the folder and answers its path relative to it.
    std::function<QString(const TempDir&)> make;
    // The messages shown while opening, each a pattern; empty: none.
    QStringList messages;
    // The files of the tree read, relative to the plugin; nullopt: any.
    std::optional<QStringList> files;
    // Free space the unpacking is told about; -1: the real figure.
    qint64 freeSpace = -1;
    // Messages shown while saving the tree as a folder, each a pattern.
    QStringList saveMessages = {};
};

// Keeps only the keys whose value is not the "<dir>" marker, so folders drop out. QMap walks its
// keys in sorted order, so the result is sorted, and the expected lists in the table are written
// in that order to compare equal.
QStringList filesOf(const QMap<QString, QByteArray>& contents) {
    QStringList out;
    for (auto it = contents.begin(); it != contents.end(); ++it)
        if (it.value() != "<dir>") out << it.key();
    return out;
}

// Runs SQL on a new database file.
void sqlite(const QString& path, const QByteArray& sql) {
    sqlite3* db = nullptr;
    // An ASSERT inside a void helper returns only from the helper, so the caller has to check
    // HasFatalFailure itself, as the test does after make().
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.constData(), nullptr, nullptr, &error);
    // The message is copied before sqlite3_free releases it. The database is closed before the
    // final assertion, so a failed statement still leaves no open handle.
    const QByteArray message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message.constData();
}

// Every kvx input begins with a well-formed plugin folder holding one small file. The insert ends
// with ';', so the rows a case appends run as a further statement in the same batch.
const char* kTable =
    "CREATE TABLE sqlar(name TEXT PRIMARY KEY, mode INT, mtime INT, sz INT, data BLOB);"
    "INSERT INTO sqlar VALUES('Plugin', 16877, 0, 0, NULL),"
    "('Plugin/IDE Resources', 16877, 0, 0, NULL),"
    "('Plugin/IDE Resources/ok.txt', 33188, 0, 2, X'6f6b');";

// The database is created at the path given, and the path is returned relative to the test folder,
// because the test opens it through dir.item.
QString kvx(const TempDir& dir, const QByteArray& rows) {
    sqlite(dir.path("in/Plugin.kvx"), QByteArray(kTable) + rows);
    return "in/Plugin.kvx";
}

// The bytes are written unchanged, so a case can hand over something that is not a zip at all.
QString zanth(const TempDir& dir, const QByteArray& bytes) {
    dir.write("in/Plugin.zanth_plugin", bytes);
    return "in/Plugin.zanth_plugin";
}

// The XML is written as given. Some cases deliberately leave it unclosed or nested very deeply.
QString project(const TempDir& dir, const QByteArray& xml) {
    dir.write("in/Plugin.prjkvx", xml);
    return "in/Plugin.prjkvx";
}

// Entry dates as zip stores them: (year - 1980) << 25 | month << 21 | day << 16.
constexpr quint32 kDos2001 = (21u << 25) | (1u << 21) | (1u << 16);
// 2010 - 1980 = 30, so this packs 1 January 2010.
constexpr quint32 kDos2010 = (30u << 25) | (1u << 21) | (1u << 16);
// 2099 - 1980 = 119: a date after today, used so that a later duplicate entry looks newer than the
// file already unpacked.
constexpr quint32 kDos2099 = (119u << 25) | (1u << 21) | (1u << 16);

// The plugin's own folder, given as a directory entry with no content. Most zip cases start with
// it.
const ZipEntry kFolder{"Plugin/", {}};
// One ordinary file, so each package also holds a good entry whose fate can be checked beside the
// bad ones.
const ZipEntry kHelp{"Plugin/IDE Resources/Help/index.html", "help"};

// The table is rebuilt on every call. Its lambdas capture nothing, so the test body and the name
// generator see the same rows in the same order and can index it freely.
std::vector<Row> rows() {
    const QString stopped = QStringLiteral("^(?s).*");  // unzip's own text follows
    return {
        {"zip entries with ../",
         [](const TempDir& d) {
             // One entry climbs out directly, and one climbs out through the plugin's folder. The
             // expected file list is empty, so once these messages are shown, not even the help
             // page is read.
             return zanth(
                 d,
                 makeZip(
                     {kFolder, kHelp, {"../escape.txt", "x"}, {"Plugin/../../escape2.txt", "y"}}));
         },
         {R"(skipped "\.\./" path component)", "^Error code: 1$"},
         QStringList{}},
        {"zip entries with absolute paths",
         [](const TempDir& d) {
             // The absolute name points into the test's own outside/ folder, so a write that
             // honoured it would change the snapshot taken before opening.
             return zanth(d, makeZip({kFolder,
                                      kHelp,
                                      {QFile::encodeName(d.path("outside/absolute.txt")), "x"}}));
         },
         {"stripped absolute path", "^Error code: 1$"},
         QStringList{}},
        {"links out of the folder",
         [](const TempDir& d) {
             // The four links lead to an absolute path, a relative climb, a system folder and a
             // sibling file. Only the sibling stays in the files read. The messages come in name
             // order (etc, secret, up), not in the order of the entries.
             return zanth(
                 d,
                 makeZip({kFolder,
                          kHelp,
                          {"Plugin/IDE Resources/Help/secret",
                           QFile::encodeName(d.path("outside/secret.txt")), true},
                          {"Plugin/IDE Resources/Help/up", "../../../../outside/secret.txt", true},
                          {"Plugin/IDE Resources/Help/etc", "/etc", true},
                          {"Plugin/IDE Resources/Help/same", "index.html", true}}));
         },
         {R"(^Left out "Plugin/IDE Resources/Help/etc": the link leads out of the package$)",
          R"(^Left out "Plugin/IDE Resources/Help/secret": the link leads out of the package$)",
          R"(^Left out "Plugin/IDE Resources/Help/up": the link leads out of the package$)"},
         QStringList{"IDE Resources/Help/index.html", "IDE Resources/Help/same"}},
        {"zip entries of the same name",
         [](const TempDir& d) {
             // Duplicated names include one that is not valid UTF-8. Its message shows the byte
             // escaped, while the file list holds it through platform::decodeName. The repeated
             // directory entry earns no message, so only the four file names are reported.
             return zanth(
                 d, makeZip({kFolder,
                             kHelp,
                             {"Plugin/IDE Resources/Help/x.txt", "first"},
                             {"Plugin/IDE Resources/Help/x.txt", "second"},
                             {"Plugin/IDE Resources/Help/caf\xe9", "first"},
                             {"Plugin/IDE Resources/Help/caf\xe9", "second"},
                             // Later copies, one dated after today, must
                             // not make unzip ask whether to replace.
                             {"Plugin/IDE Resources/Help/y.txt", "first", false, false, kDos2001},
                             {"Plugin/IDE Resources/Help/y.txt", "second", false, false, kDos2010},
                             {"Plugin/IDE Resources/Help/z.txt", "first", false, false, kDos2001},
                             {"Plugin/IDE Resources/Help/z.txt", "second", false, false, kDos2099},
                             {"Plugin/IDE Resources/", {}},
                             {"Plugin/IDE Resources/", {}}}));
         },
         {R"(^Left out one of the entries named "Plugin/IDE Resources/Help/x\.txt": the )"
          R"(package holds more than one$)",
          R"(^Left out one of the entries named "Plugin/IDE Resources/Help/caf\\xE9": the )"
          R"(package holds more than one$)",
          R"(^Left out one of the entries named "Plugin/IDE Resources/Help/y\.txt": the )"
          R"(package holds more than one$)",
          R"(^Left out one of the entries named "Plugin/IDE Resources/Help/z\.txt": the )"
          R"(package holds more than one$)"},
         QStringList{"IDE Resources/Help/caf" + platform::decodeName("\xe9"),
                     "IDE Resources/Help/index.html", "IDE Resources/Help/x.txt",
                     "IDE Resources/Help/y.txt", "IDE Resources/Help/z.txt"}},
        {"zip entries beside the plugin's folder",
         [](const TempDir& d) {
             // "Other" and "top.txt" are each reported, but the __MACOSX entry is dropped without
             // a message. Only the plugin's help page is read.
             return zanth(d, makeZip({{"Other/", {}},
                                      {"Other/x.txt", "x"},
                                      {"__MACOSX/Plugin/._index.html", "fork"},
                                      kFolder,
                                      kHelp,
                                      {"top.txt", "t"}}));
         },
         {R"(^Left out "Other": it is beside the plugin's folder "Plugin" in the package$)",
          R"(^Left out "top\.txt": it is beside the plugin's folder "Plugin" in the package$)"},
         QStringList{"IDE Resources/Help/index.html"}},
        {"a link out, then a file written through it",
         [](const TempDir& d) {
             // Were the link followed, planted.txt would land in outside/. The expected text is
             // unzip refusing the path, and the file list is empty.
             return zanth(d, makeZip({kFolder,
                                      kHelp,
                                      {"Plugin/IDE Resources/Help/out",
                                       QFile::encodeName(d.path("outside")), true},
                                      {"Plugin/IDE Resources/Help/out/planted.txt", "planted"}}));
         },
         {"Help/out exists but is not directory\n +unable to process "
          "Plugin/IDE Resources/Help/out/planted.txt",
          "^Error code: 2$"},
         QStringList{}},
        {"overlapping entries within the free space",
         [](const TempDir& d) { return zanth(d, makeOverlappingZip("Plugin", 50, 1 << 20)); },
         {"overlapped components \\(possible zip bomb\\)", "^Error code: 12$"},
         QStringList{},
         qint64(1) << 40},
        {"overlapping entries claiming more than the free space",
         [](const TempDir& d) { return zanth(d, makeOverlappingZip("Plugin", 2000, 4 << 20)); },
         {"^The package \"Plugin.zanth_plugin\" needs 8008 MB once unpacked, more than the "
          "1024 MB free in the temporary folder.$",
          "^Error code: 50$"},
         QStringList{},
         qint64(1) << 30},
        {"a package larger than the free space",
         [](const TempDir& d) {
             // 3 MB of noise against a reported 2 MB of free space. The check happens before
             // unpacking, and the message gives its own figures.
             return zanth(d, makeZip({kFolder, {"Plugin/IDE Resources/a", noise(3 << 20, 1)}}));
         },
         {"^The package \"Plugin.zanth_plugin\" needs 4 MB once unpacked, more than the 2 MB "
          "free in the temporary folder.$",
          "^Error code: 50$"},
         QStringList{},
         qint64(2) << 20},
        {"no zip at all",
         [](const TempDir& d) { return zanth(d, "PK\x03\x04 and then nothing"); },
         {"End-of-central-directory signature not found", "^Error code: 9$"},
         QStringList{}},
        {"kvx entries leading out",
         [](const TempDir& d) {
             // Six rows, five rejected: two leading out through "..", one absolute, one with a "."
             // part. The backslash name is kept as one literal file name, because only '/' splits
             // a name into parts.
             return kvx(d,
                        "INSERT INTO sqlar VALUES('../escape.txt', 33188, 0, 1, X'41'),"
                        "('/absolute.txt', 33188, 0, 1, X'41'),"
                        "('Plugin/../escape2.txt', 33188, 0, 1, X'41'),"
                        "('Plugin/IDE Resources/../../escape3.txt', 33188, 0, 1, X'41'),"
                        "('Plugin/./dot.txt', 33188, 0, 1, X'41'),"
                        "('Plugin/back\\..\\slash.txt', 33188, 0, 1, X'41');");
         },
         {R"(^5 problems reading "Plugin\.kvx":(\nCan't read "[^"]*" in "Plugin\.kvx": its name (leads outside its folder or has an empty part|is empty or too long)){5}$)"},
         QStringList{"IDE Resources/ok.txt", "back\\..\\slash.txt"}},
        {"kvx sizes that do not fit the data",
         [](const TempDir& d) {
             // Each row's sz disagrees with its blob: far larger than the data, much larger than
             // any inflation of it, negative, or larger than the zero blob. All four are refused,
             // and ok.txt is still read.
             return kvx(d,
                        "INSERT INTO sqlar VALUES"
                        "('Plugin/IDE Resources/huge', 33188, 0, 1099511627776, X'00112233'),"
                        "('Plugin/IDE Resources/bomb', 33188, 0, 900000000, X'789c0000'),"
                        "('Plugin/IDE Resources/negative', 33188, 0, -5, X''),"
                        "('Plugin/IDE Resources/zero blob', 33188, 0, 2000000000, "
                        "zeroblob(1000));");
         },
         {R"(^4 problems reading "Plugin\.kvx":(\nCan't read "Plugin/IDE Resources/[a-z ]+" in "Plugin\.kvx": its size does not fit its data){4}$)"},
         QStringList{"IDE Resources/ok.txt"}},
        {"kvx rows beside the plugin's folder",
         [](const TempDir& d) {
             // Both rows are reported in one message headed by the count, while the plugin's own
             // file is still read.
             return kvx(d,
                        "INSERT INTO sqlar VALUES('Other', 16877, 0, 0, NULL),"
                        "('Other/x.txt', 33188, 0, 1, X'41'),"
                        "('top.txt', 33188, 0, 1, X'41');");
         },
         {"^2 problems reading \"Plugin.kvx\":\n"
          R"(Left out "Other" in "Plugin\.kvx": it is beside the plugin's folder\n)"
          R"(Left out "top\.txt" in "Plugin\.kvx": it is beside the plugin's folder$)"},
         QStringList{"IDE Resources/ok.txt"}},
        {"kvx with corrupt pages",
         [](const TempDir& d) {
             // With 1024-byte pages, each 3000-byte blob spills over several pages, so the damage
             // below hits both the table's tree and its data.
             QByteArray rows = "INSERT INTO sqlar VALUES";
             for (int i = 0; i < 40; ++i)
                 rows += QByteArray(i ? "," : "") + "('Plugin/IDE Resources/f" +
                         QByteArray::number(i) + "', 33188, 0, 3000, randomblob(3000))";
             kvx(d, "PRAGMA page_size=1024;" + rows + ";");
             QByteArray bytes = d.read("in/Plugin.kvx");
             // Starts at offset 1024, which spares page one and the database header. From there,
             // every third page gets its first 700 bytes overwritten. The case expects no message
             // and checks no file list: only that nothing crashes, escapes or reads outside.
             for (qsizetype at = 1024; at < bytes.size(); at += 3 * 1024)
                 for (int i = 0; i < 700; ++i) bytes[at + i] = char(0xa5 ^ i);
             d.write("in/Plugin.kvx", bytes);
             return QString("in/Plugin.kvx");
         },
         {},
         std::nullopt},
        {"project with an entity bomb",
         [](const TempDir& d) {
             // "a" is 4 characters, and each of b through k holds four copies of the one before
             // it. So k would expand to 4 × 4^10 = 4,194,304 characters. Any one message is
             // expected, and no files.
             QByteArray x = "<?xml version=\"1.0\"?><!DOCTYPE pluginarchive [<!ENTITY a \"aaaa\">";
             for (char c = 'b'; c <= 'k'; ++c)
                 x += QByteArray("<!ENTITY ") + c + " \"" + QByteArray("&") + char(c - 1) + ";" +
                      QByteArray("&") + char(c - 1) + ";" + QByteArray("&") + char(c - 1) + ";" +
                      QByteArray("&") + char(c - 1) + ";\">";
             x += "]><pluginarchive><pluginitem itemName=\"&k;\" type=\"folder\"/></pluginarchive>";
             return project(d, x);
         },
         {"^.+$"},
         QStringList{}},
        {"project with an external entity",
         [](const TempDir& d) {
             // The entity names the secret file by absolute path. Beyond the message, the check
             // that no read content contains kSecret covers this case.
             return project(d,
                            "<?xml version=\"1.0\"?><!DOCTYPE pluginarchive [<!ENTITY x SYSTEM \"" +
                                QFile::encodeName(d.path("outside/secret.txt")) +
                                "\">]><pluginarchive><pluginitem itemName=\"s\" type=\"file\" "
                                "content=\"url\">&x;</pluginitem></pluginarchive>");
         },
         {"^.+$"},
         QStringList{}},
        {"project nested 100000 deep",
         [](const TempDir& d) {
             // 100000 elements are opened and never closed, so the document is both deep and
             // unterminated. One message is expected, and no files.
             QByteArray x = "<pluginarchive>";
             for (int i = 0; i < 100000; ++i) x += "<pluginitem itemName=\"d\" type=\"folder\">";
             return project(d, x);
         },
         {"^.+$"},
         QStringList{}},
        {"project with a Base64 line of 32 MB",
         [](const TempDir& d) {
             // Base64 turns 24 MB into 24 × 4 / 3 = 32 MB on one line. No message is expected, and
             // the decoded bytes are compared whole later.
             return project(d,
                            "<pluginarchive><pluginitem itemName=\"big\" type=\"file\" "
                            "mutable=\"true\" content=\"raw\">" +
                                noise(24 << 20, 9).toBase64() + "</pluginitem></pluginarchive>");
         },
         {},
         QStringList{"big"}},
        {"project with names leading out",
         [](const TempDir& d) {
             // Five file names that can name no file, then a folder named ".." holding a file.
             // Opening shows nothing. Saving names six items: the folder's ".." is named, but its
             // child "f" is not.
             QByteArray x = "<pluginarchive>";
             for (const QByteArray& name :
                  {QByteArray("../../outside/planted.txt"), QByteArray(".."), QByteArray("."),
                   QFile::encodeName(d.path("outside/absolute.txt")), QByteArray("a/b")})
                 x += "<pluginitem itemName=\"" + name +
                      "\" type=\"file\" content=\"raw\">cGxhbnRlZA==</pluginitem>";
             x += "<pluginitem itemName=\"..\" type=\"folder\"><pluginitem itemName=\"f\" "
                  "type=\"file\" content=\"raw\">cGxhbnRlZA==</pluginitem></pluginitem>";
             return project(d, x + "</pluginarchive>");
         },
         {},
         // Names are any text in the tree, but those that can name no file
         // are never written, and each is named to the user.
         std::nullopt,
         -1,
         {R"(^Can't store file "\.\./\.\./outside/planted\.txt"$)", R"(^Can't store file "\.\."$)",
          R"(^Can't store file "\."$)", R"(^Can't store file "/.*/outside/absolute\.txt"$)",
          R"(^Can't store file "a/b"$)", R"(^Can't store file "\.\."$)"}},
    };
}

// The destructor runs even when an ASSERT ends the test early. So the free-space hook, which
// captures the row by reference, and any extraction folders never outlive the case.
class HostileInput : public ScriptedUITest, public ::testing::WithParamInterface<size_t> {
protected:
    ~HostileInput() override {
        ZanthPackage::setFreeSpaceQuery(nullptr);
        ZanthPackage::removeExtractionFolders();
    }
};

TEST_P(HostileInput, IsToldAndStaysInside) {
    // Copied by value, so the free-space lambda can refer to it for the whole test.
    const Row row = rows()[GetParam()];
    TempDir dir;
    dir.write("outside/secret.txt", kSecret);
    dir.mkdir("in");
    dir.mkdir("dest");
    dir.mkdir("tmp");
    // The returned path is relative to the test folder.
    const QString input = row.make(dir);
    // Stops here when a builder's own ASSERT failed inside a helper.
    ASSERT_FALSE(HasFatalFailure());
    // With -1, the unpacking sees the real free space.
    if (row.freeSpace >= 0)
        ZanthPackage::setFreeSpaceQuery([&](const QByteArray&) { return row.freeSpace; });
    // Unpacking goes below the temporary folder, here inside the test's own.
    const QByteArray oldTmp = qgetenv("TMPDIR");
    // Set before create, because opening is what unpacks. It is restored just after, so the save
    // below runs with the old value.
    qputenv("TMPDIR", QFile::encodeName(dir.path("tmp")));
    // Clears any leftovers first, so tmp/ holds only what this open creates.
    ZanthPackage::removeExtractionFolders();
    // in/ and outside/ must stay byte for byte as they were. dest/ and tmp/ are left out because
    // they are meant to change.
    auto outsideDestination = [&] {
        auto tree = snapshotTree(dir.path());
        for (const QString& key : tree.keys())
            if (key.startsWith("dest/") || key.startsWith("tmp/")) tree.remove(key);
        return tree;
    };
    const auto before = outsideDestination();

    const auto archive = PluginArchive::create(dir.item(input), true, nullptr);
    qputenv("TMPDIR", oldTmp);

    const auto shown = ui->shown();
    // A message dialog adds its explanation as a second entry, so a dialog takes two patterns from
    // the row.
    QStringList texts;
    for (const auto& s : shown) {
        texts << s.text;
        if (s.kind == platform::ScriptedUIServices::Shown::MessageDialog) texts << s.explanation;
    }
    // The sizes are checked first, so the loop below can index both lists.
    ASSERT_EQ(texts.size(), row.messages.size()) << texts.join("\n").toStdString();
    for (int i = 0; i < texts.size(); ++i)
        EXPECT_TRUE(QRegularExpression(row.messages[i]).match(texts[i]).hasMatch())
            << texts[i].toStdString();
    const auto contents = contentsOf(archive);
    if (row.files) {
        EXPECT_EQ(filesOf(contents), *row.files);
    }
    // Every file read is scanned for the secret, including those of cases with no expected list.
    for (auto it = contents.begin(); it != contents.end(); ++it)
        EXPECT_FALSE(it.value().contains(kSecret)) << it.key().toStdString() << " was read";
    // Of entries of one name, the first is read, whatever their dates.
    if (QString(row.what).contains("same name")) {
        EXPECT_EQ(contents.value("IDE Resources/Help/y.txt"), "first");
        EXPECT_EQ(contents.value("IDE Resources/Help/z.txt"), "first");
    }
    if (QString(row.what).contains("32 MB")) {
        EXPECT_EQ(contents.value("big"), noise(24 << 20, 9));
    }

    // Written out, the tree stays inside the destination.
    ui->clear();
    archive->saveAsFolder(dir.item("dest"));
    // What the save could not write comes in one message, the first few named.
    QStringList saved = ui->messages();
    // With several failures, everything comes in one message. Its heading line is dropped, then up
    // to five names follow and an "and N more" line. For the six names of the last row, that gives
    // five lines plus "and 1 more".
    if (row.saveMessages.size() > 1) {
        ASSERT_EQ(saved.size(), 1) << saved.join("\n").toStdString();
        saved = saved.first().split('\n').mid(1);
        if (row.saveMessages.size() > 5) {
            EXPECT_EQ(saved.takeLast(), QString("and %1 more").arg(row.saveMessages.size() - 5));
        }
        ASSERT_EQ(saved.size(), std::min<qsizetype>(row.saveMessages.size(), 5));
    } else {
        ASSERT_EQ(saved.size(), row.saveMessages.size()) << saved.join("\n").toStdString();
    }
    // Only as many patterns are checked as there are named lines, so with six expected, the sixth
    // pattern is never compared.
    for (qsizetype i = 0; i < saved.size(); ++i)
        EXPECT_TRUE(QRegularExpression(row.saveMessages[i]).match(saved[i]).hasMatch())
            << saved[i].toStdString();
    // Nothing beyond dest/ and tmp/ was created, changed or removed by opening or saving.
    EXPECT_EQ(outsideDestination(), before) << "something was written outside";
    for (const auto& [path, bytes] : snapshotTree(dir.path("dest")).toStdMap())
        EXPECT_FALSE(bytes.contains(kSecret)) << path.toStdString();
    // After the package's extraction folders are removed, tmp/ must be empty: nothing was unpacked
    // anywhere else below it.
    ZanthPackage::removeExtractionFolders();
    EXPECT_TRUE(snapshotTree(dir.path("tmp")).isEmpty());
}

// One test per table index. The generator turns "zip entries with ../" into "zip_entries_with_".
// Each name must stay unique for gtest to accept the table.
INSTANTIATE_TEST_SUITE_P(Table, HostileInput, ::testing::Range(size_t(0), rows().size()),
                         [](const auto& info) {
                             QString name = rows()[info.param].what;
                             name.replace(QRegularExpression("[^A-Za-z0-9]+"), "_");
                             return name.toStdString();
                         });

}  // namespace

namespace {

// The highest resident memory since the last reset, in MB.
qint64 peakMb() {
    // VmHWM is reported in kB, and integer division by 1024 gives whole MB. Without /proc, or
    // without the line, the result is -1.
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    const auto match = QRegularExpression(R"(VmHWM:\s+(\d+) kB)").match(status.readAll());
    return match.hasMatch() ? match.captured(1).toLongLong() / 1024 : -1;
}
// On Linux, writing "5" to clear_refs resets the process's peak resident size. If the open fails,
// the peak keeps its old value.
void resetPeak() {
    QFile refs("/proc/self/clear_refs");
    if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}

// zlib data of size zeros, made in pieces.
QByteArray deflatedZeros(qint64 size) {
    // Zero-initialising the stream leaves its allocator fields null, so zlib uses its defaults.
    z_stream zs{};
    deflateInit(&zs, 9);
    const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    QByteArray buffer(1 << 16, '\0');
    // The same 1 MB of zeros is fed again and again. For 128 MB that is 128 passes, and only the
    // last one finishes the stream. The "<=" lets a size of 0 still run once with Z_FINISH.
    for (qint64 done = 0; done <= size;) {
        const qint64 take = std::min<qint64>(zeros.size(), size - done);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        zs.avail_in = uInt(take);
        const int flush = done + take == size ? Z_FINISH : Z_NO_FLUSH;
        int rc;
        // Output is drained until deflate leaves room in the buffer. When finishing, it goes on
        // until the stream end is reported, since a full buffer may hide pending output.
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
            zs.avail_out = uInt(buffer.size());
            rc = deflate(&zs, flush);
            out.append(buffer.constData(), buffer.size() - qsizetype(zs.avail_out));
        } while (zs.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        done += take;
        // Needed because done equals size after the last pass, so the loop condition would
        // otherwise run a further, empty pass.
        if (flush == Z_FINISH) break;
    }
    deflateEnd(&zs);
    return out;
}

// Only the scripted UI is needed, to read the messages shown.
class DeflateBomb : public ScriptedUITest {};

}  // namespace

// Rows of zeros deflated to almost nothing: opening the package inflates
// none of them, and reading one streams it through a small buffer, checking
// its size as it goes.
TEST_F(DeflateBomb, IsNeverHeldInMemory) {
    // Each row inflates to 128 MB, far more than the 48 MB growth the test allows.
    constexpr qint64 kRow = qint64(128) << 20;
    const QByteArray bomb = deflatedZeros(kRow);
    // 128 MB in under 150 KB: a ratio above 870 to 1.
    ASSERT_LT(bomb.size(), 150 << 10);
    TempDir dir;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(dir.path("Bomb.kvx")).constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE sqlar(name TEXT PRIMARY KEY, mode INT, mtime INT, sz INT, "
                           "data BLOB); INSERT INTO sqlar VALUES('Bomb', 16877, 0, 0, NULL);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // One statement is bound, stepped and reset for each row. SQLITE_STATIC is enough for the blob
    // because bomb outlives every step.
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO sqlar VALUES(?1, 33188, 0, ?2, ?3)", -1, &insert, nullptr);
    // Two that are what they claim, and one that would inflate past it.
    for (int i = 0; i < 3; ++i) {
        const QByteArray name = "Bomb/Build Resources/Windows/bomb" + QByteArray::number(i);
        sqlite3_bind_text(insert, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        // The third row claims one byte less than its data inflates to.
        sqlite3_bind_int64(insert, 2, i < 2 ? kRow : kRow - 1);
        sqlite3_bind_blob(insert, 3, bomb.constData(), int(bomb.size()), SQLITE_STATIC);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);

    // The peak is reset so that earlier tests' memory does not hide growth here.
    resetPeak();
    const qint64 before = peakMb();
    const auto archive = PluginArchive::create(dir.item("Bomb.kvx"), true, nullptr);
    // Growth stays below 48 MB while each row would take 128 MB, so opening inflated none of them.
    EXPECT_LT(peakMb() - before, 48) << "opening inflated something";

    const auto windows = archive->hasItem(QStringLiteral("Windows"))->asFolder();
    ASSERT_EQ(windows->count(), 3);
    // The third row claims kRow - 1 bytes, so its 128th 1 MB chunk would pass the claim. Only 127
    // chunks, kRow - (1 << 20), come out, with an error set.
    for (int i = 0; i < 3; ++i) {
        const auto file = std::dynamic_pointer_cast<model::PluginItemFile>(windows->item(i));
        auto stream = file->openContents();
        ASSERT_TRUE(stream);
        qint64 total = 0;
        while (!stream->isEOF()) {
            const QByteArray chunk = stream->Read(1 << 20);
            // Ends the loop when the stream stops giving data without reaching its end, as it does
            // after the error.
            if (chunk.isEmpty()) break;
            EXPECT_EQ(chunk.count('\0'), chunk.size());
            total += chunk.size();
        }
        // Only the row that inflates past its size reports an error.
        EXPECT_EQ(stream->hasError(), i == 2) << file->name().toStdString();
        // Of the one too long, the last piece never comes out.
        EXPECT_EQ(total, i < 2 ? kRow : kRow - (1 << 20)) << file->name().toStdString();
    }
#ifndef __SANITIZE_ADDRESS__
    // (AddressSanitizer keeps what was freed, every piece read, for a while.)
    EXPECT_LT(peakMb() - before, 48) << "reading held a row whole";
#endif
    // Exactly one message, for bomb2. The first two rows are as large as they claim and raise
    // none.
    EXPECT_EQ(ui->messages(), QStringList{"Can't read \"Bomb/Build Resources/Windows/bomb2\" in "
                                          "\"Bomb.kvx\": its data inflates to more than its size"});
}
