#include "platform/PackageTime.h"

#include <cstdlib>
#include <cstring>

namespace zpc::platform {

namespace {
int gScopes = 0;
}

qint64 packageTime(qint64 sourceTime) {
    // Read each time: a build pipeline (or a test) sets it when it wants it.
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
        char* end = nullptr;
        const long long value = std::strtoll(epoch, &end, 10);
        if (*end == '\0' && value >= 0) return qint64(value);
    }
    return sourceTime >= 0 ? sourceTime : kUnknownSourceTime;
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
