/*
 * Builds an in-memory XML tree of shared nodes, reads it from bytes or files with
 * QXmlStreamReader, and writes it back with QXmlStreamWriter. For a file on disk, RunReducer first
 * copies the document with every long Base64 run in element content replaced by a processing
 * instruction under a random target, and the runs' offsets stay in an XmlFileRuns that holds the
 * open descriptor. parse turns those instructions into LargeText pieces of text nodes, which
 * Value, DecodeBase64Value and write read back from the file only when needed. Base64 text nodes
 * made from bytes or a stream source keep their bytes and encode them on demand, in pieces when
 * written. Tree teardown, writing and SaveXml's replace-by-commit avoid recursion and leave the
 * old file in place on failure.
 */
#include "platform/Xml.h"

#include "platform/Base64.h"
#include "platform/BinaryStream.h"
#include "platform/DiskFolderItem.h"
#include "platform/Exceptions.h"
#include "platform/WholeFile.h"
#include "platform/Yield.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QBuffer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace zpc::platform {

// The file a document was read from, holding the runs of Base64 text that
// were left out of the parse (see parseFile).
struct XmlFileRuns {
    // The descriptor the runs are read from, closed by the destructor; -1 when none is open.
    int fd = -1;
    // The target of the processing instruction that stands for a run; random,
    // so no document can forge one.
    QByteArray target;
    // Indexed by the number carried in each instruction; offsets are byte positions in the file.
    std::vector<std::pair<qint64, qint64>> runs;  // offset and length

    XmlFileRuns() = default;
    // Copies are refused because two owners would close the same descriptor twice.
    XmlFileRuns(const XmlFileRuns&) = delete;
    XmlFileRuns& operator=(const XmlFileRuns&) = delete;
    ~XmlFileRuns() {
        if (fd >= 0) ::close(fd);
    }

    // Hands the run to the sink in pieces, its line breaks turned into "\n"
    // as the parser does for every text. False when the file fell short.
    bool read(size_t index, const std::function<void(const char*, qsizetype)>& sink) const;
};

// Text of a node that mValue does not hold; while a node has one, its mValue stays empty and
// setValue drops it.
struct XmlNode::LargeText {
    // Either the bytes whose Base64 form is the text (in memory, or read
    // from the source when wanted)...
    bool base64 = false;
    QByteArray bytes;
    std::function<std::unique_ptr<BinaryStream>()> source;
    // Handed to the Base64 encoders; a value that is not a positive multiple of 4 makes
    // encodeBase64Stream encode all at once.
    int lineLength = 0;
    // The bytes, wherever they are; false when the source cannot be read.
    bool readBytes(QByteArray& out) const;
    // ...or pieces: a text, or (run >= 0) a run of the file.
    struct Piece {
        QString text;
        // An index into file->runs.
        qsizetype run = -1;
    };
    std::vector<Piece> pieces;
    std::shared_ptr<XmlFileRuns> file;
};

// Reads the run with pread in blocks of at most 1 MiB, so the file position is never moved. A CR
// followed by LF becomes one "\n" and a lone CR becomes "\n"; afterReturn carries a CR at the end
// of one block into the next, so a CRLF split between two reads still collapses. Example:
// "a\r\nb\rc" reaches the sink as "a\nb\nc". The buffer is rewritten in place, kept counting the
// bytes left after collapsing.
bool XmlFileRuns::read(size_t index,
                       const std::function<void(const char*, qsizetype)>& sink) const {
    const auto [offset, length] = runs[index];
    QByteArray buffer(qsizetype(std::min<qint64>(length, 1 << 20)), Qt::Uninitialized);
    bool afterReturn = false;
    for (qint64 done = 0; done < length;) {
        const qint64 want = std::min<qint64>(buffer.size(), length - done);
        const ssize_t n = ::pread(fd, buffer.data(), size_t(want), offset + done);
        // An interrupted read is retried at the same offset.
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended before the run did, as when it was shortened after the scan.
        if (n <= 0) return false;
        done += n;
        char* data = buffer.data();
        // Fast path: with no CR pending and none in this block, the bytes go out unchanged.
        if (!afterReturn && !std::memchr(data, '\r', size_t(n))) {
            sink(data, n);
            continue;
        }
        qsizetype kept = 0;
        for (qsizetype i = 0; i < n; ++i) {
            const char c = data[i];
            if (c == '\n' && afterReturn) {
                afterReturn = false;
                continue;
            }
            afterReturn = c == '\r';
            data[kept++] = afterReturn ? '\n' : c;
        }
        sink(data, kept);
    }
    return true;
}

XmlNode::XmlNode(int type, QString name, QString value)
    : mType(type), mName(std::move(name)), mValue(std::move(value)) {}

// A node is taken apart only while the pending list holds its last reference, so a subtree still
// owned elsewhere stays whole. Its children are moved out before it is dropped, so its own
// destructor finds no children and never recurses.
XmlNode::~XmlNode() {
    // Tear the subtree down without recursion, however deep it is.
    std::vector<XmlNodePtr> pending = std::move(mChildren);
    while (!pending.empty()) {
        XmlNodePtr node = std::move(pending.back());
        pending.pop_back();
        if (node && node.use_count() == 1) {
            for (auto& c : node->mChildren) pending.push_back(std::move(c));
            node->mChildren.clear();
        }
    }
}

