/*
 * Runs commands as child processes through posix_spawnp, times them, measures peak memory with
 * time(1) or with a second run of this program, and prints each figure as one line. spawnAndWait
 * is the only spawning path. timeCommand, runCommand, outputOf, peakOfSelf and removeTree all go
 * through it and call fail on a nonzero status, which ends the process with status 1. paired
 * alternates two commands, discards a warm-up pair and reduces the rest to medians, a ratio spread
 * and peak memories for print.
 */
#include "Harness.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace zpc::bench {

namespace {

// Steady-clock seconds; only differences between calls are used.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Spawns argv, waits, and answers the exit status. Standard output goes to
// /dev/null, or into captured when that is given.
int spawnAndWait(const QStringList& argv, QByteArray* captured = nullptr,
                 double* peakMb = nullptr) {
    // The encoded copies stay in bytes until the spawn, because args holds raw pointers into them;
    // the trailing nullptr ends the list as posix_spawnp requires.
    std::vector<QByteArray> bytes;
    for (const QString& a : argv) bytes.push_back(QFile::encodeName(a));
    std::vector<char*> args;
    for (QByteArray& b : bytes) args.push_back(b.data());
    args.push_back(nullptr);
    int fds[2] = {-1, -1};
    // A pipe is made only when output is captured; if it cannot be made, the call answers -1
    // without spawning.
    if (captured && ::pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (captured) {
        // In the child, standard output becomes the pipe's write end and the read end is closed.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
    } else {
        // Without capture, the child's standard output is opened on /dev/null; standard error
        // stays shared with this program.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end first, or read would never see end of file. The pipe is
    // drained before waiting, so a child that writes more than the pipe holds cannot stall.
    if (captured) {
        ::close(fds[1]);
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) captured->append(buf, n);
        ::close(fds[0]);
    }
    // Tested only after draining, so the read end is closed on this path too.
    if (rc != 0) return -1;
    int status = 0;
    struct rusage usage {};
    // wait4 reaps the child and fills in its resource usage; ru_maxrss is taken as KB, so dividing
    // by 1024 gives MB.
    if (::wait4(pid, &status, 0, &usage) < 0) return -1;
    if (peakMb) *peakMb = double(usage.ru_maxrss) / 1024.0;
    // A child ended by a signal answers -1, like a failed spawn or wait; otherwise the exit code
    // is answered.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// A given ratio wins over one computed from ours and ref; with ours 2, ref 4 and no ratio, the
// line reads ratio=0.50. Each other part is appended only when its value is present.
void print(const Figure& f) {
    QString line = f.name;
    if (f.ratio)
        line += QString::asprintf(" ratio=%.2f", *f.ratio);
    else if (f.ref)
        line += QString::asprintf(" ratio=%.2f", f.ours / *f.ref);
    line += QString::asprintf(" ours=%.4f", f.ours);
    if (f.ref) line += QString::asprintf(" ref=%.4f", *f.ref);
    if (f.peakMb) line += QString::asprintf(" peak_mb=%.1f", *f.peakMb);
    if (f.refPeakMb) line += QString::asprintf(" ref_peak_mb=%.1f", *f.refPeakMb);
    if (f.ratioLow && f.ratioHigh)
        line += QString::asprintf(" spread=%.2f-%.2f", *f.ratioLow, *f.ratioHigh);
    std::printf("%s\n", line.toUtf8().constData());
    // Flushed at once, so each figure line reaches a pipe or file as soon as it is made.
    std::fflush(stdout);
}

double timeOnce(const std::function<void()>& op) {
    const double start = now();
    op();
    return now() - start;
}

// With runs of zero the loop never runs and 1e300 comes back; prepare stays outside the timed
// span.
double bestOf(int runs, const std::function<void()>& op, const std::function<void()>& prepare) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        if (prepare) prepare();
        const double start = now();
        op();
        best = std::min(best, now() - start);
    }
    return best;
}

// The time includes spawning and waiting, not only the command's own work.
double timeCommand(const QStringList& argv) {
    const double start = now();
    if (spawnAndWait(argv) != 0) fail("command failed: " + argv.join(' '));
    return now() - start;
}

Run runCommand(const QStringList& argv) {
    // A child spawned from this program would count this program's size as
    // its own: time(1) is small, and reports its child's peak.
    static const QByteArray peakFile = [] {
        QByteArray path = "/tmp/zpc-bench-peak-XXXXXX";
        const int fd = ::mkstemp(path.data());
        if (fd < 0) fail("cannot make a temporary file");
        ::close(fd);
        std::atexit([] { ::unlink(peakFile.constData()); });
        return path;
    }();
    Run run;
    const double start = now();
    // time -f %M -o writes the child's peak resident size in KB into the file, so the file is read
    // again after every run; the measured seconds include time's own start.
    if (spawnAndWait(
            QStringList{"/usr/bin/time", "-f", "%M", "-o", QFile::decodeName(peakFile)} + argv,
            nullptr) != 0)
        fail("command failed: " + argv.join(' '));
    run.seconds = now() - start;
    QFile f(QFile::decodeName(peakFile));
    if (!f.open(QIODevice::ReadOnly)) fail("no peak for " + argv.join(' '));
    // A file holding "51200" gives 50.0 MB.
    run.peakMb = f.readAll().trimmed().toDouble() / 1024.0;
    return run;
}

namespace {
// Takes the values by copy, so sorting leaves the caller's vector as it was. An odd count takes
// the middle value and an even count averages the two middle values: 1, 3, 5, 7 gives 4.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}
}  // namespace

Figure paired(const QString& name, int runs, const std::function<void(bool ours)>& prepare,
              const QStringList& ours, const QStringList& ref) {
    std::vector<double> o, r, ratios, peaks, refPeaks;
    // i starts at -1 for one warm-up pair. Because -1 % 2 is -1 in C++, the warm-up runs ref
    // first; after that, i = 0 runs ours first, i = 1 runs ref first, and so on.
    for (int i = -1; i < runs; ++i) {
        // Each goes first in turn, so neither always finds the caches warmed
        // by the other.
        Run a, b;
        auto runOurs = [&] {
            if (prepare) prepare(true);
            a = runCommand(ours);
        };
        auto runRef = [&] {
            if (prepare) prepare(false);
            b = runCommand(ref);
        };
        if (i % 2 == 0) {
            runOurs();
            runRef();
        } else {
            runRef();
            runOurs();
        }
        // The warm-up's results are dropped, so exactly runs pairs reach the medians.
        if (i < 0) continue;  // the warm-up
        o.push_back(a.seconds);
        r.push_back(b.seconds);
        // Each ratio comes from two runs made back to back, so a slow moment tends to hit both
        // sides of the same pair.
        ratios.push_back(a.seconds / b.seconds);
        peaks.push_back(a.peakMb);
        refPeaks.push_back(b.peakMb);
    }
    // ours and ref are medians of each side's own times, so f.ratio, the median of the pair
    // ratios, need not equal ours / ref; the peaks are the largest seen.
    Figure f{name, median(o), median(r), *std::max_element(peaks.begin(), peaks.end())};
    f.ratio = median(ratios);
    f.ratioLow = *std::min_element(ratios.begin(), ratios.end());
    f.ratioHigh = *std::max_element(ratios.begin(), ratios.end());
    f.refPeakMb = *std::max_element(refPeaks.begin(), refPeaks.end());
    return f;
}

QByteArray outputOf(const QStringList& argv) {
    QByteArray out;
    if (spawnAndWait(argv, &out) != 0) fail("command failed: " + argv.join(' '));
    return out;
}

double peakOfSelf(const QStringList& args) {
    char self[4096];
    // readlink does not terminate the text, so the name is built from the n bytes it reports.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) fail("cannot find this program");
    QStringList argv{QFile::decodeName(QByteArray(self, int(n)))};
    argv += args;
    QByteArray out;
    if (spawnAndWait(argv, &out) != 0) fail("child failed: " + args.join(' '));
    bool ok = false;
    // The child's whole output must be one number, the KB that printPeak prints; anything else
    // ends the benchmark.
    const double kb = out.trimmed().toDouble(&ok);
    if (!ok) fail("child gave no peak: " + args.join(' '));
    return kb / 1024.0;
}

void printPeak() {
    // VmHWM belongs to this program's own memory. getrusage's ru_maxrss would
    // also count the parent's size at the moment of exec.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) fail("cannot read /proc/self/status");
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("VmHWM:")) continue;
        // A line such as "VmHWM:   12345 kB" gives "12345": the label is cut off, the spaces are
        // trimmed, and the first word is kept.
        std::printf("%s\n", line.mid(6).trimmed().split(' ').value(0).constData());
        std::fflush(stdout);
        return;
    }
    // Reached only when no line carries the label.
    fail("no VmHWM in /proc/self/status");
}

void removeTree(const QString& path) {
    // Empty and "/" are refused before rm runs. Every other path goes to rm -rf, where "--" keeps
    // a path that starts with a dash from being read as an option.
    if (path.isEmpty() || path == QLatin1String("/")) fail("refusing to remove " + path);
    if (spawnAndWait({"rm", "-rf", "--", path}) != 0) fail("cannot remove " + path);
}

// Ends the process at once with status 1; std::exit still flushes standard output.
void fail(const QString& why) {
    std::fprintf(stderr, "bench: %s\n", why.toUtf8().constData());
    std::exit(1);
}

}  // namespace zpc::bench
