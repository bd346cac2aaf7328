/*
 * Implements the test helpers declared in TestSupport.h. They cover temporary folders removed byte
 * by byte, folder chains deeper than the path limit, running as an unprivileged file user, tree
 * snapshots, child processes, repeatable byte patterns and a cap on file size. Each RAII class
 * saves what it changes in its constructor and puts it back in its destructor, so a test leaves no
 * trace in the process.
 */
#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <fcntl.h>
#include <ftw.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>

namespace zpc::test {

// EXPECT rather than ASSERT, because a constructor cannot return early; a failure is reported and
// the test goes on.
TempDir::TempDir() {
    EXPECT_TRUE(mDir.isValid());
}

// QDir cannot remove names that are not UTF-8 (they do not decode and encode
// back to the same bytes), so the tree goes by its bytes first.
TempDir::~TempDir() {
    const QByteArray root = QFile::encodeName(mDir.path());
    if (root.isEmpty()) return;
    ::nftw(
        root.constData(),
        [](const char* path, const struct stat*, int type, struct FTW*) {
            // FTW_DEPTH visits a folder's entries before the folder, so it is empty by the time
            // FTW_DP removes it. FTW_PHYS removes links themselves instead of following them.
            if (type == FTW_DP)
                ::rmdir(path);
            else
                ::unlink(path);
            // Returning 0 keeps the walk going past entries that could not be removed.
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
    // What lies beyond the path limit, or in folders nobody may list.
    if (QFileInfo::exists(mDir.path())) {
        ::chmod(root.constData(), 0700);
        // Rights are restored first so folders nobody could list become removable; "--" keeps a
        // path starting with "-" from being read as an option.
        QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+rwx"),
                                                    QStringLiteral("--"), mDir.path()});
        QProcess::execute(QStringLiteral("rm"),
                          {QStringLiteral("-rf"), QStringLiteral("--"), mDir.path()});
    }
}

void makeChain(const QString& folder, const QByteArray& name, int levels, const QByteArray& file,
               const QByteArray& bytes) {
    // Each level is opened relative to the one before, so no call ever passes more than one name,
    // whatever the depth.
    int at = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(at, 0) << folder.toStdString();
    for (int i = 0; i < levels; ++i) {
        ASSERT_EQ(::mkdirat(at, name.constData(), 0755), 0) << i;
        const int next = ::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(at);
        ASSERT_GE(next, 0) << i;
        at = next;
    }
    const int fd = ::openat(at, file.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::close(at);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    ::close(fd);
}

Unprivileged::Unprivileged(const TempDir& dir) {
    // When the process is not root nothing is switched, and the destructor then does nothing.
    if (::geteuid() != 0) return;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    constexpr uid_t kNobody = 65534;
    ::setfsgid(kNobody);
    ::setfsuid(kNobody);
    mSwitched = true;
}

Unprivileged::~Unprivileged() {
    if (!mSwitched) return;
    ::setfsuid(0);
    ::setfsgid(0);
}

platform::FolderItemPtr TempDir::item(const QString& relative) const {
    // An empty relative path means the folder itself; path(relative) would add a trailing slash.
    return platform::folderItemForPath(relative.isEmpty() ? path() : path(relative));
}

void TempDir::write(const QString& relative, const QByteArray& bytes) const {
    const QString full = path(relative);
    QDir().mkpath(QFileInfo(full).path());
    QFile f(full);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << full.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

void TempDir::mkdir(const QString& relative) const {
    ASSERT_TRUE(QDir().mkpath(path(relative)));
}

QByteArray TempDir::read(const QString& relative) const {
    QFile f(path(relative));
    // A missing or unreadable file reads the same as an empty one.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

bool TempDir::exists(const QString& relative) const {
    return QFileInfo::exists(path(relative));
}

QMap<QString, QByteArray> snapshotTree(const QString& root) {
    QMap<QString, QByteArray> out;
    // QDirIterator does not follow links here, so a link is recorded by its target and never
    // walked into. Keys are relative, so trees in different places compare equal.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) {
        const QString p = it.next();
        const QFileInfo info(p);
        const QString rel = base.relativeFilePath(p);
        if (info.isSymLink()) {
            out[rel] = "<link>" + QFile::encodeName(info.symLinkTarget());
        } else if (info.isDir()) {
            out[rel] = "<dir>";
        } else {
            QFile f(p);
            out[rel] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
        }
    }
    return out;
}

QStringList entriesIn(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QString saveFailures(const QStringList& problems) {
    // One problem is shown alone. Seven give the heading "(7 problems)", the first five, and "and
    // 2 more".
    if (problems.size() == 1) return problems.first();
    QStringList lines{
        QString("The plugin was not saved completely (%1 problems):").arg(problems.size())};
    lines += problems.mid(0, 5);
    if (problems.size() > 5) lines << QString("and %1 more").arg(problems.size() - 5);
    return lines.join('\n');
}

// ui is declared before mScope, so it exists by the time the scope installs it for the fixture's
// life.
ScriptedUITest::ScriptedUITest()
    : ui(std::make_shared<platform::ScriptedUIServices>()), mScope(ui) {}

ProcessResult runProcess(const QString& program, const QStringList& args,
                         const QMap<QString, QString>& env, int timeoutMs) {
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (auto it = env.begin(); it != env.end(); ++it) {
        // A null value removes the variable, while an empty but non-null one sets it to empty.
        if (it.value().isNull())
            e.remove(it.key());
        else
            e.insert(it.key(), it.value());
    }
    p.setProcessEnvironment(e);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    ProcessResult r;
    // A program that does not start, or times out and is killed, answers -1 and no output.
    if (!p.waitForStarted(10000)) return r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.output = p.readAll();
    // A crash also counts as -1, even though the process ran.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

QString binaryDir() {
    return QStringLiteral(ZPC_TEST_BINARY_DIR);
}

QByteArray noise(qint64 size, quint32 seed) {
    QByteArray out(size, Qt::Uninitialized);
    for (char& c : out) {
        // Only the top byte is used, since the low bits of this generator repeat with short
        // periods.
        seed = seed * 1664525u + 1013904223u;
        c = char(seed >> 24);
    }
    return out;
}

QByteArray bytesOf(int size, int seed) {
    QByteArray b(size, '\0');
    // With seed 1 the bytes start 31, 38, 45. i >> 9 shifts the pattern by one every 512 bytes, so
    // blocks do not repeat every 256 bytes.
    for (int i = 0; i < size; ++i) b[i] = char((i * 7 + seed * 31 + (i >> 9)) & 0xff);
    return b;
}

struct FileSizeLimit::Saved {
    struct rlimit limit {};
    void (*handler)(int) = nullptr;
};

FileSizeLimit::FileSizeLimit(qint64 bytes) : mSaved(std::make_unique<Saved>()) {
    ::getrlimit(RLIMIT_FSIZE, &mSaved->limit);
    mSaved->handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = mSaved->limit;
    // Only the soft limit is lowered and the hard limit is kept, so the destructor can raise it
    // back to the saved value.
    small.rlim_cur = rlim_t(bytes);
    ::setrlimit(RLIMIT_FSIZE, &small);
}

FileSizeLimit::~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &mSaved->limit);
    std::signal(SIGXFSZ, mSaved->handler);
}

}  // namespace zpc::test
