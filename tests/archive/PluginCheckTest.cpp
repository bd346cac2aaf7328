/*
 * Tests for the plugin checker, which walks a plugin's item tree and reports findings, each with a
 * path, a code, a message and a severity. The checks covered are libraries judged against their
 * platform folder, names that some disks refuse, case clashes between siblings, help links,
 * palette icons, plugins read from disk in several saved forms, re-reading only what changed, and
 * cancellation. The helpers put, outline and check build trees in memory and reduce findings to
 * "path code" lines. Those lines keep the checker's own order, so each expected list also pins
 * down that order.
 */
#include "archive/PluginCheck.h"

#include "archive/PluginArchive.h"
#include "archive/PluginDocument.h"
#include "archive/ZanthRoutines.h"
#include "model/PluginItemFile.h"
#include "platform/Exceptions.h"
#include "platform/NameBytes.h"
#include "platform/Yield.h"
#include "support/LibraryFixtures.h"
#include "support/ResourceForkWriter.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <cstring>
#include <functional>

using namespace zpc::archive;
using namespace zpc::model;
using namespace zpc::platform;
using namespace zpc::test::libraries;
using zpc::test::ScriptedUITest;
using zpc::test::TempDir;

namespace {

// Adds a file holding the bytes at the path, making the folders on the way.
std::shared_ptr<PluginItemFile> put(PluginItemFolder& root, const QString& path,
                                    const QByteArray& bytes) {
    // Start at the root and take every path component but the last as a folder name; the last one
    // names the file.
    PluginItemFolder* folder = &root;
    const QStringList names = path.split(QLatin1Char('/'));
    for (int i = 0; i + 1 < names.size(); ++i) {
        PluginItemPtr next;
        // Reuse an existing child folder of that name. A file with the same name is passed over,
        // and a new folder is added beside it.
        for (const PluginItemPtr& child : folder->items())
            if (child->name() == names[i] && child->asFolder()) next = child;
        if (!next) {
            next = PluginItemFolder::create(names[i], true);
            folder->add(next);
        }
        folder = next->asFolder();
    }
    // Returning the file lets a test change its bytes later, as the incremental test does with
    // setRawData.
    auto file = PluginItemFile::create(names.last(), true);
    file->setRawData(bytes);
    folder->add(file);
    return file;
}

// "path code" per finding, in the check's order.
QStringList outline(const std::vector<Finding>& findings, bool withInfo = false) {
    QStringList lines;
    // Info findings are dropped unless asked for, so a test sees only errors and warnings by
    // default.
    for (const Finding& f : findings)
        if (withInfo || f.severity != Severity::Info) lines << f.path + QLatin1Char(' ') + f.code;
    return lines;
}

// The errors and warnings (new plugins have empty platform folders, which
// the check tells as information).
std::vector<Finding> check(PluginItemFolder& root) {
    // A fresh checker for each call, so no run here profits from what an earlier run remembered.
    PluginCheck c;
    auto findings = c.run(root);
    std::erase_if(findings, [](const Finding& f) { return f.severity == Severity::Info; });
    return findings;
}

// ---- Libraries against their platform folders ----

struct LibraryCase {
    // The platform folder's name, placed directly under "Build Resources".
    const char* folder;
    // Only names the case in test output, through PrintTo.
    const char* label;
    // Built lazily inside the test body, so a fixture failure shows up as a failure of this one
    // case.
    std::function<QByteArray()> bytes;
    const char* code;     // "" when it belongs there
    const char* message;  // expected message, or "" to skip
};

// Google Test calls this to describe a parameter, which gives readable case names like "Windows /
// x64 DLL".
void PrintTo(const LibraryCase& c, std::ostream* os) {
    *os << c.folder << " / " << c.label;
}

class LibraryPlacement : public ::testing::TestWithParam<LibraryCase> {};

TEST_P(LibraryPlacement, IsJudgedByItsPlatformFolder) {
    const LibraryCase& c = GetParam();
    auto plugin = PluginArchive::create(true);
    const QByteArray bytes = c.bytes();
    // Fixture builders can record failures of their own; judging bytes they failed to build would
    // only add noise.
    ASSERT_FALSE(HasFailure()) << "the fixture could not be built";
    // Nested one level deeper too: the platform is the folder under "Build Resources".
    put(*plugin, QStringLiteral("Build Resources/%1/lib").arg(QLatin1String(c.folder)), bytes);
    // The second copy sits one folder deeper, yet it is still judged by "Windows", "Linux X86" and
    // the like, not by "sub".
    put(*plugin, QStringLiteral("Build Resources/%1/sub/lib").arg(QLatin1String(c.folder)), bytes);
    // check drops the Info findings, so a platform folder holding these two files gives nothing
    // but library findings.
    const auto findings = check(*plugin);
    if (!*c.code) {
        EXPECT_EQ(outline(findings), QStringList());
        return;
    }
    // Both copies must be reported with the same code, the top one before the nested one.
    const QString base = QStringLiteral("Build Resources/%1/").arg(QLatin1String(c.folder));
    EXPECT_EQ(outline(findings), QStringList({base + "lib " + c.code, base + "sub/lib " + c.code}));
    // The message is compared only for the top-level copy, which comes first in the check's order.
    if (*c.message && !findings.empty()) {
        EXPECT_EQ(findings.front().message, QString(c.message));
    }
    // A library of the wrong kind is an error, while a file that is no library at all is only a
    // warning.
    EXPECT_EQ(findings.front().severity,
              QByteArray(c.code) == "wrong-library" ? Severity::Error : Severity::Warning);
}

// Plain text: in every platform folder the check reports it as not-a-library.
const QByteArray kText = "Read me first.\n";

// Each row gives a platform folder, a label, the bytes, and the expected code and message; an
// empty code means the library belongs there. A wrong-library message reads "<kind>, <cpus> in
// <folder>; <folder> holds <rule>".
INSTANTIATE_TEST_SUITE_P(
    Table, LibraryPlacement,
    ::testing::Values(
        LibraryCase{"Windows", "x64 DLL", [] { return peDll("x64"); }, "", ""},
        LibraryCase{"Windows", "x86 DLL", [] { return peDll("x86"); }, "", ""},
        LibraryCase{"Windows", "arm64 DLL", [] { return peDll("arm64"); }, "", ""},
        LibraryCase{"Windows", "program", peExecutable, "wrong-library",
                    "PE32+ executable, x86-64 in Windows; Windows holds PE DLLs"},
        LibraryCase{"Windows", "ELF", elfSharedObject, "wrong-library", ""},
        LibraryCase{"Windows", "text", [] { return kText; }, "not-a-library",
                    "not a library (ASCII text)"},
        LibraryCase{"Linux X86", "x86-64 .so", elfSharedObject, "", ""},
        LibraryCase{"Linux X86", "i386 .so", [] { return elfForMachine(3); }, "", ""},
        LibraryCase{"Linux X86", "aarch64 .so", [] { return elfForMachine(183); }, "wrong-library",
                    "ELF 64-bit shared object, arm64 in Linux X86; Linux X86 holds ELF shared "
                    "objects for x86 or x86-64"},
        LibraryCase{"Linux X86", "program", elfExecutable, "wrong-library", ""},
        LibraryCase{"Linux X86", "DLL", [] { return peDll("x64"); }, "wrong-library", ""},
        LibraryCase{"Mac Cocoa", "x86-64", [] { return machO(kX86_64); }, "", ""},
        LibraryCase{"Mac Cocoa", "arm64 bundle", [] { return machO(kArm64, 8); }, "", ""},
        LibraryCase{"Mac Cocoa", "universal",
                    [] {
                        // A universal Mach-O is accepted in Mac Cocoa only when it holds the CPUs
                        // that folder takes.
                        return universal({kX86_64, kArm64});
                    },
                    "", ""},
        LibraryCase{"Mac Cocoa", "DLL", [] { return peDll("x64"); }, "wrong-library",
                    "PE32+ DLL, x86-64 in Mac Cocoa; Mac Cocoa holds Mach-O for x86-64 or arm64, "
                    "thin or universal"},
        LibraryCase{"Mac Cocoa", "ppc", [] { return machO(kPpc); }, "wrong-library", ""},
        LibraryCase{"Mac Cocoa", "old universal",
                    [] {
                        // Both slices here are outside Mac Cocoa's CPUs, and the message joins
                        // them as "ppc + i386".
                        return universal({kPpc, kI386});
                    },
                    "wrong-library",
                    "universal Mach-O, ppc + i386 in Mac Cocoa; Mac Cocoa holds Mach-O for x86-64 "
                    "or arm64, thin or universal"},
        LibraryCase{"Mac Carbon Mach-O", "ppc", [] { return machO(kPpc); }, "", ""},
        LibraryCase{"Mac Carbon Mach-O", "i386", [] { return machO(kI386); }, "", ""},
        LibraryCase{"Mac Carbon Mach-O", "x86-64", [] { return machO(kX86_64); }, "wrong-library",
                    ""},
        LibraryCase{"Mac Carbon Mach-O Universal", "universal",
                    [] {
                        // The Universal Carbon folder takes this fat file, while the thin i386 row
                        // below is refused there.
                        return universal({kPpc, kI386});
                    },
                    "", ""},
        LibraryCase{"Mac Carbon Mach-O Universal", "thin", [] { return machO(kI386); },
                    "wrong-library", ""},
        LibraryCase{"Mac Carbon", "PEF", pef, "", ""},
        LibraryCase{"Mac Classic", "PEF", pef, "", ""},
        LibraryCase{"Mac Classic", "Mach-O", [] { return machO(kPpc); }, "wrong-library", ""},
        LibraryCase{"Mac Classic", "empty file", [] { return QByteArray(); }, "not-a-library",
                    ""}));

TEST(PluginCheck, AskedOnlyOfPlatformFoldersAndTellsOfEmptyOnesAsInformation) {
    // hasItem below finds "Linux X86" in this new archive, so the standard platform folders
    // already exist here.
    auto plugin = PluginArchive::create(false);
    // Directly under "Build Resources" there is no platform folder to judge the file by, so
    // nothing is reported.
    put(*plugin, "Build Resources/readme.txt", kText);      // no platform
    // A folder without a placement rule is not judged either, even when its file is plain text.
    put(*plugin, "Build Resources/Solaris/lib.so", kText);  // no rule
    // Under "IDE Resources" a DLL is no build resource, so no library rule applies.
    put(*plugin, "IDE Resources/Help/lib.dll", peDll());    // not a build resource
    put(*plugin, "Build Resources/Windows/Tool.dll", peDll());
    // A platform with folders but no file holds nothing either.
    plugin->hasItem(QStringLiteral("Linux X86"))
        ->asFolder()
        ->add(PluginItemFolder::create(QStringLiteral("empty"), true));
    PluginCheck c;
    const auto findings = c.run(*plugin);
    // Only platform folders without any file are reported, sorted by path; Windows is missing from
    // the list because it holds Tool.dll.
    EXPECT_EQ(outline(findings, true),
              QStringList({"Build Resources/Linux X86 empty-platform",
                           "Build Resources/Mac Carbon Mach-O Universal empty-platform",
                           "Build Resources/Mac Cocoa empty-platform"}));
    // Empty platforms are information only, which is why the check helper can safely drop them.
    for (const Finding& f : findings) EXPECT_EQ(f.severity, Severity::Info);
}

TEST(PluginCheck, UniversalSlicesAreNamedByLibmagic) {
    // The CPUs come back in slice order, named as the messages name them.
    const LibraryKind kind = identifyLibrary(universal({kX86_64, kArm64}));
    EXPECT_EQ(kind.format, LibraryKind::MachOUniversal);
    EXPECT_EQ(kind.cpus, QStringList({"x86-64", "arm64"}));
    // Only the header at hand (slices beyond the bytes read): still universal.
    const LibraryKind head = identifyLibrary(universal({kPpc, kI386}).left(64));
    EXPECT_EQ(head.format, LibraryKind::MachOUniversal);
    EXPECT_EQ(head.cpus, QStringList({"ppc", "i386"}));
}

// ---- Names every disk can hold ----

struct NameCase {
    // The name as it would be stored, and the codes expected for it, in the order nameProblems
    // returns them.
    QString name;
    QStringList codes;
};

TEST(PluginCheck, NamesThatWindowsOrMacDisksRefuse) {
    // Device names are reserved only as whole base names, so "CONSOLE.txt" and "COM0" pass. The
    // base name is what comes before the first dot, and trailing spaces are ignored
    // ("Lpt9.tar.gz", "AUX .html"). Letter case does not matter, and a superscript digit counts as
    // well. "PRN." breaks two rules and gets both codes, bad-ending first.
    const NameCase cases[] = {
        {"plain name.dll", {}},
        {QString::fromUtf8("caf\xc3\xa9.html"), {}},
        {"CONSOLE.txt", {}},
        {"COM0", {}},
        {"a<b", {"bad-character"}},
        {"a>b", {"bad-character"}},
        {"a:b", {"bad-character"}},
        {"a\"b", {"bad-character"}},
        {"a\\b", {"bad-character"}},
        {"a|b", {"bad-character"}},
        {"what?", {"bad-character"}},
        {"*.dll", {"bad-character"}},
        {"tab\there", {"bad-character"}},
        {"a:b?c:", {"bad-character"}},
        {"trailing.", {"bad-ending"}},
        {"trailing ", {"bad-ending"}},
        {"CON", {"reserved-name"}},
        {"con.txt", {"reserved-name"}},
        {"Lpt9.tar.gz", {"reserved-name"}},
        {"AUX .html", {"reserved-name"}},
        {"nul", {"reserved-name"}},
        {QString::fromUtf8("COM\xc2\xb9"), {"reserved-name"}},
        {"PRN.", {"bad-ending", "reserved-name"}},
        {decodeName("caf\xe9.html"), {"bad-encoding"}},
    };
    for (const NameCase& c : cases) {
        QStringList codes;
        // Only the codes are compared here; the message format is checked once, below.
        for (const NameProblem& p : nameProblems(c.name)) codes << p.code;
        EXPECT_EQ(codes, c.codes) << c.name.toStdString();
    }
    // One finding covers all bad characters, each named once in order of first appearance.
    // "a:b?c:" holds ':' twice but lists only ":" and "?".
    EXPECT_EQ(nameProblems("a:b?c:").front().message,
              QString("name holds \":\", \"?\", which Windows or Mac disks refuse"));
}

TEST(PluginCheck, SiblingsThatDifferOnlyInLetterCaseOrComposition) {
    auto plugin = PluginArchive::create(false);
    put(*plugin, "IDE Resources/Help/Read Me.html", "<p>");
    put(*plugin, "IDE Resources/Help/read me.HTML", "<p>");
    // A decomposed letter, meant to clash with the precomposed name on the next line once case is
    // folded too.
    put(*plugin, QString::fromUtf8("IDE Resources/Help/Cafe\xcc\x81.png"), png());  // e + accent
    put(*plugin, QString::fromUtf8("IDE Resources/Help/caf\xc3\xa9.PNG"), png());
    // The same name in two folders is no clash.
    put(*plugin, "IDE Resources/Controls Palette/read me.html", png());
    // Names of the standard folders are checked like any other.
    plugin->hasItem(QStringLiteral("Help"))
        ->asFolder()
        ->add(PluginItemFolder::create("Sub:", true));
    const auto findings = check(*plugin);
    // Every member of a clash is reported, not only the later one. The order is by path, with
    // capitals sorting before lower case.
    EXPECT_EQ(outline(findings),
              QStringList({QString::fromUtf8("IDE Resources/Help/Cafe\xcc\x81.png case-clash"),
                           "IDE Resources/Help/Read Me.html case-clash",
                           "IDE Resources/Help/Sub: bad-character",
                           QString::fromUtf8("IDE Resources/Help/caf\xc3\xa9.PNG case-clash"),
                           "IDE Resources/Help/read me.HTML case-clash"}));
    // findings[1] is "Read Me.html"; its message names the sibling it clashes with.
    EXPECT_EQ(findings[1].message, QString("differs only in letter case from \"read me.HTML\""));
}

TEST(PluginCheck, ATreeOfAnyDepthIsWalkedAndNamedWhole) {
    auto plugin = PluginArchive::create(false);
    PluginItemFolder* folder = plugin->hasItem(QStringLiteral("Help"))->asFolder();
    // Deeper trees are walked alike; the tree's own destruction still
    // recurses, which bounds what a test can build.
    const int depth = 3000;
    for (int i = 0; i < depth; ++i) {
        auto sub = PluginItemFolder::create(QStringLiteral("d"), true);
        folder->add(sub);
        folder = sub.get();
    }
    auto bad = PluginItemFile::create(QStringLiteral("a:b"), true);
    bad->setRawData("x");
    folder->add(bad);
    const auto findings = check(*plugin);
    ASSERT_EQ(findings.size(), 1u);
    // The path names every folder on the way down, 3000 "d/" segments in all.
    EXPECT_EQ(findings[0].path,
              "IDE Resources/Help/" + QStringLiteral("d/").repeated(depth) + "a:b");
}

// ---- Help that links up ----

TEST(PluginCheck, HelpLinksResolveRelativeToThePage) {
    auto plugin = PluginArchive::create(false);
    put(*plugin, "IDE Resources/Help/img/logo.png", png());
    put(*plugin, "IDE Resources/Help/topic dir/page.htm", "<p>x</p>");
    put(*plugin, QString::fromUtf8("IDE Resources/Help/caf\xc3\xa9.png"), png());
    put(*plugin, "Build Resources/Windows/Tool.dll", peDll());
    // An empty code means the link resolves or points outside the plugin; otherwise the code is
    // the one expected for it.
    const struct {
        const char* link;
        const char* code;  // "" resolves or is not local
    } links[] = {
        {"img/logo.png", ""},
        {"./img//logo.png", ""},
        {"img/logo.png#top", ""},
        {"img/logo.png?v=2", ""},
        {"#section", ""},
        {"", ""},
        {"topic%20dir/page.htm", ""},
        {"topic dir/page.htm", ""},
        {"../Help/img/logo.png", ""},
        {"../../Build Resources/Windows/Tool.dll", ""},
        {"img", ""},  // a folder is an item too
        {"caf%C3%A9.png", ""},
        {"http://example.org/missing.png", ""},
        {"https://example.org/", ""},
        {"mailto:help@example.org", ""},
        {"javascript:void(0)", ""},
        {"//cdn.example.org/lib.js", ""},
        {"img/missing.png", "broken-link"},
        {"IMG/Logo.png", "link-case"},
        {"/img/logo.png", "broken-link"},
        {"file:///home/me/help/img/logo.png", "broken-link"},
        {"C:\\help\\logo.png", "broken-link"},
        {"../../../../img/logo.png", "broken-link"},
        {"img/logo.png/more", "broken-link"},
    };
    QByteArray page = "<html><head><title>Help</title></head><body>\n";
    for (const auto& l : links)
        page += "<a href=\"" + QByteArray(l.link).replace('&', "&amp;") + "\">x</a>\n";
    put(*plugin, "IDE Resources/Help/index.html", page);
    const auto findings = check(*plugin);
    QStringList got, wanted;
    for (const Finding& f : findings) {
        // Every finding belongs to the one page that holds all the links.
        EXPECT_EQ(f.path, QString("IDE Resources/Help/index.html"));
        got << f.code + ' ' + f.message;
    }
    // Expected findings follow the table order, which is the order the links appear in the page.
    for (const auto& l : links)
        if (*l.code)
            wanted << QString(l.code) + ' ' +
                          (QByteArray(l.code) == "link-case"
                               ? QString("link \"%1\" leads to an item only where letter case is "
                                         "ignored")
                               : QString("link \"%1\" leads to nothing in the plugin"))
                              .arg(QLatin1String(l.link));
    EXPECT_EQ(got, wanted);
}

TEST(PluginCheck, EveryHrefAndSrcOfTolerantlyReadPagesIsFollowed) {
    auto plugin = PluginArchive::create(false);
    // Frames, scripts, style sheets, image maps; broken markup; a page in
    // Latin-1 naming an image with an accent; a page nested below Help.
    put(*plugin, "IDE Resources/Help/index.htm",
        "<frameset><frame src=gone1.html><frame src='toc.html'></frameset>"
        "<script src=\"gone2.js\"></script><link rel=stylesheet href=gone3.css>"
        "<map><area href=gone4.html></map><img src=\"gone5.png\"<p><b>unclosed"
        "<base href=\"elsewhere/\">");
    put(*plugin, "IDE Resources/Help/toc.html",
        "<meta charset=\"iso-8859-1\"><img src=\"caf\xe9.png\"><img src=\"na\xefve.png\">");
    put(*plugin, QString::fromUtf8("IDE Resources/Help/caf\xc3\xa9.png"), png());
    // "../../toc.html" from deep/er resolves to Help's toc.html, so this page adds nothing.
    put(*plugin, "IDE Resources/Help/deep/er/page.html", "<a href=\"../../toc.html\">up</a>");
    // Nested far deeper than a parser's tree would go: the last link counts too.
    put(*plugin, "IDE Resources/Help/deep.html",
        QByteArray("<div>").repeated(300000) + "<a href=\"gone6.html\">");
    // Pages elsewhere are not help pages.
    put(*plugin, "Build Resources/docs/page.html", "<a href=\"gone.html\">");
    put(*plugin, "IDE Resources/Help/notes.txt", "<a href=\"gone.html\">");
    const auto findings = check(*plugin);
    QStringList got;
    for (const Finding& f : findings) got << f.path + ": " + f.message;
    EXPECT_EQ(
        got, QStringList({
                 "IDE Resources/Help/index.htm: link \"gone1.html\" leads to nothing in the plugin",
                 "IDE Resources/Help/index.htm: link \"gone2.js\" leads to nothing in the plugin",
                 "IDE Resources/Help/index.htm: link \"gone3.css\" leads to nothing in the plugin",
                 "IDE Resources/Help/index.htm: link \"gone4.html\" leads to nothing in the plugin",
                 "IDE Resources/Help/index.htm: link \"gone5.png\" leads to nothing in the plugin",
                 QString::fromUtf8("IDE Resources/Help/toc.html: link \"na\xc3\xafve.png\" "
                                   "leads to nothing in the plugin"),
             }));
}

// ---- Palette icons ----

TEST(PluginCheck, PaletteIconsMustDecode) {
    auto plugin = PluginArchive::create(false);
    const QByteArray good = png(32, 32);
    put(*plugin, "IDE Resources/Controls Palette/good.png", good);
    // The icon is judged by its content, so a PNG named .gif passes.
    put(*plugin, "IDE Resources/Controls Palette/named wrongly.gif", good);  // content decides
    put(*plugin, "IDE Resources/Controls Palette/text.png", kText);
    // Half a PNG must fail to decode.
    put(*plugin, "IDE Resources/Controls Palette/cut.png", good.left(good.size() / 2));
    // Icons in subfolders of the palette are checked too, and an empty file fails.
    put(*plugin, "IDE Resources/Controls Palette/sub/empty.png", QByteArray());
    // Help files are not checked as icons.
    put(*plugin, "IDE Resources/Help/not an icon.png", kText);
    // Larger than what is read: judged by its header, not failed for being cut.
    QImage big(1400, 1400, QImage::Format_ARGB32);
    // Random pixels barely compress, so the saved PNG grows past the read limit; the assertion
    // below makes sure it does.
    const QByteArray noise = zpc::test::noise(qint64(big.sizeInBytes()), 7);
    std::memcpy(big.bits(), noise.constData(), size_t(noise.size()));
    QByteArray bigPng;
    {
        QBuffer buffer(&bigPng);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(big.save(&buffer, "PNG"));
    }
    ASSERT_GT(bigPng.size(), PluginCheck::kReadLimit);
    put(*plugin, "IDE Resources/Controls Palette/big.png", bigPng);
    // big.png is absent from the expected list: the checker reads it only up to kReadLimit and
    // still accepts it. The rest come in path order.
    EXPECT_EQ(outline(check(*plugin)),
              QStringList({"IDE Resources/Controls Palette/cut.png bad-icon",
                           "IDE Resources/Controls Palette/sub/empty.png bad-icon",
                           "IDE Resources/Controls Palette/text.png bad-icon"}));
}

// ---- Every form, and files on disk ----

class PluginCheckOnDisk : public ScriptedUITest {
protected:
    // Holds the files written on disk for each test.
    TempDir dir;

