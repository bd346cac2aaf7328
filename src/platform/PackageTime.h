#pragma once

#include <QString>
#include <QtGlobal>

namespace zpc::platform {

// Packages carry no time of the save, so one plugin packs to the same bytes
// every time: an entry takes its source's time, or SOURCE_DATE_EPOCH (whole
// seconds) when that is set, and an entry whose source has no time
// (bytes held in memory) takes kUnknownSourceTime.
constexpr qint64 kUnknownSourceTime = 315532800;  // 1980-01-01 00:00 UTC, the first a zip holds

// The time a package gives an entry whose source was last changed at
// sourceTime (seconds since the epoch; negative: unknown).
qint64 packageTime(qint64 sourceTime);
// Why no package may be made now (a SOURCE_DATE_EPOCH that is no time in
// seconds: the package would silently take other times), or empty.
QString packageTimeProblem();

// A zip entry's time is a date of years 1980 to 2107 (read in UTC, as zip
// runs): a time past either end is given that end, never a wrapped year.
constexpr qint64 kLastZipTime = 4354819198;  // 2107-12-31 23:59:58 UTC
constexpr qint64 zipTime(qint64 t) {
    return t < kUnknownSourceTime ? kUnknownSourceTime : t > kLastZipTime ? kLastZipTime : t;
}

// While one lives, files written to disk take package times and normalised
// permissions (the working folder of a zipped package).
class PackageTimesScope {
public:
    PackageTimesScope();
    ~PackageTimesScope();
    PackageTimesScope(const PackageTimesScope&) = delete;
    PackageTimesScope& operator=(const PackageTimesScope&) = delete;
    static bool active();
};

}  // namespace zpc::platform
