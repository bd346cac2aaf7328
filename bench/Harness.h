#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// A small harness: best-of timings, reference commands, and the peak memory
// of one operation measured in a child process.
namespace zpc::bench {

struct Figure {
    Figure(QString name_, double ours_, std::optional<double> ref_ = {},
           std::optional<double> peakMb_ = {})
        : name(std::move(name_)), ours(ours_), ref(ref_), peakMb(peakMb_) {}
    QString name;
    double ours = 0;
    std::optional<double> ref;  // the standard tool's time, when there is one
    std::optional<double> peakMb;
    // Paired runs: the median of the pairs' ratios and their spread, and the
    // standard tool's own peak memory.
    std::optional<double> ratio, ratioLow, ratioHigh, refPeakMb;
};

// Prints "NAME ratio=R ours=S ref=S peak_mb=M", leaving out what is absent.
void print(const Figure& figure);

// The wall time of one call.
double timeOnce(const std::function<void()>& op);

// The best wall time of `runs` calls of op; prepare runs before each, untimed.
double bestOf(int runs, const std::function<void()>& op, const std::function<void()>& prepare = {});

// Runs a command (standard output discarded) and answers its wall time.
// Exits the benchmark when the command fails.
double timeCommand(const QStringList& argv);

// One run of a command: its wall time and peak resident memory (the largest
// of it and the children it waited for). Exits the benchmark when it fails.
struct Run {
    double seconds = 0;
    double peakMb = 0;
};
Run runCommand(const QStringList& argv);

// Runs ours and the standard tool in turn, `runs` times each (first a warm-up
// of both), prepare(true) before each of ours and prepare(false) before each
// of the standard tool's, untimed; answers the medians and the
// median of the pairs' ratios, as a figure named name.
Figure paired(const QString& name, int runs, const std::function<void(bool ours)>& prepare,
              const QStringList& ours, const QStringList& ref);

// Runs a command and answers its standard output. Exits the benchmark when
// the command fails.
QByteArray outputOf(const QStringList& argv);

// Runs this program again with the given arguments and answers the child's
// peak resident memory in MB, which the child reports with printPeak().
// Exits the benchmark when the child fails.
double peakOfSelf(const QStringList& args);
// Prints this process's peak resident memory in KB on standard output.
void printPeak();

// Removes a folder tree the benchmark made (untimed housekeeping).
void removeTree(const QString& path);

[[noreturn]] void fail(const QString& why);

}  // namespace zpc::bench