    // A folder-form plugin "P" with one problem of each kind. A PE DLL sits in Mac Cocoa, a text
    // file in Linux X86, a reserved page name and a broken link in Help, and a text file among the
    // palette icons. logo.png exists, so only gone.html breaks.
    void writePlugin() {
        dir.write("P/Build Resources/Windows/Tool.dll", peDll());
        dir.write("P/Build Resources/Mac Cocoa/Tool.dll", peDll());
        dir.write("P/Build Resources/Mac Cocoa/Tool.dylib", universal({kX86_64, kArm64}));
        dir.write("P/Build Resources/Linux X86/libtool.so", elfSharedObject());
        dir.write("P/Build Resources/Linux X86/notes.txt", kText);
        dir.write("P/IDE Resources/Help/index.html", "<img src=img/logo.png><a href=gone.html>");
        dir.write("P/IDE Resources/Help/img/logo.png", png());
        dir.write("P/IDE Resources/Help/AUX.html", "<p>");
        dir.write("P/IDE Resources/Controls Palette/Tool.png", png());
        dir.write("P/IDE Resources/Controls Palette/Broken.png", kText);
    }
};

TEST_F(PluginCheckOnDisk, GivesTheSameFindingsForEveryForm) {
    writePlugin();
    const QStringList wanted = {
        "Build Resources/Linux X86/notes.txt not-a-library",
        "Build Resources/Mac Cocoa/Tool.dll wrong-library",
        "IDE Resources/Controls Palette/Broken.png bad-icon",
        "IDE Resources/Help/AUX.html reserved-name",
        "IDE Resources/Help/index.html broken-link",
    };
    // The folder form is opened and checked first, and it is also the source for the three saved
    // forms.
    auto folder = openPluginDocument(dir.item("P"), zanthDecompressDelegate());
    ASSERT_TRUE(folder);
    // The compress delegate is set before the three saves below.
    folder->compressorAgent = zanthCompressDelegate();
    EXPECT_EQ(outline(check(*folder)), wanted);

    dir.mkdir("out");
    ASSERT_TRUE(folder->saveAsPluginFile(dir.item("out")));
    ASSERT_TRUE(folder->saveAsZanthPluginFile(dir.item("out")));
    ASSERT_TRUE(folder->saveAsProject(dir.item("out")));
    // Each saved form, reopened, must give exactly the same findings as the folder it came from.
    for (const char* form : {"out/P.kvx", "out/P.zanth_plugin", "out/P.prjkvx"}) {
        auto plugin = openPluginDocument(dir.item(form), zanthDecompressDelegate());
        ASSERT_TRUE(plugin && plugin->dataSource()) << form;
        EXPECT_EQ(outline(check(*plugin)), wanted) << form;
    }
    // Nothing in opening, checking or saving may have shown a message.
    EXPECT_EQ(ui->messages(), QStringList());
}

TEST_F(PluginCheckOnDisk, ChecksTheLibrariesOfAnOldSingleFilePlugin) {
    // The libraries travel as resources: each lands in its platform folder.
    dir.write("Tools.rsrc", zpc::test::ResourceForkWriter()
                                .add("PL86", 128, peDll("x86"), QStringLiteral("Tools.dll"))
                                .add("PLPC", 129, pef(), QStringLiteral("Tools PPC"))
                                .add("PLCN", 130, machO(kPpc), QStringLiteral("Tools Carbon"))
                                .fork());
    // Opened with no decompress delegate; the test needs only the resources written above.
    auto plugin = openPluginDocument(dir.item("Tools.rsrc"), nullptr);
    ASSERT_TRUE(plugin && plugin->dataSource());
    const auto findings = check(*plugin);
    // Of the three resources only the Mach-O one is reported, and the path shows it landed in Mac
    // Carbon, a folder that takes PEF.
    EXPECT_EQ(outline(findings),
              QStringList({"Build Resources/Mac Carbon/Tools Carbon wrong-library"}));
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].message, QString("Mach-O dynamically linked shared library, ppc in Mac "
                                           "Carbon; Mac Carbon holds PEF"));
}

