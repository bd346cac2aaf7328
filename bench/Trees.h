#pragma once

#include <QString>

// The generated plugin folders the benchmarks work on.
namespace zpc::bench {

struct Tree {
    QString root;  // the plugin's folder
    int files = 0;
    qint64 bytes = 0;
};

// 4 platform folders with 3 libraries of 2-20 MB each, 50 icons, 200 help
// pages: about 170 MB. Quick: the same shape at about a sixteenth of the size.
Tree makeTypical(const QString& parent, bool quick);

// 20,000 files of 1-16 KB in about 300 folders, most of them side by side in
// "Help". Quick: 2,000 files in about 40 folders.
Tree makeManySmall(const QString& parent, bool quick);

// 200,000 files of 1-4 KB, 100 to a folder.
Tree makeHuge(const QString& parent);

// Three libraries of 900 MiB each (a package row holds at most 10^9 bytes).
Tree makeBig(const QString& parent);

// About `entries` entries in "Help", where a name repeats deeper down, the
// shape that made reading quadratic. Deep: a chain c/c/c/... whose every level
// also holds a folder "z" with one file (unique: "z1", "z2", ...); paths grow
// far beyond the system's path limit. Flat: folders e1 ... eN side by side,
// each holding a file and the folder named like the next one.
Tree makeRepeatedNames(const QString& parent, int entries, bool deep, bool unique);

}  // namespace zpc::bench
