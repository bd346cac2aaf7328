/*
 * Implements the stream types declared with BinaryStream: Open and Create hand off to the folder
 * item, and onBytes wraps a byte array. FileBinaryStream reads through one buffer, refilled by a
 * read call when it is empty, and reads large pieces of a file of known size straight into the
 * result; its writes gather in the same buffer until the next would overflow it. It records the
 * size and times seen at open, so changedSinceOpened can tell when a file changed under a read.
 * copyWhole first tries copyInKernel between two file streams, and otherwise copies chunk by
 * chunk, reporting progress and yielding after each step.
 */
#include "platform/BinaryStream.h"

#include "platform/Yield.h"
#include "platform/PackageTime.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zpc::platform {

namespace {
// One buffer's worth (262144 bytes): the size of a refill and of a kernel copy step, and the size
// from which writes bypass the buffer.
constexpr qint64 kBufferSize = 256 * 1024;
}

BinaryStream::~BinaryStream() = default;

std::unique_ptr<BinaryStream> BinaryStream::Open(const FolderItemPtr& item, bool readWrite) {
    if (!item) return nullptr;
    // Opening for reading and writing asks the item exactly as Create(item, false) does.
    if (readWrite) return item->openForWriting(false);
    return item->openForReading();
}

std::unique_ptr<BinaryStream> BinaryStream::Create(const FolderItemPtr& item, bool replace) {
    if (!item) return nullptr;
    return item->openForWriting(replace);
}

std::unique_ptr<BinaryStream> BinaryStream::onBytes(QByteArray bytes) {
    return std::make_unique<MemoryBinaryStream>(std::move(bytes));
}

