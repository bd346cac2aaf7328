// Writes the binary seeds of the fuzz targets: forks in every carrier, and
// packages both as files from our writer and as KvxRecipes.
//   zpc_fuzz_seeds OUTDIR   (fills OUTDIR/resource_fork and OUTDIR/kvx)
#include "KvxRecipe.h"
#include "platform/BinaryStream.h"
#include "platform/DiskFolderItem.h"
#include "platform/VirtualVolume.h"
#include "support/ResourceForkWriter.h"

#include <QDir>
#include <QFile>
#include <cstdio>

using namespace zpc::platform;
using zpc::fuzz::KvxRecipe;
using zpc::test::ResourceForkWriter;

namespace {

// Set once by main before any seed is written; every relative path passed to write and
// writerPackage is joined to it.
QString gOut;
// Filled by forkSeeds and read by kvxSeeds, so forkSeeds has to run first or the old-plugin rows
// would carry an empty fork.
QByteArray gFork;  // a small plugin's resource fork, for the package seeds

// Any open failure or short write ends the whole program with status 1, so a missing subfolder
// stops seeding at the first file.
void write(const QString& relative, const QByteArray& bytes) {
    QFile f(gOut + QLatin1Char('/') + relative);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(f.fileName()));
        std::exit(1);
    }
}

// The main fork mixes IDs 128, -5, 1000 and 0, a resource without a name, a non-ASCII name and an
// empty name and data. The one-resource fork and the empty fork cover the smallest maps.
void forkSeeds() {
    ResourceForkWriter plugin;
    plugin.add("PL86", 128, "\x01\x02\x03", QStringLiteral("Library"));
    plugin.add("PL86", -5, "\xff", std::nullopt);
    plugin.add("PLPC", 1000, "ppc code", QStringLiteral("Caf\u00e9"));
    plugin.add("PLCN", 0, QByteArray(), QStringLiteral(""), 0x20);
    const QByteArray fork = plugin.fork();
    // Kept for kvxSeeds, which puts the same fork inside packages in several carriers.
    gFork = fork;
    ResourceForkWriter one;
    one.add("PL86", 1, "x");
    const QByteArray small = one.fork();
    const QByteArray empty = ResourceForkWriter().fork();

    // The first byte picks the carrier (see fuzz_resource_fork.cpp).
    const QByteArray single = ResourceForkWriter::appleSingle(fork, "data fork");
    const QByteArray doubled = ResourceForkWriter::appleDouble(fork);
    const QByteArray mb2 = ResourceForkWriter::macBinary(fork, "data", QStringLiteral("Plugin"),
                                                         ResourceForkWriter::MacBinary::II);
    const QByteArray mb3 = ResourceForkWriter::macBinary(
        small, QByteArray(200, 'd'), QStringLiteral("Plugin"), ResourceForkWriter::MacBinary::III);
    // Each seed is the selector byte followed by the carrier: 0 for bare forks, 1 for AppleSingle
    // and AppleDouble, 2 for MacBinary, 3 for forks given as a file, 4 for the AppleDouble
    // companion.
    write(QStringLiteral("resource_fork/raw"), '\0' + fork);
    write(QStringLiteral("resource_fork/raw-one"), '\0' + small);
    write(QStringLiteral("resource_fork/raw-empty-map"), '\0' + empty);
    write(QStringLiteral("resource_fork/applesingle"), '\1' + single);
    write(QStringLiteral("resource_fork/appledouble"), '\1' + doubled);
    write(QStringLiteral("resource_fork/macbinary2"), '\2' + mb2);
    write(QStringLiteral("resource_fork/macbinary3"), '\2' + mb3);
    write(QStringLiteral("resource_fork/file-applesingle"), '\3' + single);
    write(QStringLiteral("resource_fork/file-macbinary"), '\3' + mb2);
    write(QStringLiteral("resource_fork/file-raw"), '\3' + fork);
    write(QStringLiteral("resource_fork/companion"), '\4' + doubled);
}