// Without a source the in-memory bytes are copied. With one, a fresh stream is opened and read in
// one call of its full length; success needs no error, exactly Length bytes, and no error from
// closing. A null stream gives false with out untouched.
bool XmlNode::LargeText::readBytes(QByteArray& out) const {
    if (!source) {
        out = bytes;
        return true;
    }
    const std::unique_ptr<BinaryStream> stream = source();
    if (!stream) return false;
    out = stream->Read(stream->Length());
    const bool whole = !stream->hasError() && out.size() == stream->Length();
    stream->Close();
    return whole && !stream->hasError();
}

// The Base64 form is built anew on each call; readBytes' result is not checked, so an unreadable
// source yields the encoding of whatever bytes it gave, empty when none.
QString XmlNode::Value() const {
    if (!mLarge) return mValue;
    if (mLarge->base64) {
        QByteArray bytes;
        mLarge->readBytes(bytes);
        return QString::fromLatin1(EncodeBase64(bytes, mLarge->lineLength));
    }
    QString out;
    for (const LargeText::Piece& piece : mLarge->pieces) {
        if (piece.run < 0) {
            out += piece.text;
            continue;
        }
        // Run bytes are ASCII Base64 characters, so Latin-1 turns them into the same text; a
        // failed read is not reported here and only shortens the result.
        mLarge->file->read(size_t(piece.run), [&out](const char* data, qsizetype n) {
            out += QLatin1String(data, n);
        });
    }
    return out;
}

void XmlNode::setValue(const QString& value) {
    mValue = value;
    mLarge.reset();
}

// A Base64 node already has its bytes, so they are returned without decoding and ok tells only
// whether they could be read.
QByteArray XmlNode::DecodeBase64Value(bool* ok) const {
    if (!mLarge) return DecodeBase64(mValue.toUtf8(), ok);
    if (mLarge->base64) {
        QByteArray bytes;
        const bool read = mLarge->readBytes(bytes);
        if (ok) *ok = read;
        return bytes;
    }
    Base64Decoder decoder;
    qint64 runBytes = 0;
    for (const LargeText::Piece& piece : mLarge->pieces)
        if (piece.run >= 0) runBytes += mLarge->file->runs[size_t(piece.run)].second;
    // The decoder is reserved about three quarters of the run lengths, which include line breaks
    // and so overestimate: runs of 8192 bytes reserve 6144.
    decoder.reserve(qsizetype(runBytes / 4 * 3));
    bool complete = true;
    for (const LargeText::Piece& piece : mLarge->pieces) {
        if (piece.run < 0) {
            decoder.feed(piece.text.toUtf8());
            continue;
        }
        // The read comes before "&& complete", so later runs are still fed after an earlier one
        // failed.
        complete = mLarge->file->read(size_t(piece.run), [&decoder](const char* data, qsizetype n) {
            decoder.feed(data, n);
        }) && complete;
    }
    bool decoded = false;
    QByteArray bytes = decoder.finish(&decoded);
    if (ok) *ok = decoded && complete;
    // Any decoding error or short run gives an empty result rather than partial bytes.
    return decoded && complete ? bytes : QByteArray();
}

XmlNodePtr XmlNode::FirstChild() const {
    return mChildren.empty() ? nullptr : mChildren.front();
}

// Found through mIndex in the parent's list, which AppendChild keeps current; a node without a
// parent or index has no sibling.
XmlNodePtr XmlNode::NextSibling() const {
    auto parent = mParent.lock();
    if (!parent || mIndex < 0 || mIndex + 1 >= int(parent->mChildren.size())) return nullptr;
    return parent->mChildren[size_t(mIndex + 1)];
}

XmlNodePtr XmlNode::Child(int index) const {
    if (index < 0 || index >= int(mChildren.size())) return nullptr;
    return mChildren[size_t(index)];
}

// A null child is returned as is and a node is never appended to itself. A child with a parent is
// first removed there and its later siblings renumbered; appending a child of this node moves it
// to the end.
XmlNodePtr XmlNode::AppendChild(const XmlNodePtr& child) {
    if (!child || child.get() == this) return child;
    if (auto old = child->mParent.lock()) {
        auto& siblings = old->mChildren;
        // Erasing by mIndex relies on it matching the child's position.
        siblings.erase(siblings.begin() + child->mIndex);
        for (size_t i = size_t(child->mIndex); i < siblings.size(); ++i)
            siblings[i]->mIndex = int(i);
    }
    // weak_from_this works only for a node owned by a shared_ptr, as every node made here is.
    child->mParent = weak_from_this();
    child->mIndex = int(mChildren.size());
    mChildren.push_back(child);
    return child;
}

// Attributes keep the order they were first set in; setting an existing name changes its value in
// place.
void XmlNode::SetAttribute(const QString& name, const QString& value) {
    for (auto& a : mAttributes)
        if (a.first == name) {
            a.second = value;
            return;
        }
    mAttributes.emplace_back(name, value);
}

