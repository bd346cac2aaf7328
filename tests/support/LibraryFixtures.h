#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

// Code libraries for the plugin check's tests. ELF comes from the system's
// compiler and PE from clang with lld-link, built once per test program;
// Mach-O and PEF are minimal headers, which is all their identification reads.
namespace zpc::test::libraries {

// A shared object of the host (x86-64), and one whose header names another
// machine (e_machine: 3 i386, 183 aarch64, 40 arm).
QByteArray elfSharedObject();
QByteArray elfForMachine(quint16 machine);
// A program linked without position independence, so no shared object.
QByteArray elfExecutable();

// machine: "x64", "x86" or "arm64".
QByteArray peDll(const char* machine = "x64");
QByteArray peExecutable();

// Mach-O headers. The CPU types of <mach/machine.h>.
enum MachCpu : quint32 {
    kI386 = 7,
    kX86_64 = 0x01000007,
    kArm64 = 0x0100000c,
    kPpc = 18,
};
// filetype 6 is a dynamic library, 8 a bundle, 2 a program.
QByteArray machO(MachCpu cpu, quint32 filetype = 6);
// A universal file of the slices, each on its own 4 KB page.
QByteArray universal(const QList<MachCpu>& cpus);
// A PowerPC PEF container header.
QByteArray pef();

// A small PNG.
QByteArray png(int width = 16, int height = 16);

}  // namespace zpc::test::libraries
