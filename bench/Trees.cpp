/*
 * Generates plugin folder trees on disk for the benchmarks and counts every file and byte written
 * into the Tree it returns. Writer produces file contents from a fixed seed, so each generator
 * writes the same bytes on every run. Each make function lays out folders under parent and lets
 * Writer write and count the files. makeRepeatedNames instead works through open folder
 * descriptors, writes its one-byte files itself and counts them the same way.
 */
#include "Trees.h"

#include "Harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstdint>
#include <cstring>

namespace zpc::bench {

namespace {

// The four platform folder names, used by makeTypical and makeManySmall.
const char* const kPlatforms[] = {"Mac Carbon Mach-O Universal", "Mac Cocoa", "Windows",
                                  "Linux X86"};

// Deterministic bytes, so every run generates the same trees.
class Writer {
public:
    // Or-ing in 1 keeps the state nonzero, because the shift-xor steps would map zero to zero
    // forever. A 1 MiB block of generated words is made once, and every file is cut from it.
    explicit Writer(uint64_t seed) : mState(seed | 1) {
        mBlock.resize(1 << 20);
        // Steps of 8 fill the block exactly, because 1 << 20 is a multiple of 8.
        for (int i = 0; i < mBlock.size(); i += 8) {
            const uint64_t v = next();
            std::memcpy(mBlock.data() + i, &v, 8);
        }
    }
    // Shift-xor step with shifts 13, 7 and 17; the same seed always gives the same sequence.
    uint64_t next() {
        mState ^= mState << 13;
        mState ^= mState >> 7;
        mState ^= mState << 17;
        return mState;
    }
    // Inclusive at both ends: between(1024, 6144) answers 1024 plus a remainder from 0 to 5120.
    int between(int low, int high) { return low + int(next() % uint64_t(high - low + 1)); }

    void file(Tree& tree, const QString& path, qint64 size) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) fail("cannot write " + path);
        // Start each file at a different place so no two files are alike.
        qint64 offset = qint64(next() % uint64_t(mBlock.size()));
        // Only the first piece starts at offset; later pieces wrap around to the block's start.
        // Example: 3 MiB from offset 0.5 MiB writes 0.5, 1, 1 and 0.5 MiB. A size of zero writes
        // nothing but still counts as a file.
        for (qint64 left = size; left > 0;) {
            const qint64 n = std::min(left, qint64(mBlock.size()) - offset);
            if (f.write(mBlock.constData() + offset, n) != n) fail("cannot write " + path);
            left -= n;
            offset = 0;
        }
        // The counts change only after the whole file is written, because a failed write ends the
        // benchmark first.
        ++tree.files;
        tree.bytes += size;
    }

private:
    uint64_t mState;
    QByteArray mBlock;
};

void mkdir(const QString& path) {
    if (!QDir().mkpath(path)) fail("cannot make " + path);
}

}  // namespace

Tree makeTypical(const QString& parent, bool quick) {
    Tree tree;
    tree.root = parent + "/Typical Plugin";
    Writer w(0x7e57);
    const qint64 unit = quick ? (1 << 16) : (1 << 20);                    // 64 KB or 1 MB
    const int sizes[] = {20, 18, 16, 14, 12, 10, 20, 18, 16, 12, 10, 4};  // 170 units
    int n = 0;
    // n walks the 12 libraries, three per platform, so sizes is read once in order; 170 units make
    // 170 MiB in full mode and about 10.6 MiB in quick mode.
    for (const char* platform : kPlatforms) {
        const QString dir = tree.root + "/Build Resources/" + platform;
        mkdir(dir);
        for (int i = 0; i < 3; ++i, ++n)
            w.file(tree, dir + QString("/Library %1.lib").arg(i + 1), sizes[n] * unit);
    }
    const QString palette = tree.root + "/IDE Resources/Controls Palette";
    mkdir(palette);
    // Names are padded to two digits, as in Control07.png.
    for (int i = 0; i < (quick ? 20 : 50); ++i)
        w.file(tree, palette + QString("/Control%1.png").arg(i, 2, 10, QLatin1Char('0')),
               w.between(1024, 6 * 1024));
    const QString help = tree.root + "/IDE Resources/Help";
    mkdir(help);
    // Help pages are padded to three digits, as in page042.html, each 2 to 24 KB.
    for (int i = 0; i < (quick ? 50 : 200); ++i)
        w.file(tree, help + QString("/page%1.html").arg(i, 3, 10, QLatin1Char('0')),
               w.between(2 * 1024, 24 * 1024));
    return tree;
}

