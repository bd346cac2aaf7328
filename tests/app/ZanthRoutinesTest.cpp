/*
 * Checks the application's zip and unzip routines when a plugin archive uses them as its
 * decompress and compress delegates. It covers a round trip through a .zanth_plugin file, the
 * messages shown when zip is missing or a file is no zip, and the startup cleanup of extraction
 * folders left by processes that ended. TMPDIR points at a per-fixture TempDir, so any temporary
 * folder the routines make can be inspected. The fixture's destructor removes the extraction
 * folders so none outlive the test.
 */
#include "app/App.h"
#include "archive/PluginArchive.h"
#include "model/ZanthPackage.h"
#include "platform/Shell.h"
#include "support/ModelOutline.h"
#include "support/TestSupport.h"

#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

using namespace zpc;
using namespace zpc::platform;
using archive::PluginArchive;
using test::snapshotTree;
using test::ScopedEnv;
using test::outline;
using test::TempDir;

namespace {

}  // namespace

// The archives reach zip and unzip through the application's routines, bound
// as their delegates the way the application binds them.
class ZanthRoutines : public test::ScriptedUITest {
protected:
    // The destructor body runs before any member is destroyed, so the folders are removed while
    // TMPDIR still points at tmp.
    ~ZanthRoutines() override { model::ZanthPackage::removeExtractionFolders(); }

    // The decompress routine is given at creation, so a package is unpacked as it is opened, and a
    // failure already shows its dialog then. The compress routine is assigned afterwards and is
    // used by saves.
    std::shared_ptr<PluginArchive> open(const QString& relative) {
        auto archive = PluginArchive::create(
            dir.item(relative), false,
            [this](const FolderItemPtr& package, const FolderItemPtr& folder) {
                return application.decompressZanthFolder(package, folder);
            });
        archive->compressorAgent = [this](const FolderItemPtr& folder,
                                          const FolderItemPtr& package) {
            return application.compressZanthFolder(folder, package);
        };
        return archive;
    }

    app::App application;
    TempDir dir;
    TempDir tmp;
    // Declared after tmp, so it is set while tmp exists and restored before tmp is removed,
    // because members are destroyed in reverse order.
    ScopedEnv tmpdir{"TMPDIR", QFile::encodeName(tmp.path())};
};