TEST_F(PluginCheckOnDisk, ReadsOnlyWhatChangedSinceTheLastRun) {
    writePlugin();
    auto plugin = openPluginDocument(dir.item("P"), nullptr);
    ASSERT_TRUE(plugin);
    PluginCheck c;
    const auto first = c.run(*plugin);
    // 9 = five files under Build Resources, two help pages and two icons. img/logo.png is not
    // counted; it is neither a page nor an icon, and links only need its existence.
    EXPECT_EQ(c.filesRead(), 9);  // the libraries, the pages, the icons
    EXPECT_EQ(c.run(*plugin).size(), first.size());
    // Nothing has changed, so the second run reads no file and still gives as many findings.
    EXPECT_EQ(c.filesRead(), 0);

    // A library replaced on disk, an icon replaced in memory, a page moved
    // out of the help: each is judged anew.
    dir.write("P/Build Resources/Mac Cocoa/Tool.dll", machO(kArm64));
    auto icon =
        std::dynamic_pointer_cast<PluginItemFile>(plugin->hasItem(QStringLiteral("Broken.png")));
    icon->setRawData(png());
    const PluginItemPtr page = plugin->hasItem(QStringLiteral("index.html"));
    // The page must be removed from Help before it is added to Mac Cocoa, so its path changes with
    // it.
    page->owner()->asFolder()->remove(page);
    plugin->hasItem(QStringLiteral("Mac Cocoa"))->asFolder()->add(page);
    // Moved into Mac Cocoa, the page is now judged as a library, and its broken link is no longer
    // reported.
    EXPECT_EQ(outline(c.run(*plugin)),
              QStringList({"Build Resources/Linux X86/notes.txt not-a-library",
                           "Build Resources/Mac Cocoa/index.html not-a-library",
                           "IDE Resources/Help/AUX.html reserved-name"}));
    // 3 = the rewritten library, the replaced icon and the moved page.
    EXPECT_EQ(c.filesRead(), 3);

    // A linked file that is gone cannot be judged, and says so.
    ASSERT_TRUE(QFile::remove(dir.path("P/Build Resources/Linux X86/libtool.so")));
    const auto gone = c.run(*plugin);
    // Deleting the file on disk turns its finding into unreadable rather than keeping the old
    // judgement.
    EXPECT_TRUE(outline(gone).contains("Build Resources/Linux X86/libtool.so unreadable"));
}

TEST_F(PluginCheckOnDisk, ACancelledRunLeavesTheNextOneWhole) {
    writePlugin();
    auto plugin = openPluginDocument(dir.item("P"), nullptr);
    ASSERT_TRUE(plugin);
    PluginCheck c;
    const QStringList wanted = outline(c.run(*plugin));
    // Clears what the first run remembered, so the cancelled run would have to read every file.
    c.forget();
    // An interval of zero makes each yield point a chance to cancel, so the cancel scheduled on
    // the next line fires at the first one.
    setYieldInterval(0);
    ui->cancelAtYieldPoint(1);
    EXPECT_THROW(c.run(*plugin), CancelledException);
    // Stops any further cancelling and resets the interval, so the last run can finish.
    ui->cancelAtYieldPoint(0);
    setYieldInterval(15'000'000);
    // The run after the cancelled one must match the full first run, so the cancelled run cannot
    // have left anything half-judged behind.
    EXPECT_EQ(outline(c.run(*plugin)), wanted);
}

}  // namespace
