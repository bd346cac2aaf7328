/*
 * Base node of the plugin tree. It holds a name and a hash of its folded form, a non-empty owner
 * link, and an identity drawn from two random numbers and a microsecond counter, which also backs
 * the dotted uid text. nodeForElement reads a pluginitem element's attributes into a new file or
 * folder node and notes any element it leaves out. createWithXmlNode then has that node load the
 * rest through the virtual loadXml. The base versions of count, store, dataSource, icon and the
 * XML hooks do nothing or return nothing.
 */
#include "model/PluginItem.h"

#include "model/PluginItemFile.h"
#include "model/PluginItemFolder.h"
#include "platform/Exceptions.h"
#include "platform/NameBytes.h"
#include "platform/Numbers.h"
#include "platform/ProblemReport.h"
#include "platform/Text.h"

#include <QStringList>

#include <QHash>

namespace zpc::model {

using namespace zpc::platform;

namespace {
// Deeper owner chains than this can only come from a cycle.
constexpr int kMaxDepth = 1 << 20;
}

PluginItem::~PluginItem() = default;

void throwIllegalCast(const char* target) {
    throw IllegalCastException(QStringLiteral("Illegal cast to %1").arg(QLatin1String(target)));
}

PluginItemPtr PluginItem::create(const QString& name, bool mutableName) {
    auto item = PluginItemPtr(new PluginItem());
    item->constructNamed(name, mutableName);
    return item;
}

void PluginItem::constructEmpty() { _init(); }

void PluginItem::constructNamed(const QString& name, bool mutableName) {
    _init();
    // An empty name is still assigned here, unlike with setName, and it leaves the node invalid.
    assignName(name);
    mMutableName = mutableName;
}

namespace {
// The number format "000000": at least six digits, leading zeros added.
char* appendSixDigits(char* out, unsigned long long value) {
    // Twenty places hold any unsigned long long. The digits are stored backward and then written
    // out in reverse.
    char digits[20];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    // 42 becomes "000042". A value with more than six digits is written whole and never cut.
    for (int pad = n; pad < 6; ++pad) *out++ = '0';
    while (n > 0) *out++ = digits[--n];
    return out;
}

}  // namespace

// Two draws and the microsecond counter.
PluginItem::Identity PluginItem::newIdentity() {
    Random random;
    Identity id;
    id.first = quint32(random.InRange(1, 100000));
    id.second = quint32(random.InRange(1, 100000));
    id.micros = quint64(Microseconds());
    return id;
}

void PluginItem::_init() {
    mId = newIdentity();
}

void PluginItem::renewIdentity() {
    mId = newIdentity();
    mOwner.reset();
}

// Joined by dots.
QString PluginItem::uid() const {
    // Each part has at most 20 digits, so with two dots at most 62 characters go in. For example,
    // 42, 7 and 123 give "000042.000007.000123".
    char text[64];
    char* end = appendSixDigits(text, mId.first);
    *end++ = '.';
    end = appendSixDigits(end, mId.second);
    *end++ = '.';
    end = appendSixDigits(end, mId.micros);
    return QString::fromLatin1(text, end - text);
}

PluginItemPtr PluginItem::copy() const {
    auto item = PluginItemPtr(new PluginItem(*this));
    // The copy constructor carries over the original's identity and owner. Renewing them gives the
    // copy its own uid and leaves it outside any folder until it is inserted.
    item->renewIdentity();
    return item;
}

void PluginItem::assignName(const QString& value) {
    mName = value;
    // The hash is computed together with the name, so the two never fall out of step.
    mNameHash = qHash(text::foldKey(value));
}

QString PluginItem::nameKey() const {
    return text::foldKey(mName);
}

QString PluginItem::name() const { return mName; }
bool PluginItem::isValid() const { return !name().isEmpty(); }
int PluginItem::count() const { return 0; }
bool PluginItem::store(const FolderItemPtr&) { return false; }
bool PluginItem::empty() const { return count() == 0; }

void PluginItem::setName(const QString& value) {
    // An empty value is ignored, so a node that has a name keeps one.
    if (!value.isEmpty()) assignName(value);
}

void PluginItem::setOwner(const PluginItemPtr& value) {
    // An owner without a name counts as no owner.
    if (value && value->isValid()) mOwner = value;
    else mOwner.reset();
}

int PluginItem::identation() const {
    int depth = 0;
    for (auto up = owner(); up && depth < kMaxDepth; up = up->owner()) ++depth;
    return depth;
}

FolderItemPtr PluginItem::dataSource() const { return nullptr; }
void PluginItem::setDataSource(const FolderItemPtr&) {}
PicturePtr PluginItem::icon() const { return nullptr; }
PluginItemPtr PluginItem::createWithXmlNode(const XmlNodePtr& node) {
    PluginItemPtr item = nodeForElement(node, nullptr);
    // loadXml is virtual, so the file or folder node that was made reads its own attributes and
    // children.
    if (item) item->loadXml(node);
    return item;
}

PluginItemPtr PluginItem::nodeForElement(const XmlNodePtr& node, const PluginItem* in) {
    // A node that is not an element, such as text between elements, is skipped without a note.
    if (!node || node->Type() != XmlNode::Element) return nullptr;
    if (!text::equals(node->Name(), QStringLiteral("pluginitem"))) {
        // where is the path of in, the node being read into, when that node has an owner.
        const QString where =
            in && in->owner() ? shownPath(in->owner().get(), in->name()) : QString();
        ProblemReport::note(
            where.isEmpty()
                ? QStringLiteral("Left out an element \"%1\"").arg(node->Name())
                : QStringLiteral("Left out an element \"%1\" in \"%2\"").arg(node->Name(), where));
        return nullptr;
    }
    const bool mutableName =
        text::equals(node->GetAttribute(QStringLiteral("mutable")), QStringLiteral("true"));
    const QString type = node->GetAttribute(QStringLiteral("type"));
    QString itemName = node->GetAttribute(QStringLiteral("itemName"));
    // The name is unescaped only when the element was marked escaped, the reverse of
    // writeItemName.
    if (text::equals(node->GetAttribute(QStringLiteral("itemNameEscaped")), QStringLiteral("true")))
        itemName = unescapeName(itemName);
    const bool folder = text::equals(type, QStringLiteral("folder"));
    if (!folder && !text::equals(type, QStringLiteral("file"))) {
        ProblemReport::note(QStringLiteral("Left out \"%1\": its type \"%2\" is neither "
                                           "\"folder\" nor \"file\"")
                                .arg(shownPath(in, itemName), type));
        return nullptr;
    }
    if (itemName.isEmpty()) {
        const QString where =
            in && in->owner() ? shownPath(in->owner().get(), in->name()) : QString();
        ProblemReport::note(
            (where.isEmpty() ? QStringLiteral("Left out a %1 without a name")
                             : QStringLiteral("Left out a %1 without a name in \"%2\""))
                .arg(folder ? QStringLiteral("folder") : QStringLiteral("file"), where));
        return nullptr;
    }
    if (folder) return PluginItemFolder::create(itemName, mutableName);
    return PluginItemFile::create(itemName, mutableName);
}

void PluginItem::writeItemName(const XmlNodePtr& element, const QString& name) {
    // The flag is written only for escaped names. A reader that finds no flag takes the name as it
    // stands.
    const bool escaped = needsEscape(name);
    element->SetAttribute(QStringLiteral("itemName"), escaped ? escapeName(name) : name);
    if (escaped) element->SetAttribute(QStringLiteral("itemNameEscaped"), QStringLiteral("true"));
}

QString PluginItem::shownPath(const PluginItem* in, const QString& name) {
    QStringList parts{escapeName(name)};
    // The root (the archive) is no part of the path.
    for (PluginItemPtr at = in ? const_cast<PluginItem*>(in)->shared_from_this() : nullptr;
         at && at->owner(); at = at->owner())
        parts.prepend(escapeName(at->name()));
    return parts.join(QLatin1Char('/'));
}

void PluginItem::storeXml(const XmlNodePtr&) {}
void PluginItem::loadXml(const XmlNodePtr&) {}

}  // namespace zpc::model