TEST_F(ZanthRoutines, SaveAndOpenThroughTheApplication) {
    // A name with quotes and a command substitution: if any routine passed it to a shell unquoted,
    // a file named canary would appear, and the loop after the round trip looks for one.
    const QString plugin = "My 'plugin' $(touch canary)";
    dir.write("src/" + plugin + "/Build Resources/Windows/lib.dll", QByteArray(50000, 'w'));
    dir.write("src/" + plugin + "/IDE Resources/Help/index.html", "<html>");
    // A folder with the plugin's name is already in dest, holding a user file; the save must leave
    // both untouched beside the new package.
    dir.write("dest/" + plugin + "/the user's.txt", "an entry of the plugin's name");
    auto archive = open("src/" + plugin);
    EXPECT_TRUE(archive->saveAsZanthPluginFile(dir.item("dest")));
    EXPECT_EQ(
        QDir(dir.path("dest")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList({plugin, plugin + ".zanth_plugin"}));
    EXPECT_EQ(dir.read("dest/" + plugin + "/the user's.txt"), "an entry of the plugin's name");

    auto back = open("dest/" + plugin + ".zanth_plugin");
    EXPECT_EQ(outline(back), outline(archive));
    EXPECT_EQ(back->name(), plugin);
    EXPECT_EQ(back->dataSource()->NativePath(), dir.path("dest/" + plugin + ".zanth_plugin"));
    EXPECT_TRUE(ui->messages().isEmpty());
    // Both the work folder and the redirected temporary folder are searched for the canary.
    for (const QString& path : snapshotTree(dir.path()).keys() + snapshotTree(tmp.path()).keys())
        EXPECT_FALSE(path.endsWith("canary")) << path.toStdString();

    // A null folder, or a package file given where a folder is expected, makes compressZanthFolder
    // fail without creating x.zanth_plugin or showing a message.
    EXPECT_FALSE(application.compressZanthFolder(nullptr, dir.item("x.zanth_plugin")));
    EXPECT_FALSE(application.compressZanthFolder(dir.item("dest/" + plugin + ".zanth_plugin"),
                                                 dir.item("x.zanth_plugin")));
    EXPECT_FALSE(dir.exists("x.zanth_plugin"));
    EXPECT_TRUE(ui->messages().isEmpty());
}

TEST_F(ZanthRoutines, FailuresShowTheApplicationsMessages) {
    dir.write("src/P/IDE Resources/Help/index.html", "<html>");
    auto archive = open("src/P");
    dir.mkdir("dest");
    {
        // zip is nowhere to be found: the routine answers false and says
        // which package brings it, instead of the shell's "not found".
        ScopedEnv noZip("PATH", "/nonexistent");
        EXPECT_FALSE(archive->saveAsZanthPluginFile(dir.item("dest")));
        EXPECT_EQ(ui->messages(), QStringList{"zip is not installed: apt-get install zip"});
        EXPECT_EQ(dir.read("dest/P/IDE Resources/Help/index.html"), "<html>")
            << "the working folder stays";
        EXPECT_FALSE(dir.exists("dest/P.zanth_plugin"));
    }

    ui->clear();
    dir.write("text.zanth_plugin", "no zip archive");
    dir.mkdir("scratch");
    // Runs unzip on the same non-zip file through the shell to get the output and exit code that
    // the routine's dialog is expected to repeat.
    const auto unzip =
        test::runProcess("/bin/sh", {"-c", "unzip -n " + shellQuote(dir.path("text.zanth_plugin")) +
                                               " -d " + shellQuote(dir.path("scratch"))});
    auto notZip = open("text.zanth_plugin");
    ASSERT_EQ(ui->shown().size(), 1u);
    EXPECT_EQ(ui->shown()[0].icon, kIconStop);
    EXPECT_EQ(ui->shown()[0].text, QString::fromUtf8(unzip.output));
    EXPECT_EQ(ui->shown()[0].explanation, "Error code: " + QString::number(unzip.exitCode));
    // A failed unpack leaves the same outline as a fresh empty archive, with no data source and
    // nothing left in tmp.
    EXPECT_EQ(outline(notZip), outline(PluginArchive::create(false)));
    EXPECT_EQ(notZip->dataSource(), nullptr);
    EXPECT_TRUE(snapshotTree(tmp.path()).isEmpty());
}

// Starts the real program with HOME and TMPDIR redirected and waits for it to remove the folder
// that belongs to a process which has ended.
TEST(ZanthStartup, TheProgramRemovesFoldersThatEndedProcessesLeft) {
    TempDir home, tmp;
    // The child exits at once and is reaped, which gives a process id known to have ended.
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    waitpid(ended, nullptr, 0);
    // The stale folder carries the ended id and nested content, so its removal must be recursive.
    const QString stale = tmp.path(QString("ZanthPluginConverter-%1-abcdef").arg(ended));
    // Process 1 runs for as long as the system does, so this folder must stay.
    const QString running = tmp.path("ZanthPluginConverter-1-abcdef");
    ASSERT_TRUE(QDir().mkpath(stale + "/20240101000000.000001.000002/P"));
    ASSERT_TRUE(QDir().mkpath(running + "/x"));

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("TMPDIR", tmp.path());
    // The offscreen platform and a runtime directory let the GUI program start without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", home.path());
    p.setProcessEnvironment(env);
    p.start(test::binaryDir() + "/src/app/ZanthPluginConverter", {});
    ASSERT_TRUE(p.waitForStarted(10000));
    QElapsedTimer t;
    t.start();
    while (QFile::exists(stale) && t.elapsed() < 20000) QThread::msleep(20);
    EXPECT_FALSE(QFile::exists(stale));
    EXPECT_TRUE(QFile::exists(running + "/x")) << "that process still runs";
    p.terminate();
    EXPECT_TRUE(p.waitForFinished(10000));
}
