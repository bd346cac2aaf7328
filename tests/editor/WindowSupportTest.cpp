// What the window offers beyond editing: double-clicks that close what is
// open, files looked at before they are read, closing from the keyboard, and
// what assistive tools are told.
#include "app/Menu.h"
#include "controls/ContainerControlBubble.h"
#include "editor/BevelButton.h"
#include "platform/Exceptions.h"
#include "platform/Yield.h"
#include "platform/qt/QtUIServices.h"
#include "support/EditorTestSupport.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

using namespace zpc;
using namespace zpc::platform;
using archive::PluginArchive;
using editor::PluginListBox;
using editor::PluginViewerWindow;
using test::rowNamed;
using test::TempDir;

namespace {

class WindowSupport : public test::EditorTest {
protected:
    PluginViewerWindow* openSample() {
        dir.write("Sample/Build Resources/Windows/sample.dll", "dll");
        dir.write("Sample/IDE Resources/Help/index.html", "<p>help</p>");
        PluginViewerWindow* w =
            PluginViewerWindow::create(PluginArchive::create(dir.item("Sample"), false, nullptr));
        PluginListBox* list = w->ListBox1();
        for (const char* name : {"Sample", "Build Resources", "Windows"})
            list->setExpanded(rowNamed(list, name), true);
        QApplication::setActiveWindow(w);
        return w;
    }
    TempDir dir;
};

// What this process has read so far, as the kernel counts it.
qint64 bytesReadByProcess() {
    QFile io("/proc/self/io");
    if (!io.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
    return -1;
}

}  // namespace

TEST_F(WindowSupport, ADoubleClickBelowTheRowsClosesTheBubbleAndOpensNothing) {
    PluginViewerWindow* w = openSample();
    PluginListBox* list = w->ListBox1();
    // A folder of the user's: it may be renamed, and it is closed.
    dir.write("Sample/Build Resources/Windows/Tools/tool.dll", "dll");
    w->_EditRevert_Action();
    for (const char* name : {"Sample", "Build Resources", "Windows"})
        list->setExpanded(rowNamed(list, name), true);
    list->setListIndex(rowNamed(list, "Tools"));
    QTest::keyClick(list, Qt::Key_F2);
    ASSERT_TRUE(w->currentBubble());
    const QStringList rows = test::rowLines(list);

    const QRect last = list->visualRect(list->rows()->index(list->ListCount() - 1));
    const QPoint below(last.center().x(), last.bottom() + 40);
    ASSERT_EQ(list->RowFromXY(below.x(), below.y()), -1);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, below);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(w->currentBubble(), nullptr) << "the bubble closed";
    EXPECT_EQ(test::rowLines(list), rows) << "the selected folder stays closed";
    EXPECT_FALSE(w->ContentsChanged());
}

