/*
 * Times zanthpc's list, save and unpack commands on a generated tree against standard tools doing
 * the same work, using paired runs, and checks the results against the tree's file and byte
 * counts. Everything goes under one work folder per label: out for zanthpc, ref for the standard
 * tool, and packages for inputs built once. out and ref are emptied before each timed run by the
 * fresh callback. Only figures whose names wanted accepts are run, and the work folder is removed
 * at the end.
 */
#include "PackageFigures.h"

#include "Harness.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace zpc::bench {

namespace {

// Single-quotes a path for sh, turning each inner quote into '\'' , so a'b becomes 'a'\''b'.
QString quoted(const QString& path) {
    QString out = path;
    out.replace("'", "'\\''");
    return "'" + out + "'";
}

void makeDir(const QString& path) {
    if (!QDir().mkpath(path)) fail("cannot make " + path);
}

// The files below a folder and their bytes must be the tree's.
void checkCopy(const QString& name, const QString& copy, const Tree& tree) {
    // Counts files, hidden ones included, at every depth and sums their sizes; folders are not
    // counted, which matches the tree's totals.
    int files = 0;
    qint64 bytes = 0;
    QDirIterator it(copy, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        bytes += QFileInfo(it.next()).size();
        ++files;
    }
    // A mismatch ends the benchmark with both counts in the message.
    if (files != tree.files || bytes != tree.bytes)
        fail(QString("%1: %2 holds %3 files, %4 bytes").arg(name, copy).arg(files).arg(bytes));
}

}  // namespace

void checkPackage(const QString& name, const QString& package, const Tree& tree) {
    // sqlite3 prints the count and the sum joined by one space, such as "2000 18234567", and that
    // text must equal the tree's totals; the condition on mode limits which rows are counted.
    const QByteArray counted =
        outputOf({"sqlite3", package,
                  "SELECT count(*) || ' ' || sum(sz) FROM sqlar WHERE mode & 61440 = 32768"})
            .trimmed();
    if (counted != QByteArray::number(tree.files) + ' ' + QByteArray::number(tree.bytes))
        fail(name + ": the package is incomplete: " + QString::fromLatin1(counted));
}

