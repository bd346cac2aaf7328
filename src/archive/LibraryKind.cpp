#include "archive/LibraryKind.h"

#include <magic.h>
#include <QRegularExpression>
#include <memory>

namespace zpc::archive {

namespace {

struct MagicCookie {
    magic_t cookie = nullptr;
    QString error;
    ~MagicCookie() {
        if (cookie) magic_close(cookie);
    }
};

// Two handles for the process, each loaded on first use: the whole database
// for what may be a library, and only the text and encoding tests for the
// rest (the whole database costs about a millisecond a file, and nothing in
// it can make a library of a file that starts otherwise). Loading maps the
// compiled database, so it is cheap; doing it per file would not be.
MagicCookie& magic(bool whole) {
    auto open = [](int extra) {
        MagicCookie m;
        // Nothing is decompressed or looked into as an archive or document.
        const int flags = MAGIC_RAW | MAGIC_NO_CHECK_COMPRESS | MAGIC_NO_CHECK_TAR |
                          MAGIC_NO_CHECK_CDF | MAGIC_NO_CHECK_CSV | MAGIC_NO_CHECK_JSON |
                          MAGIC_NO_CHECK_APPTYPE | MAGIC_NO_CHECK_TOKENS | extra;
        m.cookie = magic_open(flags);
        if (!m.cookie) {
            m.error = QStringLiteral("libmagic cannot start");
        } else if (magic_load(m.cookie, nullptr) != 0) {
            m.error = QStringLiteral("libmagic has no database: %1")
                          .arg(QString::fromLocal8Bit(magic_error(m.cookie)));
            magic_close(m.cookie);
            m.cookie = nullptr;
        }
        return m;
    };
    if (whole) {
        static MagicCookie full = open(0);
        return full;
    }
    static MagicCookie plain = open(MAGIC_NO_CHECK_SOFT);
    return plain;
}

// The processor names of ELF, PE and Mach-O headers, as libmagic writes
// them, in one vocabulary.
QString normalCpu(QString cpu) {
    cpu = cpu.trimmed();
    static const struct {
        const char* magic;
        const char* normal;
    } kNames[] = {
        {"x86-64", "x86-64"},     {"x86_64", "x86-64"},
        {"x86_64h", "x86-64"},    {"Intel 80386", "i386"},
        {"i386", "i386"},         {"Intel i386", "i386"},
        {"ARM aarch64", "arm64"}, {"Aarch64", "arm64"},
        {"arm64", "arm64"},       {"arm64e", "arm64"},
        {"ARM", "arm"},           {"PowerPC or cisco 4500", "ppc"},
        {"ppc", "ppc"},           {"64-bit PowerPC or cisco 7500", "ppc64"},
        {"ppc64", "ppc64"},       {"PowerPC", "ppc"},
    };
    for (const auto& name : kNames)
        if (cpu.compare(QLatin1String(name.magic), Qt::CaseInsensitive) == 0)
            return QLatin1String(name.normal);
    // Subtypes of the PowerPC family ("ppc7400", "ppc970").
    if (cpu.startsWith(QLatin1String("ppc")) && !cpu.startsWith(QLatin1String("ppc64")))
        return QStringLiteral("ppc");
    return cpu;
}

LibraryKind parseElf(const QString& d) {
    // "ELF 64-bit LSB shared object, x86-64, version 1 (SYSV)"
    static const QRegularExpression re(
        QStringLiteral("^ELF (\\d+-bit) (?:LSB|MSB) ([^,]+), ([^,]+)"));
    const auto m = re.match(d);
    LibraryKind kind;
    kind.format = LibraryKind::Elf;
    if (!m.hasMatch()) {
        kind.what = d.section(QLatin1Char(','), 0, 0);
        return kind;
    }
    const QString type = m.captured(2).trimmed();
    kind.loadable = type == QLatin1String("shared object");
    kind.cpus << normalCpu(m.captured(3));
    kind.what = QStringLiteral("ELF %1 %2, %3").arg(m.captured(1), type, kind.cpus.first());
    return kind;
}

LibraryKind parsePe(const QString& d) {
    // "PE32+ executable (DLL) (GUI) x86-64, for MS Windows, 3 sections"
    // "PE32 executable (DLL) (console) Intel 80386 Mono/.Net assembly, for MS Windows"
    LibraryKind kind;
    kind.format = LibraryKind::Pe;
    const QString bits =
        d.startsWith(QLatin1String("PE32+")) ? QStringLiteral("PE32+") : QStringLiteral("PE32");
    QString rest = d.mid(d.indexOf(QLatin1String("executable")) + 10).trimmed();
    while (rest.startsWith(QLatin1Char('('))) {
        const qsizetype close = rest.indexOf(QLatin1Char(')'));
        if (close < 0) break;
        if (rest.left(close + 1) == QLatin1String("(DLL)")) kind.loadable = true;
        rest = rest.mid(close + 1).trimmed();
    }
    for (const char* end : {",", " (", " Mono", " for MS"}) {
        const qsizetype at = rest.indexOf(QLatin1String(end));
        if (at >= 0) rest.truncate(at);
    }
    if (!rest.isEmpty()) kind.cpus << normalCpu(rest);
    kind.what = bits + (kind.loadable ? QStringLiteral(" DLL") : QStringLiteral(" executable"));
    if (!kind.cpus.isEmpty()) kind.what += QStringLiteral(", ") + kind.cpus.first();
    return kind;
}

LibraryKind parseUniversal(const QString& d) {
    // "Mach-O universal binary with 2 architectures: [x86_64:\n- Mach-O ...] [\n- arm64:\n- ...]"
    // or, when the slices lie beyond the bytes given, "[x86_64] [arm64]".
    LibraryKind kind;
    kind.format = LibraryKind::MachOUniversal;
    kind.loadable = true;
    static const QRegularExpression slice(QStringLiteral("\\[(?:\\s*-\\s*)?([^:\\]\\s]+)[:\\]]"));
    for (auto it = slice.globalMatch(d); it.hasNext();)
        kind.cpus << normalCpu(it.next().captured(1));
    kind.what = QStringLiteral("universal Mach-O");
    if (!kind.cpus.isEmpty())
        kind.what += QStringLiteral(", ") + kind.cpus.join(QStringLiteral(" + "));
    return kind;
}

LibraryKind parseThinMachO(const QString& d) {
    // "Mach-O 64-bit x86_64 dynamically linked shared library, flags:<...>"
    // "Mach-O ppc bundle, flags:<...>"
    static const QRegularExpression re(QStringLiteral("^Mach-O (?:64-bit )?(\\S+) ([^,]+)"));
    LibraryKind kind;
    kind.format = LibraryKind::MachO;
    kind.loadable = true;
    const auto m = re.match(d);
    if (!m.hasMatch()) {
        kind.what = QStringLiteral("Mach-O");
        return kind;
    }
    kind.cpus << normalCpu(m.captured(1));
    kind.what = QStringLiteral("Mach-O %1, %2").arg(m.captured(2).trimmed(), kind.cpus.first());
    return kind;
}

}  // namespace

bool mayBeLibrary(const QByteArray& head) {
    // \177 is DEL, the first byte of an ELF header.
    static const char* const kStarts[] = {
        "\177ELF",
        "MZ",  // ELF, PE
        "\xfe\xed\xfa\xce",
        "\xfe\xed\xfa\xcf",  // Mach-O, big-endian
        "\xce\xfa\xed\xfe",
        "\xcf\xfa\xed\xfe",  // Mach-O, little-endian
        "\xca\xfe\xba\xbe",
        "\xca\xfe\xba\xbf",  // universal
        "Joy!",              // PEF
    };
    for (const char* start : kStarts)
        if (head.startsWith(start)) return true;
    return false;
}

QString describeWithMagic(const QByteArray& head, QString* error) {
    MagicCookie& m = magic(mayBeLibrary(head));
    if (!m.cookie) {
        if (error) *error = m.error;
        return {};
    }
    const char* text = magic_buffer(m.cookie, head.constData(), size_t(head.size()));
    if (!text) {
        if (error) *error = QString::fromLocal8Bit(magic_error(m.cookie));
        return {};
    }
    return QString::fromUtf8(text);
}

LibraryKind parseMagicDescription(const QString& description) {
    const QString d = description.trimmed();
    if (d.startsWith(QLatin1String("ELF "))) return parseElf(d);
    if (d.startsWith(QLatin1String("PE32"))) return parsePe(d);
    if (d.startsWith(QLatin1String("Mach-O universal binary"))) return parseUniversal(d);
    if (d.startsWith(QLatin1String("Mach-O "))) return parseThinMachO(d);
    if (d.contains(QLatin1String("PowerPC PEF executable"))) {
        LibraryKind kind;
        kind.format = LibraryKind::Pef;
        kind.loadable = true;
        kind.cpus << QStringLiteral("ppc");
        kind.what = QStringLiteral("PEF, ppc");
        return kind;
    }
    LibraryKind kind;
    // The first line is enough to say what a plain file is.
    kind.what = d.section(QLatin1Char('\n'), 0, 0);
    return kind;
}

LibraryKind identifyLibrary(const QByteArray& head, QString* error) {
    QString why;
    const QString description = describeWithMagic(head, &why);
    if (description.isEmpty()) {
        if (error) *error = why.isEmpty() ? QStringLiteral("libmagic gave no answer") : why;
        return {};
    }
    return parseMagicDescription(description);
}

}  // namespace zpc::archive
