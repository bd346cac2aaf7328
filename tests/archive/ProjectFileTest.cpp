/*
 * Tests writing a PluginArchive as a .prjkvx XML project and reading it back. Each item becomes a
 * pluginitem element carrying itemName, type and mutable attributes. Files also carry a content
 * attribute, with their link URL or their Base64 bytes as the element's text. The describe, uids
 * and chainBelowHelp helpers flatten trees so a saved archive can be compared with the one read
 * back. The ScriptedUITest fixture collects user messages, which the tests match exactly to check
 * which elements the reader drops and why. The tests also cover unusable XML, saves that must
 * fail, very deep nesting, and names that are not valid text.
 */
#include "archive/PluginArchive.h"
#include "archive/PluginDocument.h"
#include "model/PluginItemFile.h"
#include "platform/Base64.h"
#include "platform/DiskFolderItem.h"
#include "platform/Exceptions.h"
#include "platform/NameBytes.h"
#include "platform/Xml.h"
#include "support/TestSupport.h"

#include <sys/stat.h>
#include <QDir>
#include <QFile>

using namespace zpc::archive;
using namespace zpc::model;
using namespace zpc::platform;
using zpc::test::saveFailures;
using zpc::test::ScriptedUITest;
using zpc::test::snapshotTree;
using zpc::test::TempDir;

namespace {

// Every node as "name/" (folders) or "name", its rename flag and, for files,
// its contents: "raw:<bytes>" or "url:<link>".
QString describe(const PluginItemPtr& node, int depth = 0) {
    // Recurses through folders, indenting two spaces per depth, so equal strings mean equal names,
    // flags, order and contents at every level.
    QString out;
    for (const PluginItemPtr& child : node->asFolder()->items()) {
        out += QString(depth * 2, ' ') + child->name() + (child->asFolder() ? "/" : "");
        out += child->mutableName() ? " mutable" : "";
        // Only PluginItemFile children report contents. Stored files print their bytes as hex, so
        // binary data compares exactly.
        if (auto file = std::dynamic_pointer_cast<PluginItemFile>(child)) {
            out += !file->holdsBytes()
                       ? " url:" + file->urlData()
                       : " raw:" + QString::fromLatin1(file->rawData().toHex());
            out += file->isStored() ? " stored" : "";
        }
        out += "\n";
        if (child->asFolder()) out += describe(child, depth + 1);
    }
    return out;
}

// Gathers every uid depth-first, so the test can confirm that a read tree got fresh uids rather
// than the saved ones.
QStringList uids(const PluginItemPtr& node) {
    QStringList out;
    for (const PluginItemPtr& child : node->asFolder()->items()) {
        out << child->uid();
        if (child->asFolder()) out += uids(child);
    }
    return out;
}

// Checks folders at every depth; a tree read from a project should have no folder tied to a disk
// source.
bool anyFolderHasASource(const PluginItemPtr& node) {
    for (const PluginItemPtr& child : node->asFolder()->items())
        if (child->asFolder() && (child->dataSource() || anyFolderHasASource(child))) return true;
    return false;
}

// Gives the attribute names in document order, which lets the tests check the order in which the
// writer emits them.
QStringList attributeNames(const XmlNodePtr& element) {
    QStringList names;
    for (const auto& a : element->attributes()) names << a.first;
    return names;
}

}  // namespace

class ProjectFileTest : public ScriptedUITest {
protected:
    // Reads a file under the fixture's temp folder the same way a user's open would, with the same
    // flags.
    std::shared_ptr<PluginArchive> load(const QString& relative) {
        return PluginArchive::create(dir.item(relative), false, nullptr);
    }
    TempDir dir;
};

