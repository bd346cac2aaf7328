// The plugin check on bytes nobody vetted: the first byte puts the rest into
// a help page, a platform folder or the palette (or uses them as a name);
// the check reads them with libxml2, libmagic and the image readers.
#include "FuzzSupport.h"
#include "archive/HtmlLinks.h"
#include "archive/PluginArchive.h"
#include "archive/PluginCheck.h"
#include "model/PluginItemFile.h"
#include "platform/NameBytes.h"

using namespace zpc;
using zpc::fuzz::bytesOf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const QByteArray bytes = bytesOf(data + 1, size - 1);
    static const char* const kFolders[] = {
        "Help",        "Windows",         "Mac Cocoa", "Linux X86", "Mac Carbon Mach-O",
        "Mac Classic", "Controls Palette"};
    const unsigned pick = data[0] % 8;
    auto plugin = archive::PluginArchive::create(true);
    auto file = model::PluginItemFile::create(
        pick == 7 ? platform::decodeName(bytes.left(255)) : QStringLiteral("page.html"), true);
    if (!file) return 0;
    file->setRawData(bytes);
    // Also a page the links can lead to.
    auto other = model::PluginItemFile::create(QStringLiteral("other.html"), true);
    other->setRawData("<a href=\"page.html#x\">");
    const QString folder = QLatin1String(kFolders[pick == 7 ? 0 : pick]);
    auto target = plugin->hasItem(folder);
    FUZZ_CHECK(target && target->asFolder());
    target->asFolder()->add(file);
    target->asFolder()->add(other);

    archive::PluginCheck check;
    const auto findings = check.run(*plugin);
    for (const archive::Finding& f : findings) {
        FUZZ_CHECK(!f.code.isEmpty() && !f.message.isEmpty() && f.item);
        FUZZ_CHECK(f.path.isEmpty() || !f.path.startsWith(QLatin1Char('/')));
    }
    // The same tree checked again gives the same findings without reading.
    const auto again = check.run(*plugin);
    FUZZ_CHECK(again.size() == findings.size() && check.filesRead() == 0);
    if (pick == 0) archive::htmlLinks(bytes);
    return 0;
}
