/*
 * Measures how long the UI would go unserved while opening a large zipped package or a large file
 * that is no picture, each against the same work on a small input. A StretchMeter is handed to a
 * ScopedUI for the whole call and turns each yieldPoint into a timestamp, so longestDuring reports
 * the longest gap between two yields. bestStretch keeps the smallest such gap over several runs,
 * with untimed preparation before each run. Inputs are built in the work folder and removed
 * afterwards, and each figure prints the large-input stretch as ours and the small-input stretch
 * as ref.
 */
#include "FreezeFigures.h"

#include "Harness.h"

#include "archive/PluginArchive.h"
#include "model/ZanthPackage.h"
#include "platform/Picture.h"
#include "platform/UIServices.h"
#include "platform/Yield.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <chrono>

namespace zpc::bench {

using archive::PluginArchive;

namespace {

// Seconds on the steady clock as a double; only the difference between two calls means anything.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Stands in for the window's services and measures the longest time between
// two visits (the first stretch starts with the operation, the last ends
// with it). Every dialog is cancelled.
class StretchMeter : public platform::UIServices {
public:
    void msgBox(const QString&) override {}
    int messageDialog(const platform::MessageDialogRequest&) override {
        return platform::kAnswerCancel;
    }
    int popUpMenu(const platform::PopUpMenuRequest&) override { return -1; }
    void revealFile(const platform::FolderItemPtr&) override {}
    bool launchFile(const platform::FolderItemPtr&) override { return false; }
    // Each yield closes one stretch and opens the next, so an operation that yields often shows
    // short stretches.
    void yieldPoint() override { mark(); }

    // The reset keeps an earlier run's longest gap from carrying over, and the final mark closes
    // the stretch that ends with the op. Example: start at 0, yields at 0.1 and 0.5, op ends at
    // 0.6; the gaps are 0.1, 0.4 and 0.1, so the answer is 0.4.
    double longestDuring(const std::function<void()>& op) {
        mLongest = 0;
        mLast = now();
        op();
        mark();
        return mLongest;
    }

protected:
    // No file is ever chosen.
    platform::FolderItemPtr showFileDialog(const platform::FileDialogRequest&) override {
        return nullptr;
    }

private:
    void mark() {
        const double t = now();
        mLongest = std::max(mLongest, t - mLast);
        mLast = t;
    }
    double mLongest = 0;
    double mLast = 0;
};

// Keeps the smallest of the runs' longest stretches. prepare runs before longestDuring starts its
// clock, so it is never measured. With runs of zero the answer stays 1e300.
double bestStretch(StretchMeter& meter, int runs, const std::function<void()>& op,
                   const std::function<void()>& prepare) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        if (prepare) prepare();
        best = std::min(best, meter.longestDuring(op));
    }
    return best;
}

// Wraps a path in single quotes for sh and turns each quote inside into '\'' , so a'b becomes
// 'a'\''b'.
QString quoted(const QString& path) {
    QString out = path;
    out.replace("'", "'\\''");
    return "'" + out + "'";
}

// zip -r of the tree's folder into package (the form our saves write).
void zipTree(const QString& root, const QString& package) {
    // Removed first because zip -r adds to an archive that already exists instead of starting a
    // new one.
    QFile::remove(package);
    const QFileInfo info(root);
    // zip runs from the tree's parent with the folder's bare name, so every entry path begins with
    // that folder's name; timeCommand ends the benchmark if zip fails.
    timeCommand({"sh", "-c",
                 "cd " + quoted(info.path()) + " && zip -qr " + quoted(package) + " " +
                     quoted(info.fileName())});
}

// A file of that size that no picture format recognises: the header of a
// library, the rest sparse.
QString libraryFile(const QString& path, qint64 size) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) fail("cannot write " + path);
    QByteArray header("\xcf\xfa\xed\xfe\x07\x00\x00\x01\x03\x00\x00\x00", 12);
    // Only the first 4096 bytes are written: the 12 header bytes, padded with one repeated fill
    // byte.
    header += QByteArray(4096 - header.size(), '\x11');
    f.write(header);
    // resize extends the file past the written block without writing the rest, so a 300 MiB file
    // costs little disk on a filesystem that keeps holes.
    if (!f.resize(size)) fail("cannot size " + path);
    return path;
}

}  // namespace

void freezeFigures(const Tree& many, const QString& work, bool quick, int runs,
                   const std::function<bool(const char*)>& wanted) {
    // The meter is shared with scope, which holds it until the function returns, so both figures
    // measure through this one instance.
    auto meter = std::make_shared<StretchMeter>();
    platform::ScopedUI scope(meter);

    if (wanted("freeze_open_zanth_many")) {
        const QString dir = work + "/freeze";
        // Clearing first leaves nothing from an earlier run in the folder.
        removeTree(dir);
        QDir().mkpath(dir + "/Small Plugin/Build Resources/Windows");
        // The small tree holds 20 files of 4096 bytes, each filled with its own letter.
        for (int i = 0; i < 20; ++i) {
            QFile f(dir + QString("/Small Plugin/Build Resources/Windows/item%1.dat").arg(i));
            if (!f.open(QIODevice::WriteOnly)) fail("cannot write the small tree");
            f.write(QByteArray(4096, char('a' + i)));
        }
        const QString big = dir + "/many.zanth_plugin", small = dir + "/small.zanth_plugin";
        zipTree(many.root, big);
        zipTree(dir + "/Small Plugin", small);
        std::shared_ptr<PluginArchive> opened;
        // prepare drops the previous run's archive and its extraction folders, so each timed open
        // extracts from scratch.
        auto openOne = [&](const QString& package) {
            return bestStretch(
                *meter, runs,
                [&] {
                    opened =
                        PluginArchive::create(platform::folderItemForPath(package), false, nullptr);
                },
                [&] {
                    opened.reset();
                    model::ZanthPackage::removeExtractionFolders();
                });
        };
        // Checked here, because openOne(small) overwrites opened.
        const double ours = openOne(big);
        if (!opened || !opened->dataSource()) fail("freeze_open_zanth_many: nothing opened");
        const double ref = openOne(small);
        // Final cleanup, so no archive or extraction folder outlives the figure.
        opened.reset();
        model::ZanthPackage::removeExtractionFolders();
        removeTree(dir);
        print({"freeze_open_zanth_many", ours, ref, std::nullopt});
    }

    if (wanted("freeze_open_large_file")) {
        // 32 MiB in quick mode, else 300 MiB; shifting left by 20 turns the count into MiB.
        const QString large = libraryFile(work + "/large.dylib", (quick ? 32ll : 300ll) << 20);
        const QString small = libraryFile(work + "/small.dylib", 8192);
        auto openOne = [&](const QString& path) {
            return bestStretch(*meter, runs,
                               [&] {
                                   // A library must not open as a picture, so a truthy result ends
                                   // the benchmark and only the rejection is timed.
                                   if (platform::Picture::Open(platform::folderItemForPath(path)))
                                       fail("freeze_open_large_file: a library read as a picture");
                               },
                               {});
        };
        // The small file is the reference; a ratio near 1 means the time before rejection does not
        // grow with the file's size.
        const double ours = openOne(large), ref = openOne(small);
        QFile::remove(large);
        QFile::remove(small);
        print({"freeze_open_large_file", ours, ref, std::nullopt});
    }
}

}  // namespace zpc::bench
