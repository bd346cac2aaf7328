/*
 * Streams that carry one file's bytes into and out of a VolumeStore package. A write stream either
 * gathers bytes in PendingBytes (memory, then an unlinked temporary file) and inserts the row at
 * Close, or, once reserve announces a large size, inserts a zero-filled row at once and writes
 * staged chunks straight into its blob. Each stream attaches itself to the store while it holds a
 * blob handle and releases itself when it ends. The read stream reads a row's blob directly, or
 * inflates it with zlib when the stored length differs from the file's size, and checks that the
 * package is unchanged before handing out the last byte.
 */
#include "platform/VolumeStreams.h"

#include "platform/NameBytes.h"
#include "platform/ProblemReport.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>
#include <zlib.h>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <cerrno>
#include <cstdlib>

namespace zpc::platform {

namespace {

// Size of staged blob writes and of chunks read back from a spill file; compressed input is read
// in quarters of it.
constexpr qint64 kChunk = 1 << 20;

// Retries interrupted and short writes until all count bytes are out; a zero-byte write counts as
// failure, so the loop cannot spin.
bool writeAll(int fd, const char* data, qint64 count) {
    qint64 done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, data + done, size_t(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

}  // namespace

PendingBytes::~PendingBytes() {
    if (mFd >= 0) ::close(mFd);
}

bool PendingBytes::spill() {
    QByteArray path = QFile::encodeName(QDir::tempPath()) + "/zpc-spill-XXXXXX";
    // mkostemp fills in the XXXXXX inside path itself, so path must be a writable copy; the name
    // is unlinked at once, so the space is freed when mFd closes.
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return false;
    ::unlink(path.constData());
    if (!writeAll(fd, mMemory.constData(), mMemory.size())) {
        ::close(fd);
        return false;
    }
    mFd = fd;
    // Once the bytes are on file, mMemory only gathers later small appends.
    mMemory.resize(0);
    return true;
}

bool PendingBytes::append(const char* data, qint64 count) {
    if (count <= 0) return true;
    if (inMemory()) {
        // Bytes stay in memory while the total fits kMemoryLimit; the first append that would pass
        // it spills everything gathered so far.
        if (mMemory.size() + count <= kMemoryLimit) {
            mMemory.append(data, count);
            mSize += count;
            return true;
        }
        if (!spill()) return false;
    }
    // On file: mMemory only gathers small writes into large ones.
    if (mMemory.size() + count > kMemoryLimit) {
        if (!writeAll(mFd, mMemory.constData(), mMemory.size())) return false;
        mMemory.resize(0);
    }
    // Gathered bytes are always written before the new ones, so order holds whether a write is
    // buffered or goes straight to the file.
    if (count >= kMemoryLimit) {
        if (!writeAll(mFd, data, count)) return false;
    } else {
        mMemory.append(data, count);
    }
    mSize += count;
    return true;
}

// Uses mFd, so it assumes the bytes were spilled; afterwards readChunk returns them from offset 0.
bool PendingBytes::rewind() {
    if (!mMemory.isEmpty()) {
        if (!writeAll(mFd, mMemory.constData(), mMemory.size())) return false;
        mMemory.resize(0);
    }
    return ::lseek(mFd, 0, SEEK_SET) == 0;
}

// An empty chunk marks the end of the file.
bool PendingBytes::readChunk(QByteArray& chunk) {
    chunk.resize(kChunk);
    ssize_t n;
    do n = ::read(mFd, chunk.data(), size_t(kChunk));
    while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    chunk.resize(n);
    return true;
}

VolumeWriteStream::VolumeWriteStream(std::shared_ptr<VolumeStore> store, int node)
    : mStore(std::move(store)), mNode(node) {
    // While attached, the store can reach this stream to stop it before its connection closes.
    mStore->attach(this);
}

VolumeWriteStream::~VolumeWriteStream() {
    Close();
}

void VolumeWriteStream::reserve(qint64 expectedSize) {
    // Only the first call counts, and only before any byte is written; a negative size means
    // unknown and leaves the stream buffering.
    if (mClosed || mError || mWritten > 0 || mReserved >= 0 || expectedSize < 0) return;
    // Refused before a byte is copied.
    if (expectedSize > mStore->maxFileSize()) {
        tooLarge(expectedSize);
        return;
    }
    // A small file is stored in one insert at Close.
    if (expectedSize <= PendingBytes::kMemoryLimit) return;
    // Large files get their row now, sized as announced, so Write places bytes in the blob instead
    // of buffering them.
    mRowid = mStore->insertFile(mNode, nullptr, expectedSize, modificationTime());
    if (mRowid != 0) mBlob = mStore->openBlob(mRowid, true);
    if (!mBlob) {
        mStore->fail();
        mError = true;
        end();
        return;
    }
    mReserved = expectedSize;
    mStage.reserve(kChunk);
}

void VolumeWriteStream::Write(const char* data, qint64 count) {
    if (mClosed || mError || count <= 0) return;
    qint64 direct = 0;
    if (mReserved >= 0) {
        // Bytes beyond the reserved size go to mPending. Example: 10 MiB reserved, 9.5 MiB
        // written, 1 MiB given: 0.5 MiB is staged for the blob, 0.5 MiB pending.
        direct = std::clamp(mReserved - mWritten, qint64(0), count);
        for (qint64 done = 0; done < direct;) {
            const qint64 take = std::min(direct - done, kChunk - mStage.size());
            mStage.append(data + done, take);
            done += take;
            // A failed flushStage has already ended the stream.
            if (mStage.size() >= kChunk && !flushStage()) return;
        }
    }
    if (count > direct && !mPending.append(data + direct, count - direct)) {
        refuse();
        return;
    }
    // mWritten counts placed and pending bytes alike, so a source larger than announced is still
    // caught here.
    mWritten += count;
    if (mWritten > mStore->maxFileSize()) tooLarge(mWritten);
}

bool VolumeWriteStream::flushStage() {
    if (mStage.isEmpty()) return true;
    if (sqlite3_blob_write(mBlob, mStage.constData(), int(mStage.size()), int(mBlobPos)) !=
        SQLITE_OK) {
        mStore->fail();
        mError = true;
        end();
        return false;
    }
    mBlobPos += mStage.size();
    mStage.resize(0);
    return true;
}

void VolumeWriteStream::Close() {
    if (mClosed) return;
    if (!mError) {
        if (mReserved >= 0)
            storeDirect();
        else
            storePending(mPending);
    }
    end();
}

bool VolumeWriteStream::storeDirect() {
    if (!flushStage()) return false;
    // Exactly the announced size: the row is already right, so closing the blob completes it.
    if (mWritten == mReserved) {
        const int rc = sqlite3_blob_close(mBlob);
        mBlob = nullptr;
        if (rc != SQLITE_OK) {
            mStore->fail();
            mError = true;
            return false;
        }
        mStore->fileWritten(mNode, mRowid, mWritten);
        return true;
    }
    // The source was not the size it announced: gather the bytes again, in
    // order, and store them in a row of the right size.
    PendingBytes all;
    // A short source left only mWritten bytes in the blob; a long one filled the blob and put the
    // rest in mPending, which is appended after. Example: 8 reserved, 5 written: placed is 5, a
    // new row of 5 bytes.
    const qint64 placed = std::min(mWritten, mReserved);
    QByteArray chunk;
    for (qint64 pos = 0; pos < placed; pos += kChunk) {
        chunk.resize(std::min(kChunk, placed - pos));
        if (sqlite3_blob_read(mBlob, chunk.data(), int(chunk.size()), int(pos)) != SQLITE_OK) {
            mStore->fail();
            mError = true;
            return false;
        }
        if (!all.append(chunk.constData(), chunk.size())) {
            refuse();
            return false;
        }
    }
    if (!mPending.drain([&](const char* d, qint64 n) { return all.append(d, n); })) {
        refuse();
        return false;
    }
    // The reserved row is deleted only after its bytes were copied out.
    sqlite3_blob_close(mBlob);
    mBlob = nullptr;
    mStore->deleteRow(mRowid);
    mRowid = 0;
    return storePending(all);
}

bool VolumeWriteStream::storePending(PendingBytes& bytes) {
    const qint64 total = bytes.size();
    // Also checked for regathered bytes, whose count may differ from the announcement.
    if (total > mStore->maxFileSize()) {
        refuse();
        return false;
    }
    // Bytes still in memory go in one insert; spilled bytes need a zero-filled row and then blob
    // writes.
    if (bytes.inMemory()) {
        const qint64 rowid =
            mStore->insertFile(mNode, bytes.memory().constData(), total, modificationTime());
        if (rowid == 0) {
            mError = true;
            return false;
        }
        mStore->fileWritten(mNode, rowid, total);
        return true;
    }
    const qint64 rowid = mStore->insertFile(mNode, nullptr, total, modificationTime());
    sqlite3_blob* blob = rowid != 0 ? mStore->openBlob(rowid, true) : nullptr;
    if (!blob) {
        mStore->fail();
        mError = true;
        return false;
    }
    qint64 pos = 0;
    bool dbError = false;
    // A false answer stops drain; dbError tells a database failure, which fails the store, from a
    // failure reading the spill file, which only refuses this file.
    const bool ok = bytes.drain([&](const char* d, qint64 n) {
        if (sqlite3_blob_write(blob, d, int(n), int(pos)) != SQLITE_OK) {
            dbError = true;
            return false;
        }
        pos += n;
        return true;
    });
    // The blob is closed on every path; a failed close also counts as a database error.
    if (sqlite3_blob_close(blob) != SQLITE_OK) dbError = true;
    if (dbError) {
        mStore->fail();
        mError = true;
        return false;
    }
    if (!ok) {
        refuse();
        return false;
    }
    mStore->fileWritten(mNode, rowid, total);
    return true;
}

// The file cannot be stored (too large, or its bytes could not be kept):
// it leaves the volume, so whoever wrote it sees it missing.
void VolumeWriteStream::tooLarge(qint64 size) {
    // Sizes get English digit grouping whatever the system locale is.
    const QLocale english(QLocale::English);
    ProblemReport::note(
        QStringLiteral("\"%1\" is too large for a \".kvx\" package: it holds %2 bytes, and a "
                       "file in a package holds at most %3 bytes (about 1 GB)")
            .arg(escapeName(decodeName(mStore->rowName(mNode))), english.toString(size),
                 english.toString(mStore->maxFileSize())));
    refuse();
}

// The file leaves the tree, so the package keeps none of its partial bytes.
void VolumeWriteStream::refuse() {
    mError = true;
    if (mBlob) {
        sqlite3_blob_close(mBlob);
        mBlob = nullptr;
    }
    mStore->dropFile(mNode);
    end();
}

void VolumeWriteStream::end() {
    if (mBlob) {
        sqlite3_blob_close(mBlob);
        mBlob = nullptr;
    }
    // mClosed is set right after, so the store is released at most once however often end runs.
    if (!mClosed) mStore->release(this);
    mClosed = true;
    // Frees the staging buffer's memory, not just its contents.
    mStage = QByteArray();
}

// The package is being dropped: nothing is stored, and a later Close does nothing since the stream
// is closed.
void VolumeWriteStream::detach() {
    mError = true;
    end();
}

std::unique_ptr<BinaryStream> VolumeBlobReadStream::open(std::shared_ptr<VolumeStore> store,
                                                         int index, qint64 rowid, qint64 stored,
                                                         qint64 size) {
    // A row whose length differs from the node's stored count gives no stream.
    sqlite3_blob* blob = store->openBlob(rowid, false);
    if (!blob) return nullptr;
    if (sqlite3_blob_bytes(blob) != stored) {
        sqlite3_blob_close(blob);
        return nullptr;
    }
    auto stream = std::unique_ptr<VolumeBlobReadStream>(
        new VolumeBlobReadStream(std::move(store), index, blob, stored, size));
    // Differing lengths mark a compressed row, read through inflate.
    if (stored != size) {
        stream->mZ = std::make_unique<z_stream>();
        // On failure mZ is reset first, so the destructor of the dropped stream skips inflateEnd
        // but still closes the blob and releases the store.
        if (inflateInit(stream->mZ.get()) != Z_OK) {
            stream->mZ.reset();
            return nullptr;
        }
    }
    return stream;
}

VolumeBlobReadStream::VolumeBlobReadStream(std::shared_ptr<VolumeStore> store, int index,
                                           sqlite3_blob* blob, qint64 stored, qint64 size)
    : mStore(std::move(store)), mIndex(index), mBlob(blob), mStored(stored), mSize(size) {
    mStore->attach(this);
}

VolumeBlobReadStream::~VolumeBlobReadStream() {
    // The blob is released before the inflate state is freed.
    Close();
    if (mZ) inflateEnd(mZ.get());
}

QByteArray VolumeBlobReadStream::Read(qint64 count) {
    // count is clipped to the bytes left; reading at or past mSize answers empty.
    if (!mBlob || mError || count <= 0 || mPos >= mSize) return {};
    QByteArray out;
    out.resize(std::min(count, mSize - mPos));
    if (mZ) {
        if (!inflateInto(out.data(), out.size())) return {};
    } else if (sqlite3_blob_read(mBlob, out.data(), int(out.size()), int(mPos)) != SQLITE_OK) {
        fail(QStringLiteral("its data cannot be read"));
        return {};
    }
    mPos += out.size();
    // The last byte is handed out only once the row proved whole.
    if (mPos == mSize && mZ && !endsHere()) return {};
    // Checked at the last read only, so a package changed in place during reading fails just
    // before its final bytes go out.
    if (mPos == mSize && !mStore->unchanged()) {
        fail(QStringLiteral("the package was changed since it was opened"));
        return {};
    }
    return out;
}

bool VolumeBlobReadStream::refill() {
    if (mTaken >= mStored) return false;
    // kChunk / 4 is 262144 bytes of compressed input per refill; mTaken is how much was read so
    // far.
    const qint64 take = std::min(kChunk / 4, mStored - mTaken);
    mInput.resize(take);
    if (sqlite3_blob_read(mBlob, mInput.data(), int(take), int(mTaken)) != SQLITE_OK) return false;
    mTaken += take;
    mZ->next_in = reinterpret_cast<Bytef*>(mInput.data());
    mZ->avail_in = uInt(take);
    return true;
}

bool VolumeBlobReadStream::inflateInto(char* out, qint64 count) {
    mZ->next_out = reinterpret_cast<Bytef*>(out);
    mZ->avail_out = uInt(count);
    while (mZ->avail_out > 0) {
        // Input ran out before the output filled: the row is truncated.
        if (mZ->avail_in == 0 && !refill()) {
            fail(QStringLiteral("its compressed data ends early"));
            return false;
        }
        const int rc = inflate(mZ.get(), Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            // Ending exactly as the output fills is fine; endsHere later confirms nothing follows.
            if (mZ->avail_out == 0) break;
            fail(QStringLiteral("its data inflates to less than its size"));
            return false;
        }
        // Z_BUF_ERROR with no input left only means more input is needed; the next pass refills.
        if (rc == Z_OK || (rc == Z_BUF_ERROR && mZ->avail_in == 0)) continue;
        fail(QStringLiteral("its compressed data is damaged"));
        return false;
    }
    return true;
}

// All the bytes the row claims are out: its data must end right there.
bool VolumeBlobReadStream::endsHere() {
    // Asks inflate for one more byte: getting one means the data is longer than its size; stream
    // end means the row is whole.
    char extra = 0;
    for (;;) {
        mZ->next_out = reinterpret_cast<Bytef*>(&extra);
        mZ->avail_out = 1;
        const int rc = inflate(mZ.get(), Z_NO_FLUSH);
        if (mZ->avail_out == 0) {
            fail(QStringLiteral("its data inflates to more than its size"));
            return false;
        }
        if (rc == Z_STREAM_END) return true;
        if (rc == Z_OK || (rc == Z_BUF_ERROR && mZ->avail_in == 0 && refill())) continue;
        fail(QStringLiteral("its compressed data is damaged"));
        return false;
    }
}

// Says so once through the store and closes, so later Reads answer empty.
void VolumeBlobReadStream::fail(const QString& why) {
    mError = true;
    mStore->unreadable(mIndex, why);
    Close();
}

void VolumeBlobReadStream::Close() {
    // A null blob means already closed, so the store is released once.
    if (!mBlob) return;
    sqlite3_blob_close(mBlob);
    mBlob = nullptr;
    mStore->release(this);
}

void VolumeBlobReadStream::detach() {
    // Only a stream still open counts as failed; a finished one keeps its state.
    if (mBlob) mError = true;
    Close();
}

}  // namespace zpc::platform