// A missing attribute and an empty one both give an empty string; hasAttribute tells them apart.
QString XmlNode::GetAttribute(const QString& name) const {
    for (const auto& a : mAttributes)
        if (a.first == name) return a.second;
    return {};
}

bool XmlNode::hasAttribute(const QString& name) const {
    for (const auto& a : mAttributes)
        if (a.first == name) return true;
    return false;
}

XmlDocument::XmlDocument() : XmlNode(Document, QStringLiteral("#document"), {}) {}
XmlDocument::~XmlDocument() = default;

// The document is always made through a shared_ptr so shared_from_this works in CreateElement, and
// its mDocument names itself.
XmlDocumentPtr XmlDocument::create() {
    auto doc = XmlDocumentPtr(new XmlDocument());
    doc->mDocument = doc;
    return doc;
}

// The new element has no parent until appended, but already knows its document.
XmlNodePtr XmlDocument::CreateElement(const QString& name) {
    auto node = XmlNodePtr(new XmlNode(Element, name, {}));
    node->mDocument = std::static_pointer_cast<XmlDocument>(shared_from_this());
    return node;
}

XmlNodePtr XmlDocument::CreateTextNode(const QString& text) {
    auto node = XmlNodePtr(new XmlNode(Text, QStringLiteral("#text"), text));
    node->mDocument = std::static_pointer_cast<XmlDocument>(shared_from_this());
    return node;
}

// The bytes are kept, not encoded: Value encodes them on each call and write streams them in
// pieces.
XmlNodePtr XmlDocument::CreateBase64TextNode(const QByteArray& bytes, int lineLength) {
    XmlNodePtr node = CreateTextNode(QString());
    node->mLarge = std::make_shared<LargeText>();
    node->mLarge->base64 = true;
    node->mLarge->bytes = bytes;
    node->mLarge->lineLength = lineLength;
    return node;
}

// source is called anew each time the bytes are needed, by Value, DecodeBase64Value and write, so
// each gets its own stream.
XmlNodePtr XmlDocument::CreateBase64TextNode(std::function<std::unique_ptr<BinaryStream>()> source,
                                             int lineLength) {
    XmlNodePtr node = CreateTextNode(QString());
    node->mLarge = std::make_shared<LargeText>();
    node->mLarge->base64 = true;
    node->mLarge->source = std::move(source);
    node->mLarge->lineLength = lineLength;
    return node;
}

namespace {

// Shortens a document before it is parsed: every long run of Base64
// characters in the content of an element is left in the file and replaced
// by a processing instruction that names it. The parser then never holds the
// bytes of a large file element, which would cost it twice their size as
// text and a long time. The markup is followed closely enough to know what is
// element content: tags with their quoted values, comments, CDATA sections,
// processing instructions and the document type with its internal subset.
// Everything else passes through untouched, so the parser still judges the
// whole document; the line breaks of a run go into its instruction, so the
// line numbers of its messages stay true.
class RunReducer {
public:
    // Runs shorter than this stay in the text.
    static constexpr qsizetype kMinRun = 4096;

    // Marks letters, digits, "+", "/", "=" and the whitespace a wrapped Base64 text contains;
    // whitespace between elements also counts, but stays in the text unless its stretch reaches
    // kMinRun.
    explicit RunReducer(QByteArray target) : mTarget(std::move(target)) {
        // c + 32 is the lowercase letter for each uppercase one.
        for (int c = 'A'; c <= 'Z'; ++c) mRunByte[size_t(c)] = mRunByte[size_t(c + 32)] = true;
        for (int c = '0'; c <= '9'; ++c) mRunByte[size_t(c)] = true;
        for (char c : {'+', '/', '=', '\n', '\r', '\t', ' '}) mRunByte[size_t(uchar(c))] = true;
    }

    // Only text in an encoding whose markup is ASCII can be followed byte by
    // byte; anything else is parsed whole.
    static bool canReduce(const QByteArray& start) {
        // A zero byte among the first four, or a UTF-16 byte order mark, points to a wide
        // encoding. A UTF-8 mark is skipped, and a document with no declaration or no encoding in
        // it defaults to UTF-8 and can be reduced. Otherwise only "utf-8" and "us-ascii" pass, in
        // any case; encoding="ISO-8859-1", for one, is parsed whole.
        for (int i = 0; i < std::min<int>(4, int(start.size())); ++i)
            if (start[i] == 0) return false;
        if (start.startsWith("\xfe\xff") || start.startsWith("\xff\xfe")) return false;
        QByteArray head = start.left(512);
        if (head.startsWith("\xef\xbb\xbf")) head.remove(0, 3);
        if (!head.startsWith("<?xml")) return true;
        const qsizetype end = head.indexOf("?>");
        static const QRegularExpression encoding(
            QStringLiteral("encoding\\s*=\\s*[\"']([^\"']*)[\"']"));
        const auto match = encoding.match(QString::fromLatin1(end < 0 ? head : head.left(end)));
        if (!match.hasMatch()) return true;
        const QString name = match.captured(1).toLower();
        return name == QLatin1String("utf-8") || name == QLatin1String("us-ascii");
    }