TEST_F(ProjectFileTest, TheFileListsTheTreeInItsElements) {
    dir.write("linked.dll", "linked bytes");
    dir.write("stored.dll", QByteArray(200, '\x7f') + "tail");
    // An archive made without a source still holds the standard folders, such as Windows, so items
    // can be added to them directly.
    auto archive = PluginArchive::create(false);
    auto windows = archive->hasItem(QStringLiteral("Windows"))->asFolder();
    windows->add(PluginItemFile::create(dir.item("linked.dll"), false));
    windows->add(PluginItemFile::create(dir.item("stored.dll"), true));
    // "&" and "<" in the name check that attribute values are escaped on write, since the parse
    // must still succeed.
    auto mine = PluginItemFolder::create(QStringLiteral("Mine & <yours>"), true);
    archive->add(mine);
    dir.mkdir("out");

    // The archive has no name, so the project is saved as Untitled.prjkvx, and it must be the only
    // entry in the folder.
    EXPECT_TRUE(archive->saveAsProject(dir.item("out")));
    EXPECT_EQ(
        QDir(dir.path("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{"Untitled.prjkvx"});
    auto doc = XmlDocument::parseFile(dir.item("out/Untitled.prjkvx"));
    ASSERT_EQ(doc->ChildCount(), 1);
    auto root = doc->FirstChild();
    EXPECT_EQ(root->Name(), "pluginarchive");
    EXPECT_TRUE(root->attributes().empty());
    ASSERT_EQ(root->ChildCount(), 3);

    auto build = root->Child(0);
    EXPECT_EQ(build->Name(), "pluginitem");
    EXPECT_EQ(attributeNames(build), QStringList({"itemName", "type", "mutable"}));
    EXPECT_EQ(build->GetAttribute("itemName"), "Build Resources");
    EXPECT_EQ(build->GetAttribute("type"), "folder");
    EXPECT_EQ(build->GetAttribute("mutable"), "false");
    ASSERT_EQ(build->ChildCount(), 4);
    // The first standard folder of Build Resources has no items, yet it is still written, as an
    // element with no children.
    EXPECT_EQ(build->Child(0)->ChildCount(), 0) << "an empty standard folder is still written";
    auto files = build->Child(2);
    EXPECT_EQ(files->GetAttribute("itemName"), "Windows");
    ASSERT_EQ(files->ChildCount(), 2);

    auto linked = files->Child(0);
    EXPECT_EQ(attributeNames(linked), QStringList({"itemName", "type", "mutable", "content"}));
    EXPECT_EQ(linked->GetAttribute("type"), "file");
    EXPECT_EQ(linked->GetAttribute("content"), "url");
    ASSERT_EQ(linked->ChildCount(), 1);
    EXPECT_EQ(linked->FirstChild()->Type(), XmlNode::Text);
    // A linked file is written as one text child holding the file's URL, with content="url".
    EXPECT_EQ(linked->FirstChild()->Value(), dir.item("linked.dll")->URLPath());

    auto stored = files->Child(1);
    EXPECT_EQ(stored->GetAttribute("itemName"), "stored.dll");
    EXPECT_EQ(stored->GetAttribute("content"), "raw");
    // The 204 stored bytes become 272 Base64 characters, wrapped at 76 per line, so the text spans
    // several lines.
    EXPECT_EQ(stored->FirstChild()->Value(),
              QString::fromLatin1(EncodeBase64(QByteArray(200, '\x7f') + "tail", 76)));
    EXPECT_EQ(stored->FirstChild()->Value().section('\n', 0, 0).size(), 76);

    EXPECT_EQ(root->Child(2)->GetAttribute("itemName"), "Mine & <yours>");
    EXPECT_EQ(root->Child(2)->GetAttribute("mutable"), "true");
    EXPECT_TRUE(ui->messages().isEmpty());
}

TEST_F(ProjectFileTest, RoundTripKeepsNamesFlagsOrderLinksAndBytes) {
    // Quotes, markup characters, shell syntax and non-Latin text in names must all survive the
    // round trip. The "canary" check at the end shows that nothing treated a name as a command.
    const QStringList names = {"with blank", "it's \"quoted\" & <tagged>", "$(touch canary);x",
                               QString::fromUtf8("Ünïcødé 日本語")};
    QByteArray big(300000, '\0');
    // A 300000-byte pattern, rather than zeros, makes any shift or loss of bytes in the Base64
    // round trip visible.
    for (int i = 0; i < big.size(); ++i) big[i] = char(i * 13 + (i >> 8));
    for (const QString& n : names) {
        dir.write("src/P/Build Resources/Windows/" + n + ".dll", n.toUtf8());
        dir.write("src/P/IDE Resources/Help/" + n + "/" + n + ".html", "help " + n.toUtf8());
    }
    dir.write("stored/big.bin", big);
    dir.write("stored/empty.bin", "");
    auto archive = PluginArchive::create(dir.item("src/P"), false, nullptr);
    auto linuxFolder = archive->hasItem(QStringLiteral("Linux X86"))->asFolder();
    linuxFolder->add(PluginItemFile::create(dir.item("stored/big.bin"), true));
    linuxFolder->add(PluginItemFile::create(dir.item("stored/empty.bin"), true));
    // Two entries show that an empty stored file is still added as an item.
    ASSERT_EQ(linuxFolder->count(), 2) << "an empty copy is a file too";
    const QString destination = "dest $(touch canary); it's \xc3\xa9";
    dir.mkdir(destination);
    ASSERT_TRUE(archive->saveAsProject(dir.item(destination)));

    const QString file = destination + "/P.prjkvx";
    auto back = load(file);
    QString expected = describe(archive);
    // The stored flag is not written to the project, so it is removed from the expected outline
    // before the comparison.
    expected.replace(" stored", "");  // what was stored is read back as bytes, not stored
    EXPECT_EQ(describe(back), expected);
    EXPECT_TRUE(describe(back).contains(" raw:"));
    EXPECT_EQ(back->name(), "P");
    // The archive read back takes the project file itself as its data source and its base name as
    // its name.
    EXPECT_EQ(back->dataSource()->NativePath(), dir.path(file));
    EXPECT_FALSE(back->classicHierarchyStyle());
    EXPECT_FALSE(anyFolderHasASource(back));
    for (const QString& uid : uids(back)) EXPECT_FALSE(uids(archive).contains(uid));

    // Revert loads the file again.
    back->items().clear();
    back->revert();
    EXPECT_EQ(describe(back), expected);
    EXPECT_TRUE(ui->messages().isEmpty());
    for (const QString& path : snapshotTree(dir.path()).keys())
        EXPECT_FALSE(path.endsWith("canary")) << path.toStdString();
}

TEST_F(ProjectFileTest, WhatTheReaderTakesAndWhatItDrops) {
    dir.write("lib.dll", "on disk");
    dir.write("gone.dll", "deleted below");
    const QString lib = dir.item("lib.dll")->URLPath();
    const QString gone = dir.item("gone.dll")->URLPath();
    QFile::remove(dir.path("gone.dll"));
    // The explicit length of 13 keeps the \x01\x02 bytes; the Base64 below is made the same way
    // the writer makes it.
    const QByteArray bytes = QByteArray("raw \x01\x02 bytes", 13);
    const QString base64 = QString::fromLatin1(EncodeBase64(bytes, 76));
    struct Case {
        const char* name;
        QString file;
        QString xml;
        QString tree;
        QString archiveName;
    };
    // Each case writes one project file, loads it, and checks the outline, the name taken from the
    // file name, and whether the archive kept the file as its source.
    const Case cases[] = {
        {"capitals", "caps.prjkvx",
         "<PluginArchive><PluginItem itemName=\"F\" type=\"FOLDER\" mutable=\"TRUE\">"
         "<pluginITEM itemName=\"a\" type=\"File\" mutable=\"True\" content=\"URL\">" +
             lib +
             "</pluginITEM><pluginitem itemName=\"b\" type=\"file\" mutable=\"yes\" "
             "content=\"RAW\">" +
             base64 + "</pluginitem></PluginItem></PluginArchive>",
         "F/ mutable\n  a mutable url:" + lib + "\n  b raw:" + bytes.toHex() + "\n", "caps"},
        {"dotted name", "My.Plugin.prjkvx",
         "<pluginarchive><pluginitem itemName=\"x\" type=\"folder\" "
         "mutable=\"false\"/></pluginarchive>",
         "x/\n", "My"},
        {"what is dropped", "drops.prjkvx",
         "<?xml version=\"1.0\"?>\n<pluginarchive>text<!-- c --><other itemName=\"o\" "
         "type=\"folder\"/>"
         "<pluginitem itemName=\"deleted\" type=\"file\" content=\"url\">" +
             gone +
             "</pluginitem>"
             "<pluginitem itemName=\"\" type=\"folder\"><pluginitem itemName=\"inside\" "
             "type=\"folder\"/>"
             "</pluginitem>"
             "<pluginitem ItemName=\"exact names\" type=\"folder\"/>"
             "<pluginitem itemName=\"no type\"/><pluginitem itemName=\"link\" type=\"alias\"/>"
             "<pluginitem itemName=\"no content\" type=\"file\">" +
             lib +
             "</pluginitem>"
             "<pluginitem itemName=\"zipped\" type=\"file\" content=\"zip\">" +
             lib +
             "</pluginitem>"
             "<pluginitem itemName=\"bad base64\" type=\"file\" content=\"raw\">QQ*=</pluginitem>"
             "<pluginitem itemName=\"comment first\" type=\"file\" content=\"url\"><!--" +
             lib + "-->" + lib +
             "</pluginitem>"
             "<pluginitem itemName=\"kept\" type=\"folder\" color=\"red\" mutable=\"true\">stray "
             "text"
             "<pluginitem itemName=\"nested\" type=\"file\" mutable=\"false\" content=\"url\">" +
             lib + "<unknown/></pluginitem></pluginitem></pluginarchive>",
         "kept/ mutable\n  nested url:" + lib + "\n", "drops"},
        {"another first node", "other.prjkvx",
         "<!-- first --><pluginarchive><pluginitem "
         "itemName=\"x\" type=\"folder\"/></pluginarchive>",
         "", "Untitled"},
        {"another root", "root.prjkvx",
         "<plugins><pluginitem itemName=\"x\" type=\"folder\"/></plugins>", "", "Untitled"},
        {"a hidden name", ".prjkvx",
         "<pluginarchive><pluginitem itemName=\"x\" type=\"folder\"/>"
         "</pluginarchive>",
         "x/\n", "Untitled"},
    };
    for (const Case& c : cases) {
        dir.write(c.file, c.xml.toUtf8());
        auto archive = load(c.file);
        EXPECT_EQ(describe(archive), c.tree) << c.name;
        EXPECT_EQ(archive->name(), c.archiveName) << c.name;
        // Whether the file became the archive's source follows exactly from whether it gave a
        // name.
        EXPECT_EQ(archive->dataSource() != nullptr, c.archiveName != "Untitled") << c.name;
    }
    // Every element that gives no node is named, with the reason.
    EXPECT_EQ(
        ui->messages(),
        QStringList({"Left out an element \"other\"",
                     "Can't find the linked file \"" + dir.path("gone.dll") + "\"",
                     "Left out a folder without a name", "Left out a folder without a name",
                     "Left out \"no type\": its type \"\" is neither \"folder\" nor \"file\"",
                     "Left out \"link\": its type \"alias\" is neither \"folder\" nor \"file\"",
                     "Left out \"no content\": its \"content\" is neither \"raw\" nor \"url\"",
                     "Left out \"zipped\": its \"content\" is neither \"raw\" nor \"url\"",
                     "Left out \"bad base64\": its contents are not valid Base64",
                     "Left out \"comment first\": its contents are missing"}));
}

// Linked files moved with their folder: the project reads without them, and
// opening it names each in one message.
TEST_F(ProjectFileTest, LinkedFilesThatMovedAreNamed) {
    dir.write("P/Build Resources/Windows/a b.dll", "a");
    dir.write("P/Build Resources/Windows/c.dll", "c");
    dir.write("P/IDE Resources/Help/index.html", "h");
    auto archive = PluginArchive::create(dir.item("P"), false, nullptr);
    ASSERT_TRUE(archive->saveAsProject(dir.item()));
    // Renaming P after the save leaves every link in the project pointing at a path that no longer
    // exists.
    ASSERT_TRUE(QDir(dir.path()).rename("P", "moved"));

    // openPluginDocument folds the reader's messages into one, headed by the count and the file
    // name.
    auto read = zpc::archive::openPluginDocument(dir.item("P.prjkvx"), nullptr);
    EXPECT_EQ(describe(read).count(" url:"), 0);
    EXPECT_EQ(ui->messages(), QStringList{"3 problems reading \"P.prjkvx\":\n"
                                          "Can't find the linked file \"" +
                                          dir.path("P/Build Resources/Windows/a b.dll") +
                                          "\"\n"
                                          "Can't find the linked file \"" +
                                          dir.path("P/Build Resources/Windows/c.dll") +
                                          "\"\n"
                                          "Can't find the linked file \"" +
                                          dir.path("P/IDE Resources/Help/index.html") + "\""});
}

TEST_F(ProjectFileTest, FilesThatAreNotUsableXmlShowTheParsersMessage) {
    dir.write("secret.txt", "never read");
    QByteArray deep;
    // 10000 nested elements that are never closed.
    for (int i = 0; i < 10000; ++i) deep += "<pluginitem itemName=\"d\" type=\"folder\">";
    // Each entity repeats the previous one 8 times, starting from 10 characters, so &e; would
    // expand to 10 × 8^4 = 40960 characters.
    const QByteArray bomb =
        "<!DOCTYPE pluginarchive [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
        "\"&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;\">"
        "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;\">]><pluginarchive><pluginitem itemName=\"&e;\" "
        "type=\"folder\"/></pluginarchive>";
    // The external entity names a file on disk; the test requires that the parse fail rather than
    // bring in that file's text.
    const QByteArray external = "<!DOCTYPE pluginarchive [<!ENTITY x SYSTEM \"" +
                                dir.item("secret.txt")->URLPath().toUtf8() +
                                "\">]><pluginarchive><pluginitem itemName=\"&x;\" type=\"folder\"/>"
                                "</pluginarchive>";
    const QByteArray documents[] = {"this is not XML",
                                    "<pluginarchive><pluginitem></pluginarchive>",
                                    "<pluginarchive>" + deep,
                                    bomb,
                                    external,
                                    ""};
    int n = 0;
    // Each document is first given to the parser directly, to capture its error text. The archive
    // load must then show that same text as its only message, and give an empty, Untitled archive
    // with no source.
    for (const QByteArray& text : documents) {
        ui->clear();
        const QString file = QString("bad%1.prjkvx").arg(n++);
        dir.write(file, text);
        QString parserMessage;
        try {
            XmlDocument::parseFile(dir.item(file));
        } catch (const XmlException& e) {
            parserMessage = e.message();
        }
        ASSERT_FALSE(parserMessage.isEmpty()) << text.left(60).toStdString();
        auto archive = load(file);
        EXPECT_EQ(ui->messages(), QStringList{parserMessage});
        EXPECT_TRUE(archive->empty());
        EXPECT_EQ(archive->name(), "Untitled");
        EXPECT_EQ(archive->dataSource(), nullptr);
    }
}

// As a folder save does, a project save with a linked file that is gone
// fails and names it; the project written before stays.
TEST_F(ProjectFileTest, WhatAProjectCannotHoldFailsTheSave) {
    dir.write("P/Build Resources/Windows/lib.dll", "lib");
    dir.write("P/IDE Resources/Help/index.html", "h");
    auto archive = PluginArchive::create(dir.item("P"), false, nullptr);
    dir.write("out/P.prjkvx", "the project of yesterday");
    // The linked file is removed after the load, so the save finds the link broken only when it
    // copies the file.
    ASSERT_TRUE(QFile::remove(dir.path("P/Build Resources/Windows/lib.dll")));

    EXPECT_FALSE(archive->saveAsProject(dir.item("out")));
    // Both the lost library and the project file itself are named as failures, and the earlier
    // project file keeps its old bytes.
    EXPECT_EQ(ui->messages(), QStringList{saveFailures({"Can't store file \"lib.dll\"",
                                                        "Can't store file \"P.prjkvx\""})});
    EXPECT_EQ(dir.read("out/P.prjkvx"), "the project of yesterday");
}

TEST_F(ProjectFileTest, NothingToWriteOrNowhereToWriteIt) {
    dir.write("file", "x");
    auto archive = PluginArchive::create(false);
    // A null folder, a missing folder, a plain file, and an archive with no items all fail without
    // writing anything or showing a message.
    EXPECT_FALSE(archive->saveAsProject(nullptr));
    EXPECT_FALSE(archive->saveAsProject(dir.item("missing")));
    EXPECT_FALSE(archive->saveAsProject(dir.item("file")));
    archive->items().clear();
    EXPECT_FALSE(archive->saveAsProject(dir.item()));
    EXPECT_EQ(snapshotTree(dir.path()), (QMap<QString, QByteArray>{{"file", "x"}}));
    EXPECT_TRUE(ui->messages().isEmpty());
}

// Every element that gives no node is named, with the reason; opening the
// project shows them as one message.
TEST_F(ProjectFileTest, DamagedItemsAreNamed) {
    // The URL is taken before lib.dll exists.
    const QString lib = dir.item("lib.dll")->URLPath();
    dir.write("lib.dll", "lib");
    dir.write("damaged.prjkvx",
              "<pluginarchive>"
              "<pluginitem itemName=\"bang\" type=\"file\" content=\"raw\">b2!=</pluginitem>"
              "<pluginitem itemName=\"twice\" type=\"file\" content=\"raw\">b2s=b2s=</pluginitem>"
              "<pluginitem itemName=\"F\" type=\"folder\">"
              "<pluginitem itemName=\"good\" type=\"file\" content=\"raw\">b2s=</pluginitem>"
              "<pluginitem itemName=\"in\" type=\"file\" content=\"raw\">@@@@</pluginitem>"
              "<pluginitem itemName=\"odd\" type=\"alias\"/>"
              "<pluginitem itemName=\"zipped\" type=\"file\" content=\"zip\">" +
                  lib.toUtf8() +
                  "</pluginitem>"
                  "<folder itemName=\"x\"/>"
                  "</pluginitem>"
                  "</pluginarchive>");
    auto archive = zpc::archive::openPluginDocument(dir.item("damaged.prjkvx"), nullptr);
    ASSERT_TRUE(archive);
    // Only "good" survives. "b2!=" and "@@@@" hold characters outside Base64, and "twice" has
    // padding in the middle of its text.
    EXPECT_EQ(describe(archive), "F/\n  good raw:6f6b\n");
    // Names inside a folder are given with the folder path, as in "F/in". Five problems are
    // spelled out and the sixth, the <folder> element, is counted as "and 1 more".
    EXPECT_EQ(ui->messages(),
              QStringList{"6 problems reading \"damaged.prjkvx\":\n"
                          "Left out \"bang\": its contents are not valid Base64\n"
                          "Left out \"twice\": its contents are not valid Base64\n"
                          "Left out \"F/in\": its contents are not valid Base64\n"
                          "Left out \"F/odd\": its type \"alias\" is neither \"folder\" nor "
                          "\"file\"\n"
                          "Left out \"F/zipped\": its \"content\" is neither \"raw\" nor \"url\"\n"
                          "and 1 more"});
}

// A link to a folder, a pipe or a device gives no file: named when read,
// not met later by a save (or a read that never ends).
TEST_F(ProjectFileTest, LinksToWhatIsNoFileAreNamed) {
    dir.write("lib.dll", "lib");
    dir.mkdir("folder");
    // A named pipe and /dev/zero are not regular files; reading either one would block or never
    // end, so the reader must reject them as links.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.path("pipe")).constData(), 0600), 0);
    QByteArray xml = "<pluginarchive>";
    for (const auto& [name, target] : {std::pair<QByteArray, QString>{"lib", dir.path("lib.dll")},
                                       {"dir", dir.path("folder")},
                                       {"pipe", dir.path("pipe")},
                                       {"zero", QStringLiteral("/dev/zero")}})
        xml += "<pluginitem itemName=\"" + name + "\" type=\"file\" content=\"url\">" +
               zpc::platform::DiskFolderItem(target).URLPath().toUtf8() + "</pluginitem>";
    dir.write("links.prjkvx", xml + "</pluginarchive>");
    auto archive = zpc::archive::openPluginDocument(dir.item("links.prjkvx"), nullptr);
    ASSERT_TRUE(archive);
    // Only the link to lib.dll becomes an item; the folder, the pipe and the device each produce a
    // message.
    EXPECT_EQ(archive->count(), 1);
    EXPECT_EQ(ui->messages(),
              QStringList{"3 problems reading \"links.prjkvx\":\n"
                          "Left out \"dir\": the linked \"" +
                          dir.path("folder") +
                          "\" is no file\n"
                          "Left out \"pipe\": the linked \"" +
                          dir.path("pipe") +
                          "\" is no file\n"
                          "Left out \"zero\": the linked \"/dev/zero\" is no file"});
}

namespace {

// A chain of folders that deep below "Help", a file at the bottom.
std::shared_ptr<PluginArchive> deepPlugin(int levels) {
    // Folder names can repeat along the chain, so only the depth tells the levels apart, and the
    // file at the bottom checks that its contents arrive.
    auto archive = PluginArchive::create(false);
    archive->setName(QStringLiteral("Deep"));
    PluginItemFolder* at = archive->hasItem(QStringLiteral("Help"))->asFolder();
    for (int i = 0; i < levels; ++i) {
        auto next = PluginItemFolder::create(QStringLiteral("d"), true);
        at->add(next);
        at = next.get();
    }
    auto file = PluginItemFile::create(QStringLiteral("bottom.txt"), true);
    file->setRawData("at the bottom");
    at->add(file);
    return archive;
}

// How many folders down the chain goes, and what the file there holds.
std::pair<int, QByteArray> chainBelowHelp(const std::shared_ptr<PluginArchive>& archive) {
    // Descends while each node is a folder with exactly one child, counting folders, and stops at
    // the file or at any branching.
    PluginItemPtr at = archive->hasItem(QStringLiteral("Help"));
    int levels = 0;
    while (at && at->asFolder() && at->count() == 1) {
        at = at->asFolder()->item(0);
        if (at->asFolder()) ++levels;
    }
    auto file = std::dynamic_pointer_cast<PluginItemFile>(at);
    return {levels, file ? file->rawData() : QByteArray()};
}

}  // namespace

// What the writer writes, the reader reads, however deep.
TEST_F(ProjectFileTest, EveryDepthTheWriterWritesIsReadBack) {
    // At 20000 levels the written file is nested far more deeply than the 10000 unclosed elements
    // rejected above, yet it must read back whole and without a message.
    for (const int levels : {600, 20000}) {
        SCOPED_TRACE(levels);
        ui->clear();
        dir.mkdir(QString::number(levels));
        ASSERT_TRUE(deepPlugin(levels)->saveAsProject(dir.item(QString::number(levels))));
        auto back = load(QString::number(levels) + "/Deep.prjkvx");
        EXPECT_EQ(chainBelowHelp(back), (std::pair<int, QByteArray>{levels, "at the bottom"}));
        EXPECT_TRUE(ui->messages().isEmpty());
    }
}

// Names that are not UTF-8 (or hold characters XML cannot carry) are written
// escaped, marked so, and come back as the very bytes they were.
TEST_F(ProjectFileTest, NamesThatAreNotTextTravelEscaped) {
    // Bytes that are not valid UTF-8, an escape control character, and backslashes with and
    // without invalid bytes nearby.
    const QList<QByteArray> names = {"a\xff",   "a\xfe",           "Caf\x8e",
                                     "esc\x1b", "back\\slash\x8e", "plain\\name"};
    auto archive = PluginArchive::create(false);
    archive->setName(QStringLiteral("Names"));
    auto help = archive->hasItem(QStringLiteral("Help"))->asFolder();
    for (const QByteArray& name : names) {
        // Each file's contents are its own name bytes, so a read-back file can be checked against
        // the name it came back with.
        auto file = PluginItemFile::create(decodeName(name), true);
        file->setRawData(name);
        help->add(file);
    }
    auto folder = PluginItemFolder::create(decodeName("Dossier \xe9t\xe9"), true);
    help->add(folder);
    ASSERT_TRUE(archive->saveAsProject(dir.item()));

    auto doc = XmlDocument::parseFile(dir.item("Names.prjkvx"));
    const XmlNodePtr helpElement = doc->FirstChild()->Child(1)->Child(1);
    ASSERT_EQ(helpElement->ChildCount(), int(names.size()) + 1);
    // An invalid byte is written as a backslash escape with uppercase hex, and the element is
    // flagged with itemNameEscaped="true".
    EXPECT_EQ(helpElement->Child(2)->GetAttribute("itemName"), "Caf\\x8E");
    EXPECT_EQ(helpElement->Child(2)->GetAttribute("itemNameEscaped"), "true");
    // A name that is valid text keeps its backslash as it is and gets no escape flag, so the
    // reader must not unescape it.
    EXPECT_EQ(helpElement->Child(5)->GetAttribute("itemName"), "plain\\name");
    EXPECT_FALSE(helpElement->Child(5)->hasAttribute("itemNameEscaped"));

    auto back = load("Names.prjkvx");
    QList<QByteArray> read;
    for (const PluginItemPtr& child : back->hasItem(QStringLiteral("Help"))->asFolder()->items()) {
        read << encodeName(child->name());
        if (auto file = std::dynamic_pointer_cast<PluginItemFile>(child)) {
            EXPECT_EQ(file->rawData(), read.last());
        }
    }
    // The names come back as the same bytes and in the same order, with the folder last, as it was
    // added.
    EXPECT_EQ(read, names + QList<QByteArray>{"Dossier \xe9t\xe9"});
    EXPECT_TRUE(ui->messages().isEmpty());
}
