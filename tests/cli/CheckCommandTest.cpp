// zanthpc check run as a build pipeline runs it: a subprocess on real files.
#include "cli/CheckCommand.h"
#include "platform/NameBytes.h"
#include "support/LibraryFixtures.h"
#include "support/TestSupport.h"

#include <fcntl.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <functional>

namespace zpc::test {
namespace {

using namespace libraries;

// Result of one run; status stays -1 when the process timed out or did not exit normally, so any
// expected status fails.
struct Outcome {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the zanthpc binary with "check" put before the given arguments, in the given working
// directory, so a relative "P" resolves against it.
Outcome check(const QStringList& args, const QString& workingDirectory) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The rest of the parent's environment is inherited; only these display variables are dropped,
    // so the child sees no graphical session.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QLatin1String(name));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(workingDirectory);
    p.start(QStringLiteral(ZANTHPC_PATH), QStringList{QStringLiteral("check")} + args);
    Outcome r;
    // Waits at most 120 s; on timeout the default Outcome comes back with empty out and err.
    if (!p.waitForFinished(120000)) return r;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    // exitCode is only meaningful after a normal exit, so a crash is folded into -1.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// Fixture whose tree P has four platform folders, of which only Windows and Linux X86 get a
// library; Mac Cocoa and Mac Carbon stay empty, which is where the two empty-platform notes in
// verbose runs come from.
class CheckCommand : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override {
        for (const char* folder :
             {"Windows", "Mac Cocoa", "Linux X86", "Mac Carbon Mach-O Universal"})
            dir.mkdir(QStringLiteral("P/Build Resources/%1").arg(QLatin1String(folder)));
        dir.mkdir("P/IDE Resources/Controls Palette");
        dir.write("P/Build Resources/Windows/Tool.dll", peDll());
        dir.write("P/Build Resources/Linux X86/libtool.so", elfSharedObject());
        // The page links to logo.png, which exists, so the untouched tree gives no broken-link
        // finding.
        dir.write("P/IDE Resources/Help/index.html", "<img src=\"logo.png\">");
        dir.write("P/IDE Resources/Help/logo.png", png());
        // Turns any failure from the writes above into a fatal one, so the test body is not run on
        // a half-built tree.
        ASSERT_FALSE(HasFailure());
    }
};

// Each case changes its own copy of the tree, so no case's files leak into the next.
TEST_F(CheckCommand, ExitsByWhatItFoundAndPrintsOneSortedLinePerFinding) {
    struct Case {
        const char* label;
        std::function<void(TempDir&)> change;
        QStringList args;
        int status;
        QByteArray out;
    };
    const Case cases[] = {
        {"clean", [](TempDir&) {}, {}, 0, "0 errors, 0 warnings\n"},
        {"clean, verbose",
         [](TempDir&) {},
         {"--verbose"},
         0,
         "Build Resources/Mac Carbon Mach-O Universal: info: no library for this platform "
         "[empty-platform]\n"
         "Build Resources/Mac Cocoa: info: no library for this platform [empty-platform]\n"
         "0 errors, 0 warnings, 2 notes\n"},
        {"warning",
         [](TempDir& d) { d.write("P/Build Resources/Windows/notes.txt", "notes\n"); },
         {},
         0,
         "Build Resources/Windows/notes.txt: warning: not a library (ASCII text) [not-a-library]\n"
         "0 errors, 1 warning\n"},
        {"warning, strict",
         [](TempDir& d) { d.write("P/Build Resources/Windows/notes.txt", "notes\n"); },
         {"--strict"},
         1,
         ""},
        {"errors",
         [](TempDir& d) {
             // A PE DLL in the Mac Cocoa folder gives the wrong-library error, which sorts first
             // because "Build" comes before "IDE".
             d.write("P/Build Resources/Mac Cocoa/Tool.dll", peDll());
             // This one name yields two findings, an error then a warning; the expected output
             // keeps that order under the same path.
             d.write("P/IDE Resources/Help/a|b.html", "<a href=\"gone.html\">");
         },
         {},
         1,
         "Build Resources/Mac Cocoa/Tool.dll: error: PE32+ DLL, x86-64 in Mac Cocoa; Mac Cocoa "
         "holds Mach-O for x86-64 or arm64, thin or universal [wrong-library]\n"
         "IDE Resources/Help/a|b.html: error: name holds \"|\", which Windows or Mac disks refuse "
         "[bad-character]\n"
         "IDE Resources/Help/a|b.html: warning: link \"gone.html\" leads to nothing in the plugin "
         "[broken-link]\n"
         "2 errors, 1 warning\n"},
    };
    for (const Case& c : cases) {
        TempDir scratch;
        // cp -a copies the whole fixture tree, keeping its attributes, into a fresh scratch
        // directory.
        ASSERT_EQ(runProcess("cp", {"-a", dir.path("P"), scratch.path("P")}).exitCode, 0);
        c.change(scratch);
        const Outcome r = check(QStringList({"P"}) + c.args, scratch.path());
        EXPECT_EQ(r.status, c.status) << c.label << "\n"
                                      << r.out.toStdString() << r.err.toStdString();
        // An empty expected output, as in the strict case, means only the status and stderr are
        // compared.
        if (!c.out.isEmpty()) {
            EXPECT_EQ(r.out, c.out) << c.label;
        }
        // Stderr must stay empty even when the status is 1: findings and the summary go to stdout
        // only.
        EXPECT_EQ(r.err, QByteArray()) << c.label;
    }
}

TEST_F(CheckCommand, RefusesWrongCommandLinesWithStatus2) {
    // In turn: no path, two paths, a convert option, --strict given a value, and an output option;
    // each is refused.
    const QList<QStringList> lines = {
        {}, {"P", "Q"}, {"P", "--to", "kvx"}, {"P", "--strict=yes"}, {"P", "-o", "out"}};
    for (const QStringList& args : lines) {
        const Outcome r = check(args, dir.path());
        EXPECT_EQ(r.status, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.endsWith("; see zanthpc --help\n")) << args.join(' ').toStdString();
        EXPECT_EQ(r.out, QByteArray());
    }
}

TEST_F(CheckCommand, WritesTheDocumentedJson) {
    dir.write("P/Build Resources/Mac Cocoa/Tool.dll", peDll());
    // Quotes and control characters are escaped.
    dir.write("P/IDE Resources/Help/say \"hi\"\t.html", "<p>");
    // The two runs put --json before and after the path, so option order is exercised as well.
    for (const bool verbose : {false, true}) {
        const Outcome r =
            check(verbose ? QStringList{"P", "--json", "--verbose"} : QStringList{"--json", "P"},
                  dir.path());
        EXPECT_EQ(r.status, 1);
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(r.out, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out.toStdString();
        const QJsonObject root = doc.object();
        EXPECT_EQ(root.value("version").toInt(), 1);
        const QJsonArray all = root.value("problems").toArray();
        // With --verbose one info entry is added: Mac Carbon is still empty, while Mac Cocoa now
        // holds Tool.dll; 3 + 1 = 4.
        EXPECT_EQ(all.size(), verbose ? 4 : 3) << r.out.toStdString();
        QJsonArray problems;
        for (const QJsonValue& p : all)
            if (p.toObject().value("severity").toString() != "info") problems << p;
        ASSERT_EQ(problems.size(), 3) << r.out.toStdString();
        const QJsonObject first = problems.at(0).toObject();
        EXPECT_EQ(first.value("path").toString(), QString("Build Resources/Mac Cocoa/Tool.dll"));
        EXPECT_EQ(first.value("severity").toString(), QString("error"));
        EXPECT_EQ(first.value("code").toString(), QString("wrong-library"));
        EXPECT_TRUE(first.value("message").toString().startsWith("PE32+ DLL, x86-64 in Mac Cocoa"));
        EXPECT_EQ(problems.at(1).toObject().value("path").toString(),
                  QString("IDE Resources/Help/say \"hi\"\t.html"));
        const QJsonObject counts = root.value("counts").toObject();
        // All three non-info findings are errors: the misplaced DLL and the two on the quoted,
        // tabbed name.
        EXPECT_EQ(counts.value("errors").toInt(), 3);
        EXPECT_EQ(counts.value("warnings").toInt(), 0);
        EXPECT_EQ(counts.value("info").toInt(), verbose ? 1 : 0);
    }
}

// On Linux every write to /dev/full fails, so the findings cannot reach stdout.
TEST_F(CheckCommand, FailsWhenTheFindingsCannotBeWritten) {
    const ProcessResult r = runProcess(
        "/bin/sh",
        {"-c", QStringLiteral("'%1' check '%2' > /dev/full").arg(ZANTHPC_PATH, dir.path("P"))});
    // A write failure gives status 1 even though the tree itself holds no error.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.output.contains("cannot write the findings")) << r.output.toStdString();
}

// Calls checkJson directly rather than through a subprocess.
TEST(CheckJson, KeepsTheBytesOfNamesThatAreNotUtf8) {
    archive::Finding f;
    f.path = platform::decodeName("IDE Resources/caf\xe9.html");
    f.severity = archive::Severity::Error;
    f.code = "bad-encoding";
    f.message = "name holds bytes that are not UTF-8";
    const QByteArray json = cli::checkJson({f});
    // As Python's file-system codec writes such a byte: its lone surrogate.
    EXPECT_TRUE(json.contains("\"path\": \"IDE Resources/caf\\udce9.html\"")) << json.toStdString();
    QJsonParseError error;
    // The lone-surrogate escape must still be accepted by Qt's JSON parser.
    QJsonDocument::fromJson(json, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError);
}

TEST_F(CheckCommand, ChecksPackagesAndFailsWhenTheReadLeftSomethingOut) {
    // The kvx package is made before notes.txt exists, so its check comes out clean.
    ASSERT_EQ(runProcess(ZANTHPC_PATH, {"convert", dir.path("P"), "--to", "kvx", "-o", dir.path()})
                  .exitCode,
              0);
    dir.write("P/Build Resources/Windows/notes.txt", "notes\n");
    // The project is made after notes.txt is added, so it refers to that file.
    ASSERT_EQ(
        runProcess(ZANTHPC_PATH, {"convert", dir.path("P"), "--to", "project", "-o", dir.path()})
            .exitCode,
        0);
    // Without --verbose the empty-platform notes are not printed, leaving only the summary line.
    const Outcome kvx = check({"P.kvx"}, dir.path());
    EXPECT_EQ(kvx.status, 0) << kvx.out.toStdString() << kvx.err.toStdString();
    EXPECT_EQ(kvx.out, QByteArray("0 errors, 0 warnings\n"));

    // The project links to a file that is gone: what was left out was not
    // checked, so the check cannot pass.
    ASSERT_TRUE(QFile::remove(dir.path("P/Build Resources/Windows/notes.txt")));
    const Outcome project = check({"P.prjkvx"}, dir.path());
    EXPECT_EQ(project.status, 1);
    EXPECT_TRUE(project.err.contains("notes.txt")) << project.err.toStdString();
    // The summary still shows no findings, since notes.txt was never read; the failing status
    // comes from the incomplete read, not from a finding.
    EXPECT_TRUE(project.out.endsWith("0 errors, 0 warnings\n")) << project.out.toStdString();
}

}  // namespace
}  // namespace zpc::test
