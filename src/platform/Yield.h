#pragma once

#include <QString>

namespace zpc::platform {

namespace detail {
extern unsigned gYieldCounter;
void yieldDue();
}  // namespace detail

// Long loops call yield() after each entry. It is throttled: at most every
// 15 ms it hands control to the UI services, which serve paint and timer
// events (never user input) and advance the progress report. Between those
// moments a call costs a counter increment: it is inline, since searches call
// it for every node they pass, and only every 16th call looks at the clock.
inline void yield() {
    if ((++detail::gYieldCounter & 15u) != 0) return;
    detail::yieldDue();
}

// Used while waiting on something outside the process (a running command):
// serves events like yield(), throttled the same way.
void waitPoint();

// The least time between two visits to the UI services (15 ms); tests set 0
// so that every 16th yield() visits them, whatever the clock says.
void setYieldInterval(long long nanoseconds);

// Turns the servicing off and on (benchmarks measure its cost).
void setYieldEnabled(bool enabled);
bool yieldEnabled();

namespace detail {
// The counts of the innermost ProgressScope (a spare set outside any).
struct ProgressCounts {
    long long done = 0;
    long long total = 0;   // 0: not known
    bool inBytes = false;  // done and total count bytes, not items
    // The one file in hand, when it is large enough to count in bytes.
    long long bytesDone = 0;
    long long bytesTotal = 0;
};
extern ProgressCounts* gCounts;
}  // namespace detail

// Marks long work. The UI services show progress once the outermost scope has
// lasted about half a second: the label of the innermost scope that has one,
// and the innermost scope's counts. Each scope counts on its own, so a phase
// (unpacking, then reading) shows its own items of its own total.
class ProgressScope {
public:
    enum Unit { Items, Bytes };
    // total: the items (or bytes) this work has, when known beforehand (0:
    // counted as they come). An empty label keeps showing the enclosing one.
    explicit ProgressScope(const QString& label, long long total = 0, Unit unit = Items);
    ~ProgressScope();
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

    // One more item done (an entry read, a node written, a row added), or so
    // many bytes in a scope that counts bytes. The loops call it once per
    // item, outside the yield() fast path.
    static void advance(long long items = 1) {
        detail::ProgressCounts& c = *detail::gCounts;
        c.done += items;
        c.bytesDone = c.bytesTotal = 0;
    }
    // The bytes done of the file in hand (a copy of one large file).
    static void setBytes(long long done, long long total) {
        detail::gCounts->bytesDone = done;
        detail::gCounts->bytesTotal = total;
    }
    // The innermost scope's total, once it is known.
    static void setTotal(long long total) { detail::gCounts->total = total; }

    // How many scopes are open right now (a window refuses to close meanwhile).
    static int depth();
    // What the services show: the label, and the counts as a line of text
    // ("1,234 of 20,000 items", "1,234 items", with "(120 of 300 MB)" for a
    // large file), empty before anything is counted.
    static QString label();
    static QString countsText();
    static const detail::ProgressCounts& counts() { return *detail::gCounts; }
    // How far the innermost scope is, 0 to 1000; -1 when its total is unknown.
    static int permille();

private:
    QString mLabel;
    detail::ProgressCounts mCounts;
    ProgressScope* mOuter;
};

}  // namespace zpc::platform
