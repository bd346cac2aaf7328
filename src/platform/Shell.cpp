#include "platform/Shell.h"

#include "platform/Exceptions.h"
#include "platform/NameBytes.h"
#include "platform/Yield.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QFile>
#include <QStandardPaths>
#include <algorithm>
#include <csignal>
#include <ctime>

extern char** environ;

namespace zpc::platform {

namespace {
QString& programPath() {
    static QString path = QStringLiteral("/bin/sh");
    return path;
}
}  // namespace

QString Shell::missingProgramMessage(const QString& program) {
    // Where /bin/sh looks: PATH, or its own default when PATH is not set.
    const QByteArray path = qgetenv("PATH");
    const QStringList folders =
        qEnvironmentVariableIsSet("PATH")
            ? QString::fromLocal8Bit(path).split(QLatin1Char(':'), Qt::SkipEmptyParts)
            : QStringList{QStringLiteral("/usr/local/sbin"), QStringLiteral("/usr/local/bin"),
                          QStringLiteral("/usr/sbin"),       QStringLiteral("/usr/bin"),
                          QStringLiteral("/sbin"),           QStringLiteral("/bin")};
    if (!folders.isEmpty() && !QStandardPaths::findExecutable(program, folders).isEmpty())
        return QString();
    return QStringLiteral("%1 is not installed: apt-get install %1").arg(program);
}

void Shell::setShellProgram(const QString& path) { programPath() = path; }
QString Shell::shellProgram() { return programPath(); }

namespace {

long long nowMs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// The running command, its process group (it leads a session of its own)
// and the pipe of its output. Unless told it has ended, it kills the whole
// group: a call left by an exception leaves nothing running.
struct RunningCommand {
    pid_t pid;
    int fd;
    bool reaped = false;
    void kill() const { ::kill(-pid, SIGKILL); }
    int wait() {
        int status = 0;
        pid_t w;
        while ((w = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        reaped = true;
        return w < 0 ? -1 : status;
    }
    ~RunningCommand() {
        if (fd >= 0) ::close(fd);
        if (reaped) return;
        kill();
        wait();
    }
};

}  // namespace

void Shell::Execute(const QString& command, const std::function<bool()>& mayGoOn) {
    mOutput.clear();
    mErrorCode = 0;
    mStopped = false;
    const QByteArray sh = encodeName(programPath());
    if (::access(sh.constData(), X_OK) != 0)
        throw ShellNotAvailableException(QStringLiteral("No shell is available at %1").arg(programPath()));

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw ShellNotRunningException(QStringLiteral("The shell could not be started"));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);

    // In a session of its own the command has no terminal: unzip asks for the
    // password of an encrypted package on the terminal, where nobody sees the
    // question, and would wait forever.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

    // Paths in the command keep the bytes of their names.
    const QByteArray cmd = encodeName(command);
    char arg0[] = "sh";
    char arg1[] = "-c";
    char* argv[] = {arg0, arg1, const_cast<char*>(cmd.constData()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, sh.constData(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        throw ShellNotAvailableException(QStringLiteral("No shell is available at %1").arg(programPath()));
    }

    RunningCommand running{pid, fds[0]};
    QByteArray output;
    char buf[65536];
    long long lastAsked = nowMs();
    for (;;) {
        pollfd p{running.fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 20);
        if (ready < 0 && errno != EINTR) break;
        if (mayGoOn && !mStopped && nowMs() - lastAsked >= 5) {
            lastAsked = nowMs();
            if (!mayGoOn()) {
                running.kill();
                mStopped = true;
            }
        }
        if (ready > 0) {
            const ssize_t n = ::read(running.fd, buf, sizeof buf);
            if (n > 0) {
                output.append(buf, n);
                // zip and unzip write a line per entry.
                ProgressScope::advance(std::count(buf, buf + n, '\n'));
                // A line at a time, each woke this process: letting the
                // lines gather costs the command far less.
                if (size_t(n) < sizeof buf / 2) ::usleep(2000);
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        // Also while the command writes without pause: the window paints and
        // the user may cancel (the command then ends with the call).
        waitPoint();
    }
    ::close(running.fd);
    running.fd = -1;

    const int status = running.wait();
    if (status < 0) throw ShellNotRunningException(QStringLiteral("The shell stopped running"));
    if (WIFEXITED(status)) mErrorCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) mErrorCode = 128 + WTERMSIG(status);
    mOutput = output;
}

}  // namespace zpc::platform
