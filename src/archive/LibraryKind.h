#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace zpc::archive {

// What the first bytes of a file say about it as a code library, as libmagic
// (the library behind file(1)) identifies it.
struct LibraryKind {
    enum Format : unsigned {
        NotALibrary = 0,
        Elf = 1u << 0,
        Pe = 1u << 1,
        MachO = 1u << 2,           // thin
        MachOUniversal = 1u << 3,  // several slices
        Pef = 1u << 4,
    };
    Format format = NotALibrary;
    // An ELF shared object, a PE DLL; Mach-O and PEF always.
    bool loadable = false;
    // The processors it runs on, one per slice: "x86-64", "i386", "arm64",
    // "arm", "ppc", "ppc64", or libmagic's own word for others. Empty when
    // unknown (a universal file whose slices lie beyond the bytes read).
    QStringList cpus;
    // For people: "PE32+ DLL, x86-64", "universal Mach-O, x86-64 + arm64";
    // for a file that is no library, libmagic's description ("ASCII text").
    QString what;
};

// Whether the bytes start as one of the formats above can (ELF, MZ, Mach-O
// thin or universal, PEF). Only such files are worth libmagic's full
// database: no other can turn out to be a library.
bool mayBeLibrary(const QByteArray& head);

// Identifies the bytes (the start of a file). Empty when libmagic cannot be
// used, with the reason in *error.
LibraryKind identifyLibrary(const QByteArray& head, QString* error = nullptr);

// libmagic's own description of the bytes (exposed for tests).
QString describeWithMagic(const QByteArray& head, QString* error = nullptr);

// Turns a libmagic description into a LibraryKind.
LibraryKind parseMagicDescription(const QString& description);

}  // namespace zpc::archive