// A double-click on a file that is no picture looks at its first bytes only.
TEST_F(WindowSupport, ADoubleClickOnALargeFileThatIsNoPictureReadsOnlyItsFirstBytes) {
    {
        QFile f(dir.path("big.dylib"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("\xcf\xfa\xed\xfe\x07\x00\x00\x01", 8) + test::noise(4096, 1));
        ASSERT_TRUE(f.resize(64 << 20));
    }
    PluginViewerWindow* w = openSample();
    PluginListBox* list = w->ListBox1();
    w->archive()
        ->hasItem(QStringLiteral("Windows"))
        ->asFolder()
        ->add(model::PluginItemFile::create(dir.item("big.dylib"), false));
    list->setExpanded(rowNamed(list, "Windows"), false);
    list->setExpanded(rowNamed(list, "Windows"), true);
    list->setListIndex(rowNamed(list, "big.dylib"));
    const int topLevels = QApplication::topLevelWidgets().size();

    const qint64 before = bytesReadByProcess();
    ASSERT_GE(before, 0);
    w->ListBox1_DoubleClick();
    EXPECT_LT(bytesReadByProcess() - before, 1 << 20);
    EXPECT_EQ(QApplication::topLevelWidgets().size(), topLevels) << "no viewer";
    EXPECT_TRUE(ui->shown().empty());
}

TEST_F(WindowSupport, CloseAndItsShortcutCloseTheFrontWindowTheUsualWay) {
    application.attachMenuHandlers();
    PluginViewerWindow* w = PluginViewerWindow::create(false);  // changed from the start
    QApplication::setActiveWindow(w);
    ASSERT_EQ(QApplication::activeWindow(), w);

    app::Menu::instance().choose("FileClose");
    ASSERT_EQ(ui->shown().size(), 1u) << "the save prompt";
    EXPECT_EQ(ui->shown()[0].request.cancelCaption, "Cancel");
    EXPECT_EQ(PluginViewerWindow::windows().size(), 1) << "Cancel keeps it open";

    ui->queueDialogAnswer(kAnswerAlternate);  // Don't Save
    QTest::keyClick(w, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(ui->shown().size(), 2u);
    EXPECT_TRUE(PluginViewerWindow::windows().isEmpty()) << "Ctrl+W closed it";
}

TEST_F(WindowSupport, ButtonsAndRowsTellAssistiveToolsWhatTheyAre) {
    PluginViewerWindow* w = openSample();
    PluginListBox* list = w->ListBox1();
    for (editor::BevelButton* b : {w->BtnAdd(), w->BtnDelete()}) {
        EXPECT_FALSE(b->accessibleName().isEmpty());
        EXPECT_FALSE(b->toolTip().isEmpty());
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(b);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->text(QAccessible::Name), b->accessibleName());
    }
    EXPECT_NE(w->BtnAdd()->accessibleName(), w->BtnDelete()->accessibleName());

    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(list);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->role(), QAccessible::Tree);
    ASSERT_EQ(tree->childCount(), list->ListCount());
    struct Expected {
        const char* name;
        QString description;
        bool expandable, expanded;
    };
    const Expected rows[] = {{"Sample", "Folder, level 1, expanded", true, true},
                             {"Build Resources", "Folder, level 2, expanded", true, true},
                             {"Windows", "Folder, level 3, expanded", true, true},
                             {"sample.dll", "File, level 4", false, false},
                             {"IDE Resources", "Folder, level 2, collapsed", true, false}};
    for (const Expected& e : rows) {
        const int row = rowNamed(list, e.name);
        QAccessibleInterface* item = tree->child(row);
        ASSERT_TRUE(item) << e.name;
        EXPECT_EQ(item->role(), QAccessible::TreeItem);
        EXPECT_EQ(item->text(QAccessible::Name), e.name);
        EXPECT_EQ(item->text(QAccessible::Description), e.description) << e.name;
        EXPECT_EQ(item->state().expandable, e.expandable) << e.name;
        EXPECT_EQ(item->state().expanded, e.expanded) << e.name;
        EXPECT_EQ(tree->indexOfChild(item), row);
        EXPECT_EQ(item->parent(), tree);
    }

    // Its action opens a folder row; the row keeps answering for its node as
    // rows come in above it.
    QAccessibleInterface* ide = tree->child(rowNamed(list, "IDE Resources"));
    QAccessibleActionInterface* actions = ide->actionInterface();
    ASSERT_TRUE(actions);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    actions->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(list->Expanded(rowNamed(list, "IDE Resources")));
    EXPECT_EQ(ide->text(QAccessible::Description), "Folder, level 2, expanded");
    list->setExpanded(rowNamed(list, "Windows"), false);
    EXPECT_EQ(tree->indexOfChild(ide), rowNamed(list, "IDE Resources"));
    EXPECT_EQ(tree->child(rowNamed(list, "IDE Resources")), ide);
}

