#pragma once

#include "Trees.h"

#include <QString>
#include <functional>

namespace zpc::bench {

// Whole runs of zanthpc against the standard tool doing the same work on one
// tree (listing, saving and unpacking each package form), each with its
// peak memory. Without folderForms only the ".kvx" figures.
void packageFigures(const Tree& tree, const QString& label, const QString& work, int runs,
                    bool folderForms, const std::function<bool(const QString&)>& wanted);

// Fails the run unless the package holds the tree's files and bytes.
void checkPackage(const QString& name, const QString& package, const Tree& tree);

}  // namespace zpc::bench
