/*
 * Holds the behaviour that FolderItem subclasses get unless they override it, plus free helpers
 * that quote paths for a shell and turn URL or native paths into disk entries. Kind builds its
 * answer from IsSymbolicLink, Exists and Directory, and Resolved goes through URLPath and
 * GetFolderItem.
 */
#include "platform/FolderItem.h"

#include "platform/DiskFolderItem.h"
#include "platform/Exceptions.h"
#include "platform/Picture.h"
#include "platform/UIServices.h"
#include "platform/VirtualVolume.h"

#include <QDir>
#include <cerrno>

namespace zpc::platform {

FolderItem::~FolderItem() = default;

std::optional<EntryKind> FolderItem::ListedKind(int) const { return std::nullopt; }
bool FolderItem::Visible() const { return !Name().startsWith(QLatin1Char('.')); }
bool FolderItem::Locked() const { return false; }
bool FolderItem::IsFile() const { return Exists() && !Directory(); }
// Because it goes back through GetFolderItem, the result is always a disk entry, and it raises
// UnsupportedFormatException for any URLPath that GetFolderItem refuses.
FolderItemPtr FolderItem::Resolved() const { return GetFolderItem(URLPath()); }
bool FolderItem::IsSymbolicLink() const { return false; }
EntryKind FolderItem::Kind() const {
    // The link test comes first, so a link whose target is gone is Link, not Missing.
    if (IsSymbolicLink()) return EntryKind::Link;
    if (!Exists()) {
        // Only the Missing case changes the error code; the other results leave it as it was.
        mLastErrorCode = ENOENT;
        return EntryKind::Missing;
    }
    return Directory() ? EntryKind::Folder : EntryKind::File;
}
QString FolderItem::ShellPath() const { return shellQuote(NativePath()); }
QString FolderItem::MacType() const { return {}; }
QString FolderItem::MacCreator() const { return {}; }
void FolderItem::setMacType(const QString&) {}
void FolderItem::setMacCreator(const QString&) {}
bool FolderItem::sameFileAs(const FolderItem&) const { return false; }
QByteArray FolderItem::fileIdentity() const { return {}; }
std::shared_ptr<VirtualVolume> FolderItem::CreateVirtualVolume(qint64) {
    return nullptr;
}
std::shared_ptr<VirtualVolume> FolderItem::OpenAsVirtualVolume() const { return nullptr; }
bool FolderItem::Delete() { return false; }

PicturePtr FolderItem::OpenAsPicture() const {
    return Picture::Open(std::const_pointer_cast<FolderItem>(shared_from_this()));
}

bool FolderItem::Launch(bool activate) const {
    (void)activate;
    return ui().launchFile(std::const_pointer_cast<FolderItem>(shared_from_this()));
}

// Each quote closes the word, adds an escaped quote and opens the word again: it's gives
// 'it'\''s'.
QString shellQuote(const QString& word) {
    QString out;
    out.reserve(word.size() + 2);
    out += QLatin1Char('\'');
    for (QChar c : word) {
        if (c == QLatin1Char('\'')) out += QLatin1String("'\\''");
        else out += c;
    }
    out += QLatin1Char('\'');
    return out;
}

bool isValidEntryName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

FolderItemPtr folderItemForPath(const QString& nativePath) {
    return std::make_shared<DiskFolderItem>(nativePath);
}

FolderItemPtr GetFolderItem(const QString& urlPath) {
    QString rest;
    if (urlPath.startsWith(QLatin1String("file://"), Qt::CaseInsensitive)) {
        rest = urlPath.mid(7);
        if (rest.startsWith(QLatin1String("localhost/"), Qt::CaseInsensitive)) rest = rest.mid(9);
    } else if (urlPath.startsWith(QLatin1Char('/'))) {
        rest = urlPath;
    } else {
        throw UnsupportedFormatException(QStringLiteral("Unsupported path form: %1").arg(urlPath));
    }
    if (!rest.startsWith(QLatin1Char('/')))
        throw UnsupportedFormatException(QStringLiteral("Unsupported path form: %1").arg(urlPath));
    QByteArray bytes;
    // A %00 escape would decode to a NUL byte, and a path cannot hold one, so it is refused here
    // like a malformed escape.
    if (!decodeUrlPath(rest, bytes) || bytes.contains('\0'))
        throw UnsupportedFormatException(QStringLiteral("Malformed URL path: %1").arg(urlPath));
    return DiskFolderItem::fromBytes(bytes);
}

}  // namespace zpc::platform
