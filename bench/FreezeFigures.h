#pragma once

#include "Trees.h"

#include <QString>
#include <functional>

// How long the windows would stand still: the longest stretch during an
// operation in which the event loop was not served, on a large input against
// the same work on a small one (a ratio near 1: the stretch does not grow with
// the input).
//   freeze_open_zanth_many   opening a zipped package of the many-small tree
//   freeze_open_large_file   what a double-click does with a large file that
//                            is no picture (against a small one)
namespace zpc::bench {

void freezeFigures(const Tree& many, const QString& work, bool quick, int runs,
                   const std::function<bool(const char*)>& wanted);

}  // namespace zpc::bench