    // base is the file offset of p[0], so run offsets are file positions. In element content, a
    // stretch of run bytes within this block goes on together; every other byte passes through
    // step one at a time. Run state persists between calls, so a run crossing a block boundary
    // continues, and it ends only at a non-run byte or finish.
    void feed(const char* p, qsizetype n, qint64 base) {
        for (qsizetype i = 0; i < n;) {
            if (mState == Content && mDepth > 0 && isRunByte(p[i])) {
                qsizetype j = i + 1;
                while (j < n && isRunByte(p[j])) ++j;
                takeRunBytes(p + i, j - i, base + i);
                i = j;
                continue;
            }
            step(p[i]);
            ++i;
        }
    }

    // Needed at end of input to flush a run or short stretch still held back.
    void finish() { endRun(); }

    // out is the shortened document; runs holds the offset and length of each run by the number of
    // its instruction.
    QByteArray out;
    std::vector<std::pair<qint64, qint64>> runs;

private:
    enum State { Content, LessThan, Bang, Comment, CData, Instruction, EndTag, StartTag, Doctype };
    enum DoctypeState {
        DtMain,
        DtSubset,
        DtLess,
        DtLessBang,
        DtLessBangDash,
        DtComment,
        DtInstruction
    };

    bool isRunByte(char c) const { return mRunByte[size_t(uchar(c))]; }

    // Before a run starts, run bytes collect in mPending with the file offset of the first one.
    // Once 4096 have gathered, all of them open a run at that offset. Example: 3000 bytes ending
    // one block and 2000 starting the next first wait, then become a run of 5000; had a "<"
    // followed the 3000, endRun would copy them to out unchanged.
    void takeRunBytes(const char* p, qsizetype n, qint64 offset) {
        if (!mInRun) {
            if (mPending.isEmpty()) mPendingStart = offset;
            mPending.append(p, n);
            if (mPending.size() < kMinRun) return;
            mInRun = true;
            mRunStart = mPendingStart;
            mRunLength = 0;
            mBreaks.clear();
            // Cleared after the move so the next isEmpty check sees an empty buffer, whatever the
            // move left behind.
            const QByteArray pending = std::move(mPending);
            mPending.clear();
            addToRun(pending.constData(), pending.size());
            return;
        }
        addToRun(p, n);
    }