// A small plugin stored by our own writer.
bool writerPackage(const QString& relative) {
    // fromBytes takes a byte path, so the Qt path is encoded with the local file-name encoding.
    const QByteArray path = QFile::encodeName(gOut + QLatin1Char('/') + relative);
    auto volume = DiskFolderItem::fromBytes(path)->CreateVirtualVolume();
    if (!volume) return false;
    const FolderItemPtr root = volume->Root();
    const FolderItemPtr build = root->Child(QStringLiteral("Build Resources"));
    // Folders are created before the files inside them are streamed, parents before children.
    build->CreateAsFolder();
    build->Child(QStringLiteral("Linux x86-64"))->CreateAsFolder();
    root->Child(QStringLiteral("IDE Resources"))->CreateAsFolder();
    // Three files: a 300-byte library two levels deep, a short HTML page, and an empty file at the
    // root.
    const std::pair<FolderItemPtr, QByteArray> files[] = {
        {build->Child(QStringLiteral("Linux x86-64"))->Child(QStringLiteral("lib.so")),
         QByteArray(300, 'L')},
        {root->Child(QStringLiteral("IDE Resources"))->Child(QStringLiteral("help.html")),
         "<html><body>Help</body></html>"},
        {root->Child(QStringLiteral("Empty")), QByteArray()},
    };
    for (const auto& [item, bytes] : files) {
        // A failed stream abandons the package with false and skips Flush.
        auto out = BinaryStream::Create(item, true);
        if (!out) return false;
        out->reserve(bytes.size());
        out->Write(bytes);
        out->Close();
    }
    // The package counts as written only if the volume's Flush succeeds.
    return volume->Flush();
}

// Leaves nameAs as Text, size as Exact and otherMode and sz at zero. length matters only for Zeros
// and Repeated rows.
KvxRecipe::Row row(const QByteArray& name, KvxRecipe::Mode mode, KvxRecipe::Data data,
                   const QByteArray& content = {}, quint32 length = 0) {
    KvxRecipe::Row r;
    r.name = name;
    r.mode = mode;
    r.data = data;
    r.content = content;
    r.length = length;
    return r;
}

