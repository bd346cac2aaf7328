#include "platform/PackageTime.h"

#include <QString>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zpc::platform {

namespace {
int gScopes = 0;

// The epoch's seconds; -1 when it is not set, -2 when it is no such number.
// Read each time: a build pipeline (or a test) sets it when it wants it.
qint64 givenEpoch() {
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    if (!epoch || !*epoch) return -1;
    if (*epoch < '0' || *epoch > '9') return -2;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(epoch, &end, 10);
    return *end == '\0' && errno == 0 ? qint64(value) : -2;
}

}  // namespace

qint64 packageTime(qint64 sourceTime) {
    if (const qint64 epoch = givenEpoch(); epoch >= 0) return epoch;
    return sourceTime >= 0 ? sourceTime : kUnknownSourceTime;
}

QString packageTimeProblem() {
    if (givenEpoch() != -2) return {};
    return QStringLiteral("SOURCE_DATE_EPOCH is \"%1\", not a whole number of seconds since 1970")
        .arg(QString::fromLocal8Bit(std::getenv("SOURCE_DATE_EPOCH")));
}

PackageTimesScope::PackageTimesScope() {
    ++gScopes;
}
PackageTimesScope::~PackageTimesScope() {
    --gScopes;
}
bool PackageTimesScope::active() {
    return gScopes > 0;
}

}  // namespace zpc::platform