    // Adds to the length and keeps the run's line breaks for its instruction. With a CR present,
    // every CR and LF is kept as is, so CRLF and lone CR count as lines the way the parser counts
    // them; otherwise only LFs are kept.
    void addToRun(const char* p, qsizetype n) {
        mRunLength += n;
        if (std::memchr(p, '\r', size_t(n))) {
            for (qsizetype i = 0; i < n; ++i)
                if (p[i] == '\n' || p[i] == '\r') mBreaks += p[i];
            return;
        }
        const char* end = p + n;
        while ((p = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p))))) {
            mBreaks += '\n';
            ++p;
        }
    }

    // A run becomes "<?" target, a space, its index and its line breaks, then "?>"; for the third
    // run over two lines, the data is "2" followed by two breaks, which parse trims before reading
    // the number. The run's bytes themselves never reach out.
    void endRun() {
        if (mInRun) {
            out +=
                "<?" + mTarget + ' ' + QByteArray::number(qulonglong(runs.size())) + mBreaks + "?>";
            runs.emplace_back(mRunStart, mRunLength);
            mInRun = false;
            mBreaks.clear();
        } else if (!mPending.isEmpty()) {
            out += mPending;
            mPending.clear();
        }
    }

    // Follows the markup one byte at a time; every byte stepped here is copied to out.
    void step(char c) {
        switch (mState) {
            case Content:
                // A run is closed before the byte after it is written, so the instruction sits
                // where the run was.
                endRun();
                out += c;
                if (c == '<') mState = LessThan;
                break;
            case LessThan:
                out += c;
                if (c == '!') {
                    mState = Bang;
                    mBang.clear();
                } else if (c == '?') {
                    mState = Instruction;
                    mPrev = 0;
                } else if (c == '/') {
                    mState = EndTag;
                } else {
                    mState = StartTag;
                    mQuote = 0;
                    mPrev = 0;
                    startTagStep(c);
                }
                break;
            // Collects the bytes after "<!" until they spell "--" or "[CDATA[", or can start
            // neither. Anything else, a document type for one, is handed to doctypeStep with the
            // collected bytes replayed: "<!D" turns to Doctype once "D" rules out both.
            case Bang:
                out += c;
                mBang += c;
                if (mBang == "--") {
                    mState = Comment;
                    mPrev = mPrev2 = 0;
                } else if (mBang == "[CDATA[") {
                    mState = CData;
                    mPrev = mPrev2 = 0;
                } else if (!QByteArrayLiteral("--").startsWith(mBang) &&
                           !QByteArrayLiteral("[CDATA[").startsWith(mBang)) {
                    mState = Doctype;
                    mDoctype = DtMain;
                    mQuote = 0;
                    // The replay stops once the declaration has ended, as "<!>" does at its ">".
                    for (char b : QByteArray(mBang)) {
                        if (mState != Doctype) break;
                        doctypeStep(b);
                    }
                }
                break;
            case Comment:
                out += c;
                // mPrev and mPrev2 were reset on entry, so "<!-->" is not taken for a closed
                // comment.
                if (c == '>' && mPrev == '-' && mPrev2 == '-') mState = Content;
                mPrev2 = mPrev;
                mPrev = c;
                break;
            case CData:
                out += c;
                // Inside CDATA the state is not Content, so Base64 there is never made a run.
                if (c == '>' && mPrev == ']' && mPrev2 == ']') mState = Content;
                mPrev2 = mPrev;
                mPrev = c;
                break;
            case Instruction:
                out += c;
                if (c == '>' && mPrev == '?') mState = Content;
                mPrev = c;
                break;
            case EndTag:
                out += c;
                if (c == '>') {
                    // Depth never goes below zero on a stray end tag; the parser reports that
                    // itself.
                    if (mDepth > 0) --mDepth;
                    mState = Content;
                }
                break;
            case StartTag:
                out += c;
                startTagStep(c);
                break;
            case Doctype:
                out += c;
                doctypeStep(c);
                break;
        }
    }

    // A ">" inside a quoted value does not end the tag: in <a b="x>y"> only the last ">" counts.
    // An empty element ending "/>" does not add to the depth.
    void startTagStep(char c) {
        if (mQuote) {
            if (c == mQuote) mQuote = 0;
        } else if (c == '"' || c == '\'') {
            mQuote = c;
        } else if (c == '>') {
            if (mPrev != '/') ++mDepth;
            mState = Content;
        }
        mPrev = c;
    }

    // Tracks quotes and the internal subset between "[" and "]", and skips comments and processing
    // instructions in the subset so a quote or "]" inside them is not misread. A "<" or "<!" that
    // starts neither goes back to the subset and the byte is judged again there.
    void doctypeStep(char c) {
        switch (mDoctype) {
            case DtMain:
            case DtSubset:
                if (mQuote) {
                    if (c == mQuote) mQuote = 0;
                } else if (c == '"' || c == '\'') {
                    mQuote = c;
                } else if (mDoctype == DtMain && c == '[') {
                    mDoctype = DtSubset;
                } else if (mDoctype == DtMain && c == '>') {
                    // Only a ">" outside quotes and the subset ends the declaration.
                    mState = Content;
                } else if (mDoctype == DtSubset && c == ']') {
                    mDoctype = DtMain;
                } else if (mDoctype == DtSubset && c == '<') {
                    mDoctype = DtLess;
                }
                break;
            case DtLess:
                if (c == '!') {
                    mDoctype = DtLessBang;
                } else if (c == '?') {
                    mDoctype = DtInstruction;
                    mPrev = 0;
                } else {
                    mDoctype = DtSubset;
                    doctypeStep(c);
                }
                break;
            case DtLessBang:
            case DtLessBangDash:
                if (c == '-' && mDoctype == DtLessBang) {
                    mDoctype = DtLessBangDash;
                } else if (c == '-') {
                    mDoctype = DtComment;
                    mPrev = mPrev2 = 0;
                } else {
                    mDoctype = DtSubset;
                    doctypeStep(c);
                }
                break;
            case DtComment:
                if (c == '>' && mPrev == '-' && mPrev2 == '-') mDoctype = DtSubset;
                mPrev2 = mPrev;
                mPrev = c;
                break;
            case DtInstruction:
                if (c == '>' && mPrev == '?') mDoctype = DtSubset;
                mPrev = c;
                break;
        }
    }

    QByteArray mTarget;
    // Indexed by the byte as unsigned, so bytes above 127 are valid indexes.
    std::array<bool, 256> mRunByte{};
    State mState = Content;
    DoctypeState mDoctype = DtMain;
    // Open elements; runs are taken only at depth above zero, so nothing outside the root element
    // is ever replaced.
    int mDepth = 0;
    // Shared by start tags and the document type, which are never active at once.
    char mQuote = 0;
    // The last one or two bytes, for closing sequences such as "-->" and "?>".
    char mPrev = 0;
    char mPrev2 = 0;
    QByteArray mBang;
    // Run bytes not yet long enough to become a run, with mPendingStart their file offset.
    QByteArray mPending;
    qint64 mPendingStart = 0;
    bool mInRun = false;
    qint64 mRunStart = 0;
    qint64 mRunLength = 0;
    // The line breaks of the run being built, written into its instruction.
    QByteArray mBreaks;
};

