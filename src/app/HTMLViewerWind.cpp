/*
 * Shows one file in a self-deleting window. open creates and shows the window, then LoadPage picks
 * a view by extension: a PDF view for "pdf", or a text browser for "txt" (as plain text) and for
 * anything else (as HTML). useView places the chosen view inside fixed margins, and resizeEvent
 * keeps those margins as the window changes size. Read and load errors go to HTMLViewer1_Error as
 * a message dialog, and document titles go to HTMLViewer1_TitleChanged; both are virtual. HTML
 * links are routed through followLink.
 */
#include "app/HTMLViewerWind.h"

#include "platform/Text.h"
#include "platform/UIServices.h"
#include "util/WytFramework.h"

#include <QFile>
#include <QPdfDocument>
#include <QPdfView>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>

namespace zpc::app {

using platform::FolderItemPtr;

namespace {

// This turns a load error into the sentence shown as the dialog's explanation.
QString pdfErrorMessage(QPdfDocument::Error error) {
    switch (error) {
        case QPdfDocument::Error::DataNotYetAvailable:
            return QStringLiteral("The document is not available yet.");
        case QPdfDocument::Error::FileNotFound:
            return QStringLiteral("The file was not found.");
        case QPdfDocument::Error::InvalidFileFormat:
            return QStringLiteral("The file is not a valid PDF document.");
        case QPdfDocument::Error::IncorrectPassword:
            return QStringLiteral("The document is protected by a password.");
        case QPdfDocument::Error::UnsupportedSecurityScheme:
            return QStringLiteral("The document uses an unsupported security scheme.");
        default:
            return QStringLiteral("The document could not be read.");
    }
}

}  // namespace

HTMLViewerWind::HTMLViewerWind()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Untitled"));
    setMinimumSize(64, 64);
    setMaximumSize(32000, 32000);
    resize(665, 599);
    // The viewers carry no menu bar: Close is theirs.
    auto* close = new QShortcut(QKeySequence::Close, this);
    connect(close, &QShortcut::activated, this, &QWidget::close);
}

// The view keeps its margins as the window grows and shrinks.
void HTMLViewerWind::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The margins are 20 on the left and right, 14 at the top and 20 at the bottom, so at 665 by
    // 599 the view is 625 by 565.
    if (HTMLViewer1) HTMLViewer1->setGeometry(20, 14, width() - 40, height() - 34);
}

HTMLViewerWind* HTMLViewerWind::open(const FolderItemPtr& file) {
    if (!file || !file->Exists()) return nullptr;
    auto* window = new HTMLViewerWind();
    window->setWindowTitle(file->Name());
    // The window is shown before loading, so the error dialog that names it as its window comes up
    // over a visible window.
    window->show();
    window->LoadPage(file);
    return window;
}

void HTMLViewerWind::useView(QWidget* view) {
    HTMLViewer1 = view;
    HTMLViewer1->setGeometry(20, 14, width() - 40, height() - 34);
    HTMLViewer1->show();
}

void HTMLViewerWind::LoadPage(const FolderItemPtr& file) {
    const QString extension = util::WytFramework::fileExtension(file);
    const QString path = file->NativePath();
    if (platform::text::equals(extension, QStringLiteral("pdf")))
        loadPdf(path);
    else
        loadText(path, platform::text::equals(extension, QStringLiteral("txt")));
}

// The browser shows an unreadable or missing file as an empty page and says
// nothing: such a page gets the error dialog instead.
bool HTMLViewerWind::readable(const QString& path) {
    QFile file(path);
    // This only tests whether the file opens; the QFile closes when it goes out of scope.
    if (file.open(QIODevice::ReadOnly)) return true;
    HTMLViewer1_Error(int(file.error()), file.errorString());
    return false;
}

void HTMLViewerWind::loadText(const QString& path, bool plain) {
    mBrowser = new QTextBrowser(this);
    useView(mBrowser);
    // The browser is put in place before the check, so an unreadable file leaves an empty view
    // behind the error dialog.
    if (!readable(path)) return;
    if (plain) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            mBrowser->setPlainText(QString::fromUtf8(file.readAll()));
        return;
    }
    connect(mBrowser, &QTextBrowser::sourceChanged, this, [this] {
        const QString title = mBrowser->documentTitle();
        // An empty title is ignored, so the window keeps the file's name.
        if (!title.isEmpty()) HTMLViewer1_TitleChanged(title);
    });
    // Links are followed here, so that one to a page that is missing keeps
    // the page shown and says why.
    mBrowser->setOpenLinks(false);
    connect(mBrowser, &QTextBrowser::anchorClicked, this, &HTMLViewerWind::followLink);
    mBrowser->setSource(QUrl::fromLocalFile(path));
}

void HTMLViewerWind::followLink(const QUrl& link) {
    // The link is resolved against the current page, so relative links work.
    const QUrl target = mBrowser->source().resolved(link);
    // A link that is not local is handed to the browser unchanged.
    if (!target.isLocalFile()) {
        mBrowser->setSource(target);
        return;
    }
    // A link into the same file only scrolls to its anchor and does not reload the page.
    if (target.adjusted(QUrl::RemoveFragment) ==
        mBrowser->source().adjusted(QUrl::RemoveFragment)) {
        if (target.hasFragment()) mBrowser->scrollToAnchor(target.fragment());
        return;
    }
    if (!readable(target.toLocalFile())) return;
    mBrowser->setSource(target);
    // A page without a title of its own is known by its file's name.
    if (mBrowser->documentTitle().isEmpty()) HTMLViewer1_TitleChanged(target.fileName());
}

void HTMLViewerWind::loadPdf(const QString& path) {
    mPdf = new QPdfDocument(this);
    mPdfView = new QPdfView(this);
    mPdfView->setPageMode(QPdfView::PageMode::MultiPage);
    mPdfView->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    mPdfView->setDocument(mPdf);
    useView(mPdfView);
    // load returns its error directly, so a failure is reported right away.
    const QPdfDocument::Error error = mPdf->load(path);
    if (error != QPdfDocument::Error::None) {
        HTMLViewer1_Error(int(error), pdfErrorMessage(error));
        return;
    }
    const QString title = mPdf->metaData(QPdfDocument::MetaDataField::Title).toString();
    // A title that is empty or only whitespace leaves the file's name as the window title.
    if (!title.trimmed().isEmpty()) HTMLViewer1_TitleChanged(title);
}

void HTMLViewerWind::HTMLViewer1_Error(int number, const QString& message) {
    platform::MessageDialogRequest request;
    request.message = QStringLiteral("An error of type ") + QString::number(number) +
                      QStringLiteral("has occurred.");
    request.explanation = message;
    request.window = this;
    platform::ui().messageDialog(request);
}

void HTMLViewerWind::HTMLViewer1_TitleChanged(const QString& title) {
    setWindowTitle(title);
}

}  // namespace zpc::app