Tree makeManySmall(const QString& parent, bool quick) {
    Tree tree;
    tree.root = parent + "/Many Plugin";
    Writer w(0x5a11);
    const int totalFiles = quick ? 2000 : 20000;
    const int perPlatform = quick ? 2 : 5;
    const int helpFolders = quick ? 30 : 276;
    QStringList folders;
    for (const char* platform : kPlatforms)
        for (int i = 0; i < perPlatform; ++i)
            folders << tree.root + "/Build Resources/" + platform + QString("/lib%1").arg(i);
    for (int i = 0; i < helpFolders; ++i)
        folders << tree.root +
                       QString("/IDE Resources/Help/topic %1").arg(i, 3, 10, QLatin1Char('0'));
    // The palette folder is made but left empty.
    mkdir(tree.root + "/IDE Resources/Controls Palette");
    // Files are spread evenly, and the first remainder folders get one more. Full: 20 + 276 = 296
    // folders, 20000 / 296 = 67 remainder 168, so the first 168 hold 68. Quick: 8 + 30 = 38
    // folders, 52 each, and the first 24 hold 53.
    for (int f = 0; f < folders.size(); ++f) {
        mkdir(folders[f]);
        const int count =
            totalFiles / int(folders.size()) + (f < totalFiles % folders.size() ? 1 : 0);
        for (int i = 0; i < count; ++i)
            w.file(tree, folders[f] + QString("/item%1.dat").arg(i, 3, 10, QLatin1Char('0')),
                   w.between(1024, 16 * 1024));
    }
    return tree;
}

Tree makeHuge(const QString& parent) {
    Tree tree;
    tree.root = parent + "/Huge Plugin";
    Writer w(0x4a6e);
    // Both folders stay empty; only Help holds files.
    mkdir(tree.root + "/Build Resources/Windows");
    mkdir(tree.root + "/IDE Resources/Controls Palette");
    // 2000 folders of 100 files each make 200,000 files.
    for (int f = 0; f < 2000; ++f) {
        const QString folder =
            tree.root + QString("/IDE Resources/Help/topic %1").arg(f, 4, 10, QLatin1Char('0'));
        mkdir(folder);
        for (int i = 0; i < 100; ++i)
            w.file(tree, folder + QString("/item%1.dat").arg(i, 2, 10, QLatin1Char('0')),
                   w.between(1024, 4 * 1024));
    }
    return tree;
}

Tree makeBig(const QString& parent) {
    Tree tree;
    tree.root = parent + "/Big Plugin";
    Writer w(0xb16);
    const QString dir = tree.root + "/Build Resources/Linux X86";
    mkdir(dir);
    mkdir(tree.root + "/IDE Resources");
    // The size is computed as a qint64: 900 << 20 bytes.
    for (int i = 0; i < 3; ++i)
        w.file(tree, dir + QString("/Library %1.so").arg(i + 1), qint64(900) << 20);
    return tree;
}

Tree makeRepeatedNames(const QString& parent, int entries, bool deep, bool unique) {
    Tree tree;
    tree.root = parent + QString("/%1 %2 Plugin").arg(deep ? "Deep" : "Flat").arg(entries);
    const QString help = tree.root + "/IDE Resources/Help";
    mkdir(help);
    // Each level adds three entries, so entries 9 makes 3 levels and a count that is not a
    // multiple of 3 rounds down.
    const int levels = entries / 3;
    // Made relative to open folders: the chain's paths exceed the path limit.
    int at = ::open(QFile::encodeName(help).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) fail("cannot open " + help);
    // Creates name inside the folder open as in and answers a descriptor for it, which the caller
    // must close.
    auto makeFolder = [&](int in, const QByteArray& name) {
        if (::mkdirat(in, name.constData(), 0755) != 0) fail("cannot make " + QString(name));
        const int fd = ::openat(in, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) fail("cannot open " + QString(name));
        return fd;
    };
    // Each file holds the single byte "x" and counts as one file and one byte.
    auto makeFile = [&](int in, const char* name) {
        const int fd = ::openat(in, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, "x", 1) != 1) fail(QString("cannot write ") + name);
        ::close(fd);
        ++tree.files;
        ++tree.bytes;
    };
    for (int k = 1; k <= levels; ++k) {
        if (deep) {
            // Deep level k: a side folder, z or z<k>, holding file f, placed beside the next chain
            // folder c.
            const int side = makeFolder(at, unique ? "z" + QByteArray::number(k) : "z");
            makeFile(side, "f");
            ::close(side);
            // The old folder is closed only after the next one is open, so at always refers to the
            // deepest chain folder.
            const int next = makeFolder(at, "c");
            ::close(at);
            at = next;
        } else {
            // Flat level k: e<k> sits in Help and holds f and a folder named e<k+1>, the same name
            // as the next top-level folder, or u<k+1> when unique.
            const int folder = makeFolder(at, "e" + QByteArray::number(k));
            makeFile(folder, "f");
            ::close(makeFolder(folder, (unique ? "u" : "e") + QByteArray::number(k + 1)));
            ::close(folder);
        }
    }
    ::close(at);
    return tree;
}

}  // namespace zpc::bench