// Returns -1 unless the path opens as a regular file. Non-blocking mode is cleared after the
// check, so later reads wait normally.
int openRegularFile(const QByteArray& path) {
    // Non-blocking, so a named pipe cannot hang the open.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Reads up to size bytes at offset; at end of file it stops early with got below size, and false
// means only a read error.
bool readAt(int fd, char* data, qint64 size, qint64 offset, qint64* got) {
    *got = 0;
    while (*got < size) {
        const ssize_t n = ::pread(fd, data + *got, size_t(size - *got), offset + *got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        *got += n;
    }
    return true;
}

[[noreturn]] void failToRead(const FolderItemPtr& file) {
    throw XmlException(
        QStringLiteral("The file \"%1\" could not be read.").arg(file ? file->Name() : QString()));
}

}  // namespace

// Items not on disk are read whole and parsed as they are. A disk file keeps its descriptor in
// runs, and text nodes hold runs by shared_ptr, so the file stays open and readable as long as any
// of them lives. The file is scanned in 1 MiB blocks, and the first block decides whether it can
// be reduced.
XmlDocumentPtr XmlDocument::parseFile(const FolderItemPtr& file) {
    auto disk = std::dynamic_pointer_cast<DiskFolderItem>(file);
    if (!disk) {
        auto stream = BinaryStream::Open(file);
        if (!stream) failToRead(file);
        QByteArray bytes = stream->Read(stream->Length());
        stream->Close();
        return parse(bytes);
    }
    auto runs = std::make_shared<XmlFileRuns>();
    runs->fd = openRegularFile(disk->encodedPath());
    if (runs->fd < 0) failToRead(file);
    // A random 64-bit suffix in hex, so a document cannot predict the target of run instructions.
    runs->target = "zpc-text-" + QByteArray::number(QRandomGenerator::system()->generate64(), 16);

    RunReducer reducer(runs->target);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (qint64 offset = 0;;) {
        qint64 got = 0;
        if (!readAt(runs->fd, chunk.data(), chunk.size(), offset, &got)) failToRead(file);
        // Only the first block decides. An empty file has no zero byte, mark or declaration, so it
        // counts as reducible and ends the loop at once.
        if (offset == 0 &&
            !RunReducer::canReduce(QByteArray::fromRawData(chunk.constData(), got))) {
            // Read whole, as any other document.
            struct stat st {};
            if (::fstat(runs->fd, &st) != 0) failToRead(file);
            // Sized by fstat and truncated to what was read, should the file have shrunk; bytes
            // beyond that size are not read.
            QByteArray bytes(qsizetype(st.st_size), Qt::Uninitialized);
            if (!readAt(runs->fd, bytes.data(), bytes.size(), 0, &got)) failToRead(file);
            bytes.truncate(qsizetype(got));
            return parse(bytes);
        }
        if (got == 0) break;
        reducer.feed(chunk.constData(), qsizetype(got), offset);
        offset += got;
    }
    reducer.finish();
    runs->runs = std::move(reducer.runs);
    // Without runs the shared XmlFileRuns goes at return and closes the file.
    if (runs->runs.empty()) return parse(reducer.out);
    return parse(reducer.out, runs);
}

XmlDocumentPtr XmlDocument::parse(const QByteArray& bytes) {
    return parse(bytes, nullptr);
}

// stack holds the open nodes with the document at the bottom. fail throws with the reader's
// current line and column; it has a return type only so it can be used in return statements.
XmlDocumentPtr XmlDocument::parse(const QByteArray& bytes,
                                  const std::shared_ptr<XmlFileRuns>& runs) {
    auto doc = create();
    QXmlStreamReader reader(bytes);
    // Names stay as written, prefixes included, and namespace declarations
    // are attributes like any other, so a document is written back as read.
    reader.setNamespaceProcessing(false);
    std::vector<XmlNodePtr> stack{doc};
    auto fail = [&](const QString& why) -> XmlDocumentPtr {
        throw XmlException(QStringLiteral("%1 (line %2, column %3)")
                               .arg(why)
                               .arg(reader.lineNumber())
                               .arg(reader.columnNumber()));
    };
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
            case QXmlStreamReader::StartElement: {
                auto el = doc->CreateElement(reader.qualifiedName().toString());
                for (const auto& a : reader.attributes())
                    el->SetAttribute(a.qualifiedName().toString(), a.value().toString());
                stack.back()->AppendChild(el);
                stack.push_back(el);
                break;
            }
            case QXmlStreamReader::EndElement:
                // The reader reports an error rather than an unmatched end, so the document stays
                // on the stack.
                stack.pop_back();
                break;
            case QXmlStreamReader::Characters: {
                // Blanks between top-level nodes are no nodes of the document.
                if (stack.size() == 1 && reader.isWhitespace()) break;
                XmlNode* last =
                    stack.back()->ChildCount() > 0 ? stack.back()->mChildren.back().get() : nullptr;
                // Adjacent texts, CDATA sections included, merge into one node; when it has
                // pieces, the new text is another piece, so it stays in order after any run.
                if (last && last->Type() == Text && last->mLarge)
                    last->mLarge->pieces.push_back({reader.text().toString(), -1});
                else if (last && last->Type() == Text)
                    last->mValue += reader.text();
                else
                    stack.back()->AppendChild(doc->CreateTextNode(reader.text().toString()));
                break;
            }
            case QXmlStreamReader::Comment: {
                auto n = XmlNodePtr(
                    new XmlNode(Comment, QStringLiteral("#comment"), reader.text().toString()));
                n->mDocument = doc;
                stack.back()->AppendChild(n);
                break;
            }
            case QXmlStreamReader::ProcessingInstruction: {
                // The random target can come only from RunReducer. Data such as " 3" and line
                // breaks is trimmed to 3; the node's earlier plain text becomes its first piece,
                // so order holds.
                if (runs && reader.processingInstructionTarget() == QLatin1String(runs->target)) {
                    // A run left in the file: text like the characters around it.
                    const qulonglong index =
                        reader.processingInstructionData().trimmed().toULongLong();
                    XmlNode* last = stack.back()->ChildCount() > 0
                                        ? stack.back()->mChildren.back().get()
                                        : nullptr;
                    if (!last || last->Type() != Text)
                        last = stack.back()->AppendChild(doc->CreateTextNode(QString())).get();
                    if (!last->mLarge) {
                        last->mLarge = std::make_shared<LargeText>();
                        last->mLarge->file = runs;
                        if (!last->mValue.isEmpty())
                            last->mLarge->pieces.push_back({std::move(last->mValue), -1});
                        last->mValue.clear();
                    }
                    // toULongLong gives 0 for unreadable data, and an index outside the runs adds
                    // nothing.
                    if (index < runs->runs.size())
                        last->mLarge->pieces.push_back({QString(), qsizetype(index)});
                    break;
                }
                auto n = XmlNodePtr(new XmlNode(ProcessingInstruction,
                                                reader.processingInstructionTarget().toString(),
                                                reader.processingInstructionData().toString()));
                n->mDocument = doc;
                stack.back()->AppendChild(n);
                break;
            }
            // Declaring an entity with a system or public identifier fails the whole parse.
            case QXmlStreamReader::DTD:
                // External entities would make parsing read other files or the network.
                for (const auto& e : reader.entityDeclarations())
                    if (!e.systemId().isEmpty() || !e.publicId().isEmpty())
                        return fail(QStringLiteral("External entity \"%1\" is not allowed")
                                        .arg(e.name().toString()));
                break;
            // The reader reports here an entity it could not resolve.
            case QXmlStreamReader::EntityReference:
                // An entity the document does not define: never fetched.
                return fail(
                    QStringLiteral("Undefined entity \"%1\"").arg(reader.name().toString()));
            default:
                break;
        }
    }
    // Errors not thrown in the loop, such as malformed markup, surface once the reader stops.
    if (reader.hasError()) return fail(reader.errorString());
    return doc;
}