void packageFigures(const Tree& tree, const QString& label, const QString& work, int runs,
                    bool folderForms, const std::function<bool(const QString&)>& wanted) {
    // The path of the program under test comes from ZPC_ZANTHPC, defined at build time.
    const QString zanthpc = QStringLiteral(ZPC_ZANTHPC);
    const QFileInfo root(tree.root);
    const QString parent = root.absolutePath(), folder = root.fileName();
    const QString base = work + "/pkg-" + label;
    const QString out = base + "/out", ref = base + "/ref";
    removeTree(base);
    makeDir(base);
    // Serves as paired's prepare: it empties out before each zanthpc run and ref before each run
    // of the standard tool.
    auto fresh = [&](bool ours) {
        const QString& dir = ours ? out : ref;
        removeTree(dir);
        makeDir(dir);
    };
    // With label "typical", name("kvx_save", "_vs_tar") gives "kvx_save_typical_vs_tar".
    auto name = [&](const char* what, const char* suffix = "") {
        return QString("%1_%2%3").arg(what, label, suffix);
    };

    // The standard tool's own way of filling the same table, uncompressed.
    const QString fill =
        "CREATE TABLE sqlar(name TEXT PRIMARY KEY, mode INT, mtime INT, sz INT, data BLOB);"
        "INSERT INTO sqlar SELECT name, mode, mtime, ifnull(length(data), 0), data FROM fsdir(" +
        quoted(folder).replace("'\\''", "''") + ");";
    // Shared by both save figures; zanthpc names the package after the tree's folder, inside out.
    const QStringList saveKvx{zanthpc, "convert", tree.root, "--to", "kvx", "-o", out};
    if (wanted(name("kvx_save", "_vs_sqlite3"))) {
        // The reference runs sqlite3 from the tree's parent, so fsdir in fill finds the folder by
        // its bare name. fill's folder literal comes from shell quoting with '\'' replaced by '',
        // so a'b becomes 'a''b', and the whole SQL is then quoted again for sh.
        Figure f = paired(name("kvx_save", "_vs_sqlite3"), runs, fresh, saveKvx,
                          {"sh", "-c",
                           "cd " + quoted(parent) + " && exec sqlite3 " + quoted(ref + "/ref.kvx") +
                               " " + quoted(fill)});
        // Both packages must hold all of the tree's files and bytes before the figure is printed.
        checkPackage(f.name, out + "/" + folder + ".kvx", tree);
        checkPackage(f.name, ref + "/ref.kvx", tree);
        print(f);
    }
    if (wanted(name("kvx_save", "_vs_tar"))) {
        // The tar figure has no content check.
        print(paired(name("kvx_save", "_vs_tar"), runs, fresh, saveKvx,
                     {"tar", "-cf", ref + "/out.tar", "-C", parent, folder}));
    }

    const QString packages = base + "/packages";
    const QString kvx = packages + "/" + folder + ".kvx";
    const QString zanth = packages + "/" + folder + ".zanth_plugin";
    makeDir(packages);
    if (wanted(name("kvx_list")) || wanted(name("kvx_to_folder"))) {
        // Built once, untimed, and only when a figure needs it; checked first so later figures
        // never time an incomplete package.
        runCommand({zanthpc, "convert", tree.root, "--to", "kvx", "-o", packages});
        checkPackage("kvx package", kvx, tree);
    }
    // No prepare, since listing writes nothing that needs clearing.
    if (wanted(name("kvx_list")))
        print(paired(name("kvx_list"), runs, {}, {zanthpc, "list", kvx},
                     {"sqlite3", kvx, "-A", "-t"}));
    if (wanted(name("kvx_to_folder"))) {
        // sqlite3 -A -x -C ref extracts into ref and recreates the folder under its own name,
        // which checkCopy then walks.
        Figure f = paired(name("kvx_to_folder"), runs, fresh,
                          {zanthpc, "convert", kvx, "--to", "folder", "-o", out},
                          {"sqlite3", kvx, "-A", "-x", "-C", ref});
        checkCopy(f.name, out + "/" + folder, tree);
        checkCopy(f.name, ref + "/" + folder, tree);
        print(f);
    }
    if (folderForms) {
        // find, listing every path below the root, is the reference.
        if (wanted(name("folder_list")))
            print(paired(name("folder_list"), runs, {}, {zanthpc, "list", tree.root},
                         {"find", tree.root}));
        if (wanted(name("folder_save"))) {
            // cp -r copies into ref/copy; only zanthpc's copy is checked.
            Figure f = paired(name("folder_save"), runs, fresh,
                              {zanthpc, "convert", tree.root, "--to", "folder", "-o", out},
                              {"cp", "-r", tree.root, ref + "/copy"});
            checkCopy(f.name, out + "/" + folder, tree);
            print(f);
        }
        if (wanted(name("zanth_save"))) {
            // zip runs from the parent, so its entries begin with the folder's name; neither
            // output is checked.
            Figure f = paired(name("zanth_save"), runs, fresh,
                              {zanthpc, "convert", tree.root, "--to", "zanth", "-o", out},
                              {"sh", "-c",
                               "cd " + quoted(parent) + " && exec zip -r " +
                                   quoted(ref + "/ref.zip") + " " + quoted(folder)});
            print(f);
        }
        if (wanted(name("zanth_to_folder"))) {
            // The zanth package is built here, untimed, before its unpacking is timed against
            // unzip.
            runCommand({zanthpc, "convert", tree.root, "--to", "zanth", "-o", packages});
            Figure f = paired(name("zanth_to_folder"), runs, fresh,
                              {zanthpc, "convert", zanth, "--to", "folder", "-o", out},
                              {"unzip", "-q", zanth, "-d", ref});
            checkCopy(f.name, out + "/" + folder, tree);
            print(f);
        }
    }
    // Removes everything this call made, packages included.
    removeTree(base);
}

}  // namespace zpc::bench
