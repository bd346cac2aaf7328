#include "platform/Exceptions.h"
#include "platform/NameBytes.h"
#include "platform/Shell.h"
#include "platform/UIServices.h"
#include "platform/Yield.h"
#include "support/TestSupport.h"

#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

using namespace zpc::platform;

TEST(Shell, CollectsBothStreamsAndTheExitCode) {
    Shell shell;
    shell.Execute("echo out; echo err 1>&2; exit 3");
    EXPECT_EQ(shell.ErrorCode(), 3);
    EXPECT_EQ(shell.Result(), "out\nerr\n");
    shell.Execute("true");
    EXPECT_EQ(shell.ErrorCode(), 0);
    EXPECT_EQ(shell.Result(), "");
}

TEST(Shell, LargeOutputDoesNotBlock) {
    Shell shell;
    shell.Execute("head -c 3000000 /dev/zero | tr '\\0' x");
    EXPECT_EQ(shell.ErrorCode(), 0);
    EXPECT_EQ(shell.Result().size(), 3000000);
}

TEST(Shell, ReadsNothingFromTheTerminal) {
    Shell shell;
    shell.Execute("cat");  // would wait forever on a terminal
    EXPECT_EQ(shell.ErrorCode(), 0);
}

// Nor from a terminal it might open itself (unzip asks the password of an
// encrypted package there): the command runs in a session of its own, which
// has no terminal.
TEST(Shell, TheCommandHasNoTerminal) {
    Shell shell;
    shell.Execute("echo $$ $(cut -d' ' -f6 /proc/$$/stat)");
    ASSERT_EQ(shell.ErrorCode(), 0);
    const QStringList ids = shell.Result().trimmed().split(' ');
    ASSERT_EQ(ids.size(), 2) << shell.Result().toStdString();
    EXPECT_EQ(ids[0], ids[1]) << "the shell leads its own session";
}

TEST(Shell, MissingShellRaises) {
    Shell::setShellProgram("/nonexistent/sh");
    Shell shell;
    EXPECT_THROW(shell.Execute("true"), ShellNotAvailableException);
    Shell::setShellProgram("/bin/sh");
    EXPECT_NO_THROW(shell.Execute("true"));
}

// Names on disk are bytes: one that is not UTF-8 reaches the command as it is.
TEST(Shell, NamesThatAreNotUTF8ReachTheCommandAsBytes) {
    zpc::test::TempDir dir;
    const QString name = decodeName("caf\x8e \xff");
    Shell shell;
    shell.Execute("cd " + shellQuote(dir.path()) + " && printf x > " + shellQuote(name));
    ASSERT_EQ(shell.ErrorCode(), 0) << shell.Result().toStdString();
    const QByteArray path = QFile::encodeName(dir.path()) + "/caf\x8e \xff";
    EXPECT_EQ(::access(path.constData(), F_OK), 0);
}

// A watched command is stopped, with whatever it started, once the watch
// says no; so is one whose caller is cancelled while it waits.
TEST(Shell, AStoppedOrCancelledCommandEndsWithEverythingItStarted) {
    zpc::test::TempDir dir;
    const QString marker = dir.path("grandchild-ran");
    const QString command = "sh -c 'sleep 2; touch " + marker + "' & echo started; wait";
    Shell shell;
    int asked = 0;
    QElapsedTimer timer;
    timer.start();
    shell.Execute(command, [&] { return ++asked < 3; });
    EXPECT_LT(timer.elapsed(), 1500);
    EXPECT_TRUE(shell.stopped());
    EXPECT_NE(shell.ErrorCode(), 0);

    auto services = std::make_shared<ScriptedUIServices>();
    ScopedUI scope(services);
    setYieldInterval(0);
    services->cancelAtYieldPoint(2);
    timer.restart();
    EXPECT_THROW(shell.Execute(command), CancelledException);
    setYieldInterval(15'000'000);
    EXPECT_LT(timer.elapsed(), 1500);
    ::usleep(2500 * 1000);
    EXPECT_FALSE(QFile::exists(marker)) << "a command outlived its stop";
}
