#pragma once

#include "archive/PluginCheck.h"

#include <QByteArray>
#include <vector>

namespace zpc::cli {

struct CheckOptions {
    bool json = false;
    bool strict = false;   // warnings fail too
    bool verbose = false;  // information is shown too
};

// Checks the plugin and prints what it found on standard output: one line
// per finding, sorted by path, then the counts; or the JSON document.
// Answers whether it passed (no error; with strict, no warning either) and
// the findings were written.
bool printCheck(model::PluginItemFolder& plugin, const CheckOptions& options);

// The findings as the JSON document the command prints.
QByteArray checkJson(const std::vector<archive::Finding>& findings);

// "2 errors, 1 warning" (and the information, when there is any).
QString countsText(const archive::FindingCounts& counts);

}  // namespace zpc::cli
