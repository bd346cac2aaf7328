/*
 * Builds the binary libraries and pictures that the plugin check's tests feed in, each answered as
 * raw bytes. ELF and PE come from running a compiler and linker through make, which keeps every
 * result by key in a process-wide table, so each kind is built at most once per test program.
 * Mach-O, universal, PEF and PNG bytes are put together in memory. elfForMachine patches a copy of
 * the built shared object rather than building another.
 */
#include "support/LibraryFixtures.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QtEndian>
#include <memory>

namespace zpc::test::libraries {

namespace {

// One folder for the whole test program: each library is built once.
TempDir& workshop() {
    // Made once and never destroyed, so the folder and every built file stay for the whole test
    // program.
    static auto* dir = new TempDir();
    return *dir;
}

QHash<QString, QByteArray>& built() {
    static QHash<QString, QByteArray> cache;
    return cache;
}

const char* const kSource = "extern \"C\" int plugin_entry(int x) { return x + 1; }\n";
const char* const kProgram = "int main() { return 0; }\n";

// Runs a tool in the workshop and answers the bytes of what it made.
QByteArray make(const QString& key, const QString& source, const QList<QStringList>& steps,
                const QString& output) {
    // A cached key answers at once without touching the folder or running any tool.
    auto it = built().find(key);
    if (it != built().end()) return *it;
    TempDir& dir = workshop();
    dir.write(key + QStringLiteral(".cpp"), source.toUtf8());
    for (const QStringList& step : steps) {
        // An empty tool name comes from a build setting left empty, so the test fails with a setup
        // hint instead of running nothing.
        if (step.first().isEmpty()) {
            ADD_FAILURE() << "no tool to build " << key.toStdString()
                          << " (needs clang and lld: see setup.sh)";
            // Failures are not cached, so every later call tries the build again and reports
            // again.
            return {};
        }
        QStringList args = step.mid(1);
        // "@" marks a workshop path: "@elf_so.so" becomes the folder path, a slash, then
        // "elf_so.so".
        for (QString& a : args) a.replace(QStringLiteral("@"), dir.path() + QLatin1Char('/'));
        const ProcessResult r = runProcess(step.first(), args);
        if (r.exitCode != 0) {
            ADD_FAILURE() << "building " << key.toStdString()
                          << " failed: " << r.output.toStdString();
            return {};
        }
    }
    // A missing output reads as empty bytes, and those are cached like any other result.
    const QByteArray bytes = dir.read(output);
    built().insert(key, bytes);
    return bytes;
}

QString cxx() {
    return QStringLiteral(ZPC_TEST_CXX);
}

QByteArray le32(quint32 v) {
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}
QByteArray be32(quint32 v) {
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

}  // namespace

QByteArray elfSharedObject() {
    return make(QStringLiteral("elf_so"), QLatin1String(kSource),
                {{cxx(), QStringLiteral("-shared"), QStringLiteral("-fPIC"), QStringLiteral("-o"),
                  QStringLiteral("@elf_so.so"), QStringLiteral("@elf_so.cpp")}},
                QStringLiteral("elf_so.so"));
}

QByteArray elfForMachine(quint16 machine) {
    QByteArray elf = elfSharedObject();
    // Under 20 bytes, as after a failed build, there is no machine field to patch, so the bytes
    // come back unchanged.
    if (elf.size() < 20) return elf;
    qToLittleEndian(machine, elf.data() + 18);  // e_machine
    return elf;
}

QByteArray elfExecutable() {
    return make(QStringLiteral("elf_exe"), QLatin1String(kProgram),
                {{cxx(), QStringLiteral("-no-pie"), QStringLiteral("-o"),
                  QStringLiteral("@elf_exe"), QStringLiteral("@elf_exe.cpp")}},
                QStringLiteral("elf_exe"));
}

QByteArray peDll(const char* machine) {
    const QString m = QLatin1String(machine);
    // "x86" and "arm64" pick their own targets; anything else builds for x86-64. The machine text
    // still goes to /machine: as given.
    const QString target = m == QLatin1String("x86")     ? QStringLiteral("i686-pc-windows-msvc")
                           : m == QLatin1String("arm64") ? QStringLiteral("aarch64-pc-windows-msvc")
                                                         : QStringLiteral("x86_64-pc-windows-msvc");
    // The key carries the machine, so each machine's DLL is built and cached on its own.
    const QString key = QStringLiteral("pe_") + m;
    return make(key, QLatin1String(kSource),
                {{QStringLiteral(ZPC_TEST_CLANG), QStringLiteral("--target=") + target,
                  QStringLiteral("-c"), QStringLiteral("-o"), QStringLiteral("@%1.obj").arg(key),
                  QStringLiteral("@%1.cpp").arg(key)},
                 {QStringLiteral(ZPC_TEST_LLD_LINK), QStringLiteral("/dll"),
                  QStringLiteral("/noentry"), QStringLiteral("/machine:") + m,
                  QStringLiteral("/out:@%1.dll").arg(key), QStringLiteral("@%1.obj").arg(key)}},
                key + QStringLiteral(".dll"));
}

QByteArray peExecutable() {
    return make(QStringLiteral("pe_exe"), QLatin1String(kProgram),
                {{QStringLiteral(ZPC_TEST_CLANG), QStringLiteral("--target=x86_64-pc-windows-msvc"),
                  QStringLiteral("-c"), QStringLiteral("-o"), QStringLiteral("@pe_exe.obj"),
                  QStringLiteral("@pe_exe.cpp")},
                 {QStringLiteral(ZPC_TEST_LLD_LINK), QStringLiteral("/entry:main"),
                  QStringLiteral("/subsystem:console"), QStringLiteral("/out:@pe_exe.exe"),
                  QStringLiteral("@pe_exe.obj")}},
                QStringLiteral("pe_exe.exe"));
}

QByteArray machO(MachCpu cpu, quint32 filetype) {
    // Only the 64-bit CPU types in MachCpu (kX86_64, kArm64) have this bit set.
    const bool is64 = (cpu & 0x01000000u) != 0;
    // PowerPC files are big-endian, the others little-endian.
    auto word = [&](quint32 v) { return cpu == kPpc ? be32(v) : le32(v); };
    QByteArray h = word(is64 ? 0xfeedfacfu : 0xfeedfaceu);
    h += word(cpu);
    h += word(cpu == kX86_64 || cpu == kI386 ? 3 : 0);  // subtype "all"
    h += word(filetype);
    h += word(0);     // ncmds
    h += word(0);     // sizeofcmds
    h += word(0x85);  // flags: no undefined symbols, dyld link, two-level names
    // A 64-bit header has one more reserved word: 32 bytes instead of 28, before the 64 zero
    // bytes.
    if (is64) h += word(0);
    return h + QByteArray(64, '\0');
}

QByteArray universal(const QList<MachCpu>& cpus) {
    const int page = 4096;
    // The fat header and its entries are big-endian whatever the slices are.
    QByteArray fat = be32(0xcafebabeu) + be32(quint32(cpus.size()));
    QByteArray slices;
    for (int i = 0; i < cpus.size(); ++i) {
        const QByteArray slice = machO(cpus[i]);
        // Each entry holds the CPU, subtype, offset, size and alignment as a power of two; 12
        // gives 4096, matching the page. Slice i starts at 4096 * (i + 1).
        fat += be32(cpus[i]) + be32(cpus[i] == kX86_64 || cpus[i] == kI386 ? 3 : 0) +
               be32(quint32(page * (i + 1))) + be32(quint32(slice.size())) + be32(12);
        slices += slice.leftJustified(page, '\0');
    }
    // With two CPUs the 48-byte header pads to 4096, the slices sit at 4096 and 8192, and the file
    // is 12288 bytes.
    return fat.leftJustified(page, '\0') + slices;
}

QByteArray pef() {
    QByteArray h = QByteArrayLiteral("Joy!peffpwpc");
    h += be32(1);  // format version
    // 12 bytes of tag, a 4-byte version and 52 zero bytes make a 68-byte header.
    return h + QByteArray(52, '\0');
}

QByteArray png(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(qRgba(200, 40, 40, 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

}  // namespace zpc::test::libraries
