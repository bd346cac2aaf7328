/*
 * Holds the throttle behind yield() and waitPoint() and the stack of open progress scopes. Both
 * entry points first check for a termination request, then, while servicing is enabled, reach the
 * UI services' yieldPoint at most once per interval, timed by a coarse monotonic clock. Each
 * ProgressScope links to the scope it encloses and points detail::gCounts at its own counts, so
 * the inline advance, setBytes and setTotal write into the innermost scope; scopes must close in
 * the reverse order of opening. Outside any scope the counts go to a spare set, which is cleared
 * when the outermost scope closes.
 */
#include "platform/Yield.h"

#include "platform/Termination.h"
#include "platform/UIServices.h"

#include <QLocale>
#include <algorithm>
#include <ctime>

namespace zpc::platform {

namespace {

bool gEnabled = true;
long long gLastServeNs = 0;
int gDepth = 0;
long long gIntervalNs = 15'000'000;

// The coarse clock is read without a system call and at a fraction of the
// cost; its few milliseconds of resolution do not matter at 15 ms.
long long nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return (long long)ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

void serveIfDue() {
    const long long now = nowNs();
    // With an interval of 0 this test never returns early, so every call that reaches here serves
    // the UI.
    if (now - gLastServeNs < gIntervalNs) return;
    gLastServeNs = now;
    ui().yieldPoint();
}

}  // namespace

namespace detail {
unsigned gYieldCounter = 0;

void yieldDue() {
    // Termination is checked on every due call even while servicing is disabled, so a request to
    // terminate still stops the work.
    throwIfTerminationRequested();
    if (gEnabled) serveIfDue();
}
}  // namespace detail

void waitPoint() {
    throwIfTerminationRequested();
    if (!gEnabled) return;
    serveIfDue();
}

void setYieldInterval(long long nanoseconds) {
    gIntervalNs = nanoseconds;
}

void setYieldEnabled(bool enabled) { gEnabled = enabled; }
bool yieldEnabled() { return gEnabled; }

namespace {
detail::ProgressCounts gSpareCounts;
ProgressScope* gInnermost = nullptr;
}  // namespace

detail::ProgressCounts* detail::gCounts = &gSpareCounts;

ProgressScope::ProgressScope(const QString& label, long long total, Unit unit)
    : mLabel(label), mOuter(gInnermost) {
    mCounts.total = total;
    mCounts.inBytes = unit == Bytes;
    gInnermost = this;
    detail::gCounts = &mCounts;
    // gDepth counts open scopes for depth(); the UI services keep their own count through
    // beginProgress and endProgress.
    ++gDepth;
    ui().beginProgress(label);
}

ProgressScope::~ProgressScope() {
    --gDepth;
    gInnermost = mOuter;
    detail::gCounts = mOuter ? &mOuter->mCounts : &gSpareCounts;
    // Once no scope is open, counts written outside any scope start again from zero.
    if (!mOuter) gSpareCounts = {};
    ui().endProgress();
}

int ProgressScope::depth() { return gDepth; }

QString ProgressScope::label() {
    // Walks outward from the innermost scope and takes the first non-empty label; empty when every
    // open label is empty or no scope is open.
    for (const ProgressScope* s = gInnermost; s; s = s->mOuter)
        if (!s->mLabel.isEmpty()) return s->mLabel;
    return {};
}

QString ProgressScope::countsText() {
    const detail::ProgressCounts& c = counts();
    const QLocale english(QLocale::English);
    constexpr long long kMB = 1024 * 1024;
    // Done is clamped to total and rounded down, total rounded up: 125,829,120 of 314,572,800
    // bytes reads "120 of 300 MB", and 1 byte of 1 byte reads "0 of 1 MB".
    auto megabytes = [&](long long done, long long total) {
        return QStringLiteral("%1 of %2 MB")
            .arg(english.toString(std::min(done, total) / kMB),
                 english.toString((total + kMB - 1) / kMB));
    };
    if (c.inBytes) return c.total > 0 ? megabytes(c.done, c.total) : QString();
    QString text;
    if (c.total > 0)
        text = QStringLiteral("%1 of %2 items")
                   .arg(english.toString(std::min(c.done, c.total)), english.toString(c.total));
    else if (c.done > 0)
        text = QStringLiteral("%1 items").arg(english.toString(c.done));
    // Bytes only where one file takes long enough to matter.
    if (c.bytesTotal >= 8 * kMB) {
        const QString bytes = megabytes(c.bytesDone, c.bytesTotal);
        text = text.isEmpty() ? bytes : text + QStringLiteral(" (") + bytes + QLatin1Char(')');
    }
    return text;
}

int ProgressScope::permille() {
    const detail::ProgressCounts& c = counts();
    if (c.total <= 0) return -1;
    // The file in hand counts as a fraction of one item: total 4, done 1, 50 of 100 bytes gives
    // 1.5 items, so 375. The result never exceeds 1000.
    double done = double(std::min(c.done, c.total));
    if (c.bytesTotal > 0 && c.done < c.total)
        done += double(std::min(c.bytesDone, c.bytesTotal)) / double(c.bytesTotal);
    return int(std::min(1000.0, 1000.0 * done / double(c.total)));
}

}  // namespace zpc::platform