namespace {

// Writes to a binary stream, for the XML writer.
class StreamDevice : public QIODevice {
public:
    // Write-only: reads fail. A write reports failure once the stream has an error, so the writer
    // sees it as a failed device.
    explicit StreamDevice(BinaryStream& stream) : mStream(stream) { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        mStream.Write(data, size);
        return mStream.hasError() ? -1 : size;
    }

private:
    BinaryStream& mStream;
};

}  // namespace

namespace {

// EncodeBase64Pieces for bytes read from a stream: whole lines per piece,
// one piece of the stream in memory at a time. False when it cannot be read.
bool encodeBase64Stream(BinaryStream& in, int lineLength,
                        const std::function<void(const QByteArray&)>& sink) {
    // Lines that are not a positive multiple of 4 characters cannot end at whole 3-byte groups, so
    // the stream is read and encoded in one go.
    if (lineLength <= 0 || lineLength % 4 != 0) {
        const QByteArray all = in.Read(in.Length());
        if (in.hasError() || all.size() != in.Length()) return false;
        sink(EncodeBase64(all, lineLength));
        return true;
    }
    // Each piece is a whole number of lines, about 1 MiB of text: a line of 76 characters holds 57
    // bytes, and 1048576 / 76 = 13797 lines make 786429 bytes.
    const qint64 bytesPerPiece = qint64(lineLength / 4 * 3) * std::max(1, (1 << 20) / lineLength);
    bool first = true;
    qint64 total = 0;
    while (total < in.Length()) {
        QByteArray piece;
        // A piece is filled to its full size unless the stream ends, so breaks fall at line ends;
        // only the last piece may be shorter.
        while (piece.size() < bytesPerPiece && !in.isEOF()) {
            const QByteArray more = in.Read(bytesPerPiece - piece.size());
            if (more.isEmpty()) break;
            piece += more;
        }
        // An empty piece before Length is reached means the stream ended early; returning here
        // also keeps the loop from spinning.
        if (in.hasError() || piece.isEmpty()) return false;
        total += piece.size();
        EncodeBase64Pieces(piece, lineLength, [&](const QByteArray& text) {
            sink(first ? text : '\n' + text);
            first = false;
        });
    }
    return !in.hasError() && total == in.Length();
}

}  // namespace

