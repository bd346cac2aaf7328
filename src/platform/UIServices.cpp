/*
 * Every modal interaction goes through one process-wide services object that can be swapped, and
 * is console services until one is set. fileDialog remembers the folder holding the last chosen
 * entry and starts the next dialog there when the request names no folder. Console services write
 * messages to standard error and answer dialogs from answers set beforehand. During long work on a
 * terminal they draw a spinner line, but only after a delay. Scripted services record every
 * request and answer from queues, and count yield points so a test can cancel the work or run an
 * action at a chosen one.
 */
#include "platform/UIServices.h"

#include "platform/Exceptions.h"
#include "platform/NameBytes.h"
#include "platform/Yield.h"

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace zpc::platform {

UIServices::~UIServices() = default;

FolderItemPtr UIServices::fileDialog(FileDialogRequest request) {
    // The request is taken by value so it can be amended here; a remembered folder is used only
    // while it is still a directory.
    if (!request.initialDirectory && mLastFolder && mLastFolder->Directory())
        request.initialDirectory = mLastFolder;
    FolderItemPtr chosen = showFileDialog(request);
    if (chosen)
        if (FolderItemPtr folder = chosen->Parent()) mLastFolder = folder;
    return chosen;
}
void UIServices::beginProgress(const QString&) {}
void UIServices::endProgress() {}
void UIServices::yieldPoint() {}

namespace {

std::shared_ptr<UIServices>& current() {
    // A function-local static is created on first use, so ui() has services even before any setUI
    // call.
    static std::shared_ptr<UIServices> services = std::make_shared<ConsoleUIServices>();
    return services;
}

// A name in a message reaches the terminal with its own bytes.
void writeErr(const QString& text) {
    const QByteArray bytes = encodeName(text);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

long long monoNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

}  // namespace

UIServices& ui() { return *current(); }

std::shared_ptr<UIServices> setUI(std::shared_ptr<UIServices> services) {
    auto previous = current();
    // A null argument installs fresh console services instead of leaving none; the old services
    // are answered so ScopedUI can put them back.
    current() = services ? std::move(services) : std::make_shared<ConsoleUIServices>();
    return previous;
}

// ---- Console ----

void ConsoleUIServices::clearProgressLine() {
    if (!mLineShown) return;
    // A carriage return and the terminal's erase-to-end-of-line wipe the spinner so the message
    // starts on a clean line.
    std::fputs("\r\033[K", stderr);
    mLineShown = false;
}

void ConsoleUIServices::msgBox(const QString& text) {
    clearProgressLine();
    ++mMessages;
    writeErr(text);
}

int ConsoleUIServices::messageDialog(const MessageDialogRequest& request) {
    clearProgressLine();
    ++mMessages;
    writeErr(request.message);
    if (!request.explanation.isEmpty()) writeErr(request.explanation);
    // Every message dialog gets the same preset answer, kAnswerCancel unless set.
    return mDialogAnswer;
}

FolderItemPtr ConsoleUIServices::showFileDialog(const FileDialogRequest&) {
    // Queued answers are taken in order, one per dialog; once the queue is empty every dialog is
    // cancelled.
    if (mFileAnswers.empty()) return nullptr;
    FolderItemPtr item = mFileAnswers.front();
    mFileAnswers.pop_front();
    return item;
}

int ConsoleUIServices::popUpMenu(const PopUpMenuRequest&) { return -1; }
void ConsoleUIServices::revealFile(const FolderItemPtr&) {}
bool ConsoleUIServices::launchFile(const FolderItemPtr&) { return false; }

void ConsoleUIServices::beginProgress(const QString&) {
    // Only the outermost scope starts the clock; nested scopes just deepen the count.
    if (mDepth++ == 0) mStartNs = monoNs();
}

void ConsoleUIServices::endProgress() {
    // An extra endProgress at depth 0 is ignored, so the depth never goes negative.
    if (mDepth > 0 && --mDepth == 0) clearProgressLine();
}

void ConsoleUIServices::yieldPoint() {
    if (!mShowProgress || mDepth == 0 || !isatty(STDERR_FILENO)) return;
    // With the default half-second delay, work finished sooner never draws a line.
    if (monoNs() - mStartNs < progressDelayNs()) return;
    static const char spin[] = "|/-\\";
    QString text = ProgressScope::label();
    const QString counts = ProgressScope::countsText();
    if (!counts.isEmpty()) text += QStringLiteral(": ") + counts;
    const QByteArray line = encodeName(text);
    // The low two bits of the counter cycle through the four spinner characters: a counter of 5
    // gives index 1, '/'.
    std::fprintf(stderr, "\r\033[K%c %s", spin[mSpinner++ & 3], line.constData());
    std::fflush(stderr);
    mLineShown = true;
}

// ---- Scripted ----

void ScriptedUIServices::msgBox(const QString& text) {
    // A message box is recorded with the note icon and a request holding its text, so shown()
    // entries of both kinds can be read alike.
    Shown s{Shown::MsgBox, text, {}, kIconNote, {}};
    s.request.message = text;
    mShown.push_back(s);
}

int ScriptedUIServices::messageDialog(const MessageDialogRequest& request) {
    mShown.push_back({Shown::MessageDialog, request.message, request.explanation, request.icon, request});
    if (mDialogAnswers.empty()) {
        ++mUnanswered;
        return kAnswerCancel;
    }
    const int answer = mDialogAnswers.front();
    mDialogAnswers.pop_front();
    return answer;
}

FolderItemPtr ScriptedUIServices::showFileDialog(const FileDialogRequest& request) {
    mFileDialogs.push_back(request);
    if (mFileAnswers.empty()) {
        ++mUnanswered;
        return nullptr;
    }
    FolderItemPtr item = mFileAnswers.front();
    mFileAnswers.pop_front();
    return item;
}

int ScriptedUIServices::popUpMenu(const PopUpMenuRequest& request) {
    mPopUps.push_back(request);
    if (mPopUpAnswers.empty()) {
        ++mUnanswered;
        return -1;
    }
    const int answer = mPopUpAnswers.front();
    mPopUpAnswers.pop_front();
    return answer;
}

void ScriptedUIServices::revealFile(const FolderItemPtr& item) { mRevealed.push_back(item); }

bool ScriptedUIServices::launchFile(const FolderItemPtr& item) {
    mLaunched.push_back(item);
    return true;
}

void ScriptedUIServices::beginProgress(const QString& label) {
    if (!label.isEmpty()) mProgressLabels << label;
}
void ScriptedUIServices::endProgress() {}
void ScriptedUIServices::yieldPoint() {
    if (ProgressScope::depth() > 0) {
        const detail::ProgressCounts& c = ProgressScope::counts();
        mProgressSeen.push_back({ProgressScope::label(), ProgressScope::countsText(), c.done,
                                 c.total, ProgressScope::permille()});
        // The condition is cleared before throwing so it fires once, and the yield point is
        // counted here because the throw skips the count below.
        if (mCancelWhen && mCancelWhen(mProgressSeen.back())) {
            mCancelWhen = nullptr;
            ++mYieldPoints;
            throw CancelledException(QStringLiteral("Cancelled"));
        }
    }
    // The action is moved out and cleared before it runs, so a yield point reached inside it does
    // not run it again. For example, atYieldPoint(2) at count 3 fires on the fifth yield point.
    if (++mYieldPoints == mActionAt && mAction) {
        const std::function<void()> action = std::move(mAction);
        mAction = nullptr;
        action();
    }
    if (mYieldPoints == mCancelAt) {
        // Reset first so the next yield point does not throw again; since the count is at least 1
        // here, a mCancelAt of 0 never matches.
        mCancelAt = 0;
        throw CancelledException(QStringLiteral("Cancelled"));
    }
}

QStringList ScriptedUIServices::messages() const {
    QStringList out;
    for (const auto& s : mShown) out << s.text;
    return out;
}

// Assigning a fresh object also resets the base's remembered folder and progress delay.
void ScriptedUIServices::clear() { *this = ScriptedUIServices(); }

}  // namespace zpc::platform