// The real progress dialog: counts once the work has run a while, a bar, and
// a Cancel button whose press ends the work at its next yield point.
TEST_F(WindowSupport, TheProgressDialogShowsCountsAndItsCancelEndsTheWork) {
    auto qt = std::make_shared<QtUIServices>();
    ScopedUI scope(qt);
    PluginViewerWindow* w = openSample();
    {
        ProgressScope work("Saving \"Sample\"", 200);
        ProgressScope::advance(40);
        qt->yieldPoint();
        EXPECT_EQ(qt->progressDialog(), nullptr) << "not before half a second";
        qt->setProgressDelay(0);
        qt->yieldPoint();
        QProgressDialog* dialog = qt->progressDialog();
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
        EXPECT_EQ(dialog->parentWidget(), w);
        EXPECT_EQ(dialog->labelText(), "Saving \"Sample\"\n40 of 200 items");
        EXPECT_EQ(dialog->value() * 200 / dialog->maximum(), 40);
        ProgressScope::advance(20);
        ProgressScope::setBytes(100 << 20, 300 << 20);
        qt->yieldPoint();
        EXPECT_EQ(dialog->labelText(), "Saving \"Sample\"\n60 of 200 items (100 of 300 MB)");

        QPushButton* cancel = nullptr;
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->text() == "Cancel") cancel = b;
        ASSERT_TRUE(cancel);
        QTest::mouseClick(cancel, Qt::LeftButton);
        EXPECT_THROW(qt->yieldPoint(), CancelledException);
        EXPECT_NO_THROW(qt->yieldPoint()) << "once per piece of work";
    }
    EXPECT_EQ(qt->progressDialog(), nullptr) << "gone with the work";
    ProgressScope next("Reading");
    EXPECT_NO_THROW(qt->yieldPoint()) << "the next work starts afresh";
}

// Cancel, Escape and the dialog's close box: the dialog stays up, saying
// so, until the work has unwound; pressed again, nothing more happens.
TEST_F(WindowSupport, EscapeOrTheCloseBoxOfTheProgressDialogCancelOnceLikeItsButton) {
    auto qt = std::make_shared<QtUIServices>();
    ScopedUI scope(qt);
    qt->setProgressDelay(0);
    openSample();
    const std::vector<std::pair<const char*, std::function<void(QProgressDialog*)>>> ways = {
        {"Cancel",
         [](QProgressDialog* d) {
             for (QPushButton* b : d->findChildren<QPushButton*>())
                 if (b->text() == "Cancel") QTest::mouseClick(b, Qt::LeftButton);
         }},
        {"Escape", [](QProgressDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }},
        {"close box", [](QProgressDialog* d) { d->close(); }},
    };
    for (const auto& [name, press] : ways) {
        ProgressScope work("Saving \"Sample\"", 200);
        qt->yieldPoint();
        QProgressDialog* dialog = qt->progressDialog();
        ASSERT_TRUE(dialog) << name;
        press(dialog);
        press(dialog);
        EXPECT_TRUE(dialog->isVisible()) << name << ": up until the work has unwound";
        EXPECT_EQ(dialog->labelText(), "Cancelling...") << name;
        EXPECT_THROW(qt->yieldPoint(), CancelledException) << name;
        EXPECT_NO_THROW(qt->yieldPoint()) << name << ": once per piece of work";
    }
}

// With no window active, a dialog still belongs to the front document window
// and is centred on it; it carries its command's caption.
TEST_F(WindowSupport, FileDialogsAreCentredOnTheirWindowAndCarryTheirCaption) {
    auto qt = std::make_shared<QtUIServices>();
    ScopedUI scope(qt);
    PluginViewerWindow* w = openSample();
    w->move(260, 140);
    QApplication::setActiveWindow(nullptr);
    QString title;
    QWidget* parent = nullptr;
    QPoint centre;
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog) return;
        title = dialog->windowTitle();
        parent = dialog->parentWidget();
        centre = dialog->frameGeometry().center();
        dialog->close();
    });
    FileDialogRequest request;
    request.kind = FileDialogRequest::SelectFolder;
    request.title = "Open Folder Hierarchy";
    EXPECT_EQ(qt->fileDialog(request), nullptr);
    EXPECT_EQ(title, "Open Folder Hierarchy");
    EXPECT_EQ(parent, w);
    // The screen's centre is some 250 pixels away.
    EXPECT_LE((centre - w->frameGeometry().center()).manhattanLength(), 60);
}