void kvxSeeds() {
    // Larger files reach the blob stream through the recipes' zero blobs:
    // a megabyte seed would slow every mutation.
    if (!writerPackage(QStringLiteral("kvx/writer.kvx"))) {
        std::fprintf(stderr, "cannot write the package seeds\n");
        std::exit(1);
    }

    using R = KvxRecipe;
    // Covers Null, Bytes, Compressed, Repeated (byte 0x89 repeated 5000 times) and Zeros (1200000
    // zero bytes written by SQLite).
    R plugin;
    plugin.rows = {
        row("Build Resources", R::Mode::Folder, R::Data::Null),
        row("Build Resources/Linux x86-64/lib.so", R::Mode::File, R::Data::Bytes, "ELF library"),
        row("IDE Resources/help.html", R::Mode::File, R::Data::Compressed,
            QByteArray("<html><body>") + QByteArray(400, 'h') + "</body></html>"),
        row("IDE Resources/icon.png", R::Mode::File, R::Data::Repeated, "\x89", 5000),
        row("Empty", R::Mode::File, R::Data::Null),
        row("Big", R::Mode::File, R::Data::Zeros, {}, 1200000),
    };
    write(QStringLiteral("kvx/recipe-plugin"), plugin.encode());

    // The plugin rows plus names that climb out, are absolute, double a separator, differ only in
    // case or sit below a file, a link, and lying sizes.
    R hostile = plugin;
    hostile.rows.push_back(row("../outside", R::Mode::File, R::Data::Bytes, "x"));
    hostile.rows.push_back(row("/etc/passwd", R::Mode::File, R::Data::Bytes, "x"));
    hostile.rows.push_back(row("a//b", R::Mode::File, R::Data::Bytes, "x"));
    hostile.rows.push_back(row("ide resources/HELP.HTML", R::Mode::File, R::Data::Bytes, "case"));
    hostile.rows.push_back(row("Empty/below", R::Mode::File, R::Data::Bytes, "under a file"));
    hostile.rows.push_back(row("link", R::Mode::Link, R::Data::Bytes, "/etc"));
    R::Row huge = row("huge", R::Mode::File, R::Data::Compressed, "tiny");
    huge.size = R::Size::Explicit;
    // Declares 2^40 bytes (1 TiB) for a four-byte content.
    huge.sz = qint64(1) << 40;
    hostile.rows.push_back(huge);
    R::Row liar = row("liar", R::Mode::File, R::Data::Bytes, "twelve bytes");
    // Off adds sz to the exact size, so the twelve-byte content claims 13 bytes.
    liar.size = R::Size::Off;
    liar.sz = 1;
    hostile.rows.push_back(liar);
    hostile.rows.push_back(row("text", R::Mode::File, R::Data::Text, "text data"));
    hostile.rows.push_back(row("number", R::Mode::File, R::Data::Integer, "12345678"));
    R::Row blobName = row("blob-name", R::Mode::File, R::Data::Bytes, "b");
    blobName.nameAs = R::Name::Blob;
    hostile.rows.push_back(blobName);
    write(QStringLiteral("kvx/recipe-hostile"), hostile.encode());

    // Starts at 1 because plugin already uses Standard; Count is 7, so this writes recipe-schema-1
    // through recipe-schema-6.
    for (int s = 1; s < int(R::Schema::Count); ++s) {
        R variant = plugin;
        variant.schema = R::Schema(s);
        write(QStringLiteral("kvx/recipe-schema-%1").arg(s), variant.encode());
    }
    // Old plugins inside a package, their forks in every carrier.
    R old;
    // Each row carries gFork in a different way: bare, as an AppleDouble "._" companion beside an
    // empty file, under __MACOSX and deflated, as AppleSingle, and as MacBinary.
    old.rows = {
        row("Old/Raw", R::Mode::File, R::Data::Bytes, gFork),
        row("Old/Plugin", R::Mode::File, R::Data::Null),
        row("Old/._Plugin", R::Mode::File, R::Data::Bytes, ResourceForkWriter::appleDouble(gFork)),
        row("Old/Zipped", R::Mode::File, R::Data::Null),
        row("__MACOSX/Old/._Zipped", R::Mode::File, R::Data::Compressed,
            ResourceForkWriter::appleDouble(gFork)),
        row("Old/Single", R::Mode::File, R::Data::Bytes,
            ResourceForkWriter::appleSingle(gFork, "data")),
        row("Old/Binary", R::Mode::File, R::Data::Bytes,
            ResourceForkWriter::macBinary(gFork, "data", QStringLiteral("Binary"))),
    };
    write(QStringLiteral("kvx/recipe-old-plugins"), old.encode());

    R small = plugin;
    // 2^9 gives 512-byte pages, the low end of the 9..16 range.
    small.pageSizeLog2 = 9;
    write(QStringLiteral("kvx/recipe-small-pages"), small.encode());
    R damaged = plugin;
    // Offsets are taken modulo the built file's size, so they land even in a file shorter than
    // 5000 bytes.
    damaged.patches = {{100, 0xff}, {4000, 0}, {5000, 0x0d}};
    write(QStringLiteral("kvx/recipe-damaged"), damaged.encode());
    // Compressed rows cut short, changed, or claiming another size.
    R compressed;
    compressed.rows = {row("P", R::Mode::Folder, R::Data::Null)};
    // Each page is byte i followed by 3000 + 500·i copies of 'a'+i, from 3001 bytes for i = 0 to
    // 5501 for i = 5. Pages 0 to 3 are Damaged.
    for (int i = 0; i < 6; ++i) {
        QByteArray text = QByteArray(1, char(i)) + QByteArray(3000 + 500 * i, char('a' + i));
        R::Row r = row("P/IDE Resources/Help/page" + QByteArray::number(i) + ".html", R::Mode::File,
                       i < 4 ? R::Data::Damaged : R::Data::Compressed, text);
        if (i >= 4) {
            r.size = R::Size::Off;
            // Page 4 claims one byte more than its inflated size, page 5 one byte less.
            r.sz = i == 4 ? 1 : -1;
        }
        compressed.rows.push_back(r);
    }
    write(QStringLiteral("kvx/recipe-compressed"), compressed.encode());
}

}  // namespace

int main(int argc, char** argv) {
    // Exit status 2 marks a usage error, as distinct from status 1 for a failed write.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    gOut = QFile::decodeName(argv[1]);
    // Both subfolders must exist before write opens files in them; a failed mkpath shows up later
    // as a write error.
    for (const char* sub : {"resource_fork", "kvx"}) QDir(gOut).mkpath(QLatin1String(sub));
    // forkSeeds fills gFork, which kvxSeeds needs.
    forkSeeds();
    kvxSeeds();
    return 0;
}