// Escaped text goes through the writer; Base64 and file runs, whose characters need no escaping,
// go straight to its device. The result is false only when a Base64 source could not be opened or
// read; a run that cannot be read is not reported.
bool XmlDocument::write(QIODevice* device) const {
    QXmlStreamWriter w(device);
    bool complete = true;
    // Base64 text needs no escaping: it goes to the device as it is, once the
    // writer has closed the element's start tag.
    auto writeRaw = [&w](const char* data, qsizetype size) {
        // An empty text makes the writer close a pending start tag with ">" before raw bytes
        // follow it.
        w.writeCharacters(QString());
        w.device()->write(data, size);
    };
    auto writeText = [&](const XmlNode& n) {
        if (!n.mLarge) {
            w.writeCharacters(n.mValue);
        } else if (n.mLarge->base64) {
            w.writeCharacters(QString());  // an empty text still closes the start tag
            auto sink = [&](const QByteArray& piece) {
                writeRaw(piece.constData(), piece.size());
                ProgressScope::advance(piece.size());
                yield();
            };
            if (!n.mLarge->source) {
                EncodeBase64Pieces(n.mLarge->bytes, n.mLarge->lineLength, sink);
            } else {
                const std::unique_ptr<BinaryStream> in = n.mLarge->source();
                if (!in || !encodeBase64Stream(*in, n.mLarge->lineLength, sink)) complete = false;
                if (in) in->Close();
            }
        } else {
            for (const LargeText::Piece& piece : n.mLarge->pieces) {
                if (piece.run < 0)
                    w.writeCharacters(piece.text);
                else
                    n.mLarge->file->read(size_t(piece.run), writeRaw);
            }
        }
    };
    // The Base64 text of the files it carries is most of a large document:
    // its progress is counted in bytes written.
    qint64 base64Length = 0;
    // The total counts Base64 from in-memory bytes: ceil(n / 3) * 4 characters plus a break
    // between full lines. 100 bytes at 76 per line give 136 characters and 1 break, 137. A node
    // with a stream source has empty bytes and adds nothing.
    for (std::vector<const XmlNode*> nodes{this}; !nodes.empty();) {
        const XmlNode* n = nodes.back();
        nodes.pop_back();
        if (n->mLarge && n->mLarge->base64) {
            const qint64 chars = (n->mLarge->bytes.size() + 2) / 3 * 4;
            const int line = n->mLarge->lineLength;
            base64Length += chars + (line > 0 && chars > 0 ? (chars - 1) / line : 0);
        }
        for (int i = 0; i < n->ChildCount(); ++i) nodes.push_back(n->Child(i).get());
    }
    std::optional<ProgressScope> progress;
    // Progress is reported only when some Base64 was counted.
    if (base64Length > 0) progress.emplace(QString(), base64Length, ProgressScope::Bytes);
    w.writeStartDocument();
    // Each top-level node is written with its own stack. A frame's next is the index of its next
    // child; a node's start is written only while next is 0, and its end once all children are
    // done.
    for (int i = 0; i < ChildCount(); ++i) {
        // Iterative, so a deep tree cannot exhaust the stack.
        struct Frame {
            const XmlNode* node;
            int next;
        };
        std::vector<Frame> stack{{Child(i).get(), 0}};
        while (!stack.empty()) {
            // f refers into the vector and is not used after push_back, which may move the frames.
            Frame& f = stack.back();
            const XmlNode* n = f.node;
            if (f.next == 0) {
                switch (n->Type()) {
                    case XmlNode::Element:
                        w.writeStartElement(n->Name());
                        for (const auto& a : n->attributes()) w.writeAttribute(a.first, a.second);
                        break;
                    case XmlNode::Text:
                        writeText(*n);
                        break;
                    case XmlNode::Comment:
                        w.writeComment(n->Value());
                        break;
                    case XmlNode::ProcessingInstruction:
                        w.writeProcessingInstruction(n->Name(), n->Value());
                        break;
                    default:
                        break;
                }
            }
            if (f.next < n->ChildCount()) {
                const XmlNode* child = n->Child(f.next++).get();
                stack.push_back({child, 0});
                continue;
            }
            if (n->Type() == XmlNode::Element) w.writeEndElement();
            stack.pop_back();
        }
    }
    w.writeEndDocument();
    return complete;
}

// The result of write is not checked here.
QByteArray XmlDocument::toXml() const {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    write(&buffer);
    return out;
}

// The device is destroyed before Close, so everything written through it is in the stream first. A
// false result leaves the file as the stream left it.
bool XmlDocument::SaveXml(const FolderItemPtr& file) const {
    auto disk = std::dynamic_pointer_cast<DiskFolderItem>(file);
    if (!disk) {
        auto stream = BinaryStream::Create(file, true);
        if (!stream) return false;
        bool complete;
        {
            StreamDevice device(*stream);
            complete = write(&device);
        }
        stream->Close();
        return complete && !stream->hasError();
    }

    // The file replaces whatever is at its name (a link included, which is
    // never followed), unless that is a folder or a locked file; an exception
    // passing through leaves only the old file.
    const QByteArray target = disk->encodedPath();
    const qsizetype slash = target.lastIndexOf('/');
    // "/data/a.xml" gives folder "/data" and name "a.xml"; with the slash first, or no slash, the
    // folder is "/".
    const QByteArray folderPath = slash <= 0 ? QByteArray("/") : target.left(slash);
    int error = 0;
    // A folder already held is used first; another is opened only when none is.
    std::shared_ptr<SaveFolder> folder = SaveFolder::held(folderPath);
    if (!folder) folder = SaveFolder::open(folderPath, error);
    if (!folder) return false;
    std::unique_ptr<WholeFile> whole =
        WholeFile::create(folder, target.mid(slash + 1), true, error);
    if (!whole) return false;
    // The stream writes through a duplicate of the temporary's descriptor, so closing it does not
    // close whole's own.
    const int fd = whole->duplicateFd();
    if (fd < 0) return false;
    FileBinaryStream stream(fd, true);
    bool complete;
    {
        StreamDevice device(stream);
        complete = write(&device);
    }
    // A commit takes place only when every text was written and the stream had no error.
    stream.Close();
    // Dropped uncommitted, the temporary goes and the old file stays.
    return complete && !stream.hasError() && whole->commit(error);
}

}  // namespace zpc::platform