FileBinaryStream::FileBinaryStream(int fd, bool writing, const struct ::stat* known)
    : mFd(fd), mWriting(writing) {
    struct stat st {};
    // The opener's stat result spares a second fstat; when fstat fails, mOpenedSize stays -1 and
    // changedSinceOpened always answers false.
    if (known ? (st = *known, true) : fstat(mFd, &st) == 0) {
        mSize = st.st_size;
        mOpenedSize = st.st_size;
        mOpenedMtime = st.st_mtim;
        mOpenedCtime = st.st_ctim;
        // A reading stream takes the file's mtime as its modification time; a writing stream keeps
        // -1 until a caller sets one.
        if (!mWriting) setModificationTime(qint64(st.st_mtim.tv_sec));
    }
    if (mWriting) {
        // A writer starts at size 0 whatever fstat saw, so Length counts only what this stream
        // wrote.
        mSize = 0;
    } else if (mSize > kBufferSize) {
        // A file that one buffer holds is read in one go anyway.
        ::posix_fadvise(mFd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
}

FileBinaryStream::~FileBinaryStream() { Close(); }

QByteArray FileBinaryStream::Read(qint64 count) {
    QByteArray out;
    if (mFd < 0 || mWriting || count <= 0) return out;
    // Not past the size the file had when opened: one read less per file, and
    // a file that grew since is caught by changedSinceOpened anyway.
    const bool known = mOpenedSize > 0 && mSize == mOpenedSize;
    // Example: with a size of 1000, position 900 and a count of 500, count becomes 100; a later
    // call at position 1000 returns empty without calling read.
    if (known) count = std::min(count, mSize - mPos);
    if (count <= 0) return out;
    out.reserve(int(std::min(count, kBufferSize)));
    while (count > 0) {
        // Bytes left from the last refill are handed out first; mBufStart counts those already
        // used.
        const qint64 avail = mBuffer.size() - mBufStart;
        if (avail > 0) {
            const qint64 n = std::min(avail, count);
            out.append(mBuffer.constData() + mBufStart, n);
            mBufStart += n;
            mPos += n;
            count -= n;
            continue;
        }
        // A large piece of a file of known size goes straight into the result.
        if (known && count >= kBufferSize) {
            const qsizetype at = out.size();
            // The result grows by count and read fills that tail directly; a short read trims the
            // result back to what arrived, and the loop continues for the rest.
            out.resize(at + qsizetype(count));
            ssize_t got;
            do got = ::read(mFd, out.data() + at, size_t(count));
            while (got < 0 && errno == EINTR);
            out.resize(at + qsizetype(std::max<ssize_t>(got, 0)));
            if (got <= 0) {
                if (got < 0) mError = true;
                mSize = mPos;
                break;
            }
            mPos += got;
            count -= got;
            continue;
        }
        // Refill: one read of up to 262144 bytes, after which resize trims the buffer to what
        // came.
        mBuffer.resize(kBufferSize);
        mBufStart = 0;
        ssize_t got;
        do got = ::read(mFd, mBuffer.data(), kBufferSize);
        while (got < 0 && errno == EINTR);
        if (got <= 0) {
            mBuffer.clear();
            if (got < 0) mError = true;
            // The file ended early (it shrank, or a read failed): stop here.
            mSize = mPos;
            break;
        }
        mBuffer.resize(got);
        // Reading past the opened size, in a file that grew or whose size is not known, raises
        // mSize, so isEOF stays false until the real end.
        if (mPos + got > mSize) mSize = mPos + got;
    }
    return out;
}

void FileBinaryStream::Write(const char* data, qint64 count) {
    if (mFd < 0 || !mWriting || count <= 0) return;
    // Buffered bytes go out first so the file keeps the order of the writes; when that flush
    // fails, nothing of this call is written.
    if (mBuffer.size() + count > kBufferSize && !flushWrites()) return;
    // A piece of a full buffer or more skips the buffer and loops on write until all of it is
    // taken, trying again after EINTR.
    if (count >= kBufferSize) {
        qint64 done = 0;
        while (done < count) {
            ssize_t n = ::write(mFd, data + done, size_t(count - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                mError = true;
                return;
            }
            done += n;
        }
    } else {
        mBuffer.append(data, count);
    }
    // Position advances for buffered bytes too, so Position and Length describe the file as it
    // will be once flushed.
    mPos += count;
    mSize = std::max(mSize, mPos);
}

bool FileBinaryStream::flushWrites() {
    qint64 done = 0;
    while (done < mBuffer.size()) {
        ssize_t n = ::write(mFd, mBuffer.constData() + done, size_t(mBuffer.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            mError = true;
            // The buffer is emptied on failure as well, so a later Close does not send the same
            // bytes again.
            mBuffer.resize(0);
            return false;
        }
        done += n;
    }
    // Emptied, not released: the next writes fill the same memory.
    mBuffer.resize(0);
    return true;
}

qint64 FileBinaryStream::Length() const { return mSize; }

bool FileBinaryStream::changedSinceOpened() const {
    // Writers, and streams whose fstat failed at open, have nothing to compare against.
    if (mWriting || mOpenedSize < 0) return false;
    struct stat st {};
    // Closed already: what was read is judged by what the reads saw.
    if (mFd < 0) return mSize != mOpenedSize;
    if (fstat(mFd, &st) != 0) return true;
    // Any difference counts: in the current size, in the size the reads found, or in the
    // modification or change time.
    return st.st_size != mOpenedSize || mSize != mOpenedSize ||
           st.st_mtim.tv_sec != mOpenedMtime.tv_sec || st.st_mtim.tv_nsec != mOpenedMtime.tv_nsec ||
           st.st_ctim.tv_sec != mOpenedCtime.tv_sec || st.st_ctim.tv_nsec != mOpenedCtime.tv_nsec;
}

bool FileBinaryStream::copyInKernel(FileBinaryStream& source, bool& failed) {
    failed = false;
    // Only a fresh writer with nothing buffered and a reader at position 0 with no unread buffered
    // bytes qualify; otherwise the caller copies through Read and Write.
    if (mFd < 0 || !mWriting || mPos != 0 || !mBuffer.isEmpty() || source.mFd < 0 ||
        source.mWriting || source.mPos != 0 || source.mBuffer.size() != source.mBufStart)
        return false;
    const qint64 length = source.mSize;
    qint64 copied = 0;
    while (true) {
        // Null offsets make each call use and advance both descriptors' own file positions, up to
        // 262144 bytes per step; 0 means the source is used up.
        const ssize_t n =
            ::copy_file_range(source.mFd, nullptr, mFd, nullptr, size_t(kBufferSize), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Files the kernel cannot copy between go the usual way.
            if (copied == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                                errno == EOPNOTSUPP || errno == EBADF))
                return false;
            mError = true;
            failed = true;
            break;
        }
        if (n == 0) break;
        copied += n;
        ProgressScope::setBytes(copied, length);
        // A full step is as much work as many calls of yield().
        if (n == ssize_t(kBufferSize))
            detail::yieldDue();
        else
            yield();
    }
    // Positions and sizes of both streams are set to what moved; a source that grew ends with a
    // larger mSize, which changedSinceOpened then reports.
    mPos = mSize = copied;
    source.mPos = copied;
    source.mSize = std::max(source.mSize, copied);
    return true;
}

bool copyWhole(BinaryStream& source, BinaryStream& out, qint64 chunkSize) {
    const qint64 length = source.Length();
    FileBinaryStream* from = source.fileStream();
    FileBinaryStream* to = out.fileStream();
    bool failed = false;
    // When copyInKernel returns false, nothing was copied, so the loop below starts from the same
    // place.
    if (from && to && to->copyInKernel(*from, failed))
        return !failed && !to->hasError() && !from->changedSinceOpened();
    qint64 copied = 0;
    // Length serves progress only: with a 1048576-byte source and 262144-byte chunks, the first
    // pass reports 262144 of 1048576.
    while (!source.isEOF()) {
        const QByteArray chunk = source.Read(chunkSize);
        if (chunk.isEmpty()) break;
        out.Write(chunk);
        if (out.hasError()) return false;
        ProgressScope::setBytes(copied += chunk.size(), length);
        yield();
    }
    return !source.hasError() && !out.hasError() && !source.changedSinceOpened();
}

// A writer always reports end of file, so copyWhole never reads from one.
bool FileBinaryStream::isEOF() const { return mWriting || mFd < 0 || mPos >= mSize; }

bool FileBinaryStream::sync() {
    if (mFd < 0) return false;
    // Buffered writes must reach the descriptor before fsync can push them to the device.
    if (mWriting && !flushWrites()) return false;
    if (::fsync(mFd) != 0) mError = true;
    return !mError;
}

void FileBinaryStream::Close() {
    if (mFd < 0) return;
    if (mWriting) flushWrites();
    // A package's working folder: what zip reads must not carry the time of
    // the save, nor the user's umask.
    if (mWriting && PackageTimesScope::active()) {
        // The stream's modification time, passed through packageTime and zipTime, becomes both the
        // access and the modification time.
        const time_t t = time_t(zipTime(packageTime(modificationTime())));
        const struct timespec times[2] = {{t, 0}, {t, 0}};
        if (::futimens(mFd, times) != 0 || ::fchmod(mFd, 0644) != 0) mError = true;
    }
    // A failed close marks an error only for writers, where it can report data that never reached
    // the file.
    if (::close(mFd) != 0 && mWriting) mError = true;
    mFd = -1;
    // With mFd at -1, any later Close, Read or Write does nothing.
    mBuffer.clear();
}

QByteArray MemoryBinaryStream::Read(qint64 count) {
    // A closed memory stream reads nothing, though Length and bytes still report the array it
    // holds.
    if (mClosed || count <= 0 || mPos >= mBytes.size()) return {};
    const qint64 n = std::min(count, qint64(mBytes.size()) - mPos);
    QByteArray out = mBytes.mid(int(mPos), int(n));
    mPos += n;
    return out;
}

void MemoryBinaryStream::Write(const char* data, qint64 count) {
    if (mClosed || count <= 0) return;
    // Writing past the end grows the array, and writing inside it overwrites in place: 10 bytes,
    // position 8, writing 4 gives 12 bytes.
    if (mPos + count > mBytes.size()) mBytes.resize(int(mPos + count));
    std::memcpy(mBytes.data() + mPos, data, size_t(count));
    mPos += count;
}

}  // namespace zpc::platform
