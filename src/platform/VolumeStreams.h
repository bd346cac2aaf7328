#pragma once

#include "platform/BinaryStream.h"
#include "platform/VolumeStore.h"

#include <QByteArray>
#include <memory>

struct z_stream_s;

namespace zpc::platform {

// Bytes waiting for their row: kept in memory up to a limit, then in an
// unnamed temporary file, so a large file is never held whole.
class PendingBytes {
public:
    static constexpr qint64 kMemoryLimit = 1 << 20;

    PendingBytes() = default;
    ~PendingBytes();
    PendingBytes(const PendingBytes&) = delete;
    PendingBytes& operator=(const PendingBytes&) = delete;

    bool append(const char* data, qint64 count);
    qint64 size() const { return mSize; }
    bool inMemory() const { return mFd < 0; }
    const QByteArray& memory() const { return mMemory; }
    // Hands the bytes over in order, in chunks; false when a read or the sink failed.
    template <typename Sink>
    bool drain(Sink&& sink);

private:
    bool spill();
    bool readChunk(QByteArray& chunk);
    bool rewind();

    QByteArray mMemory;
    int mFd = -1;
    qint64 mSize = 0;
};

template <typename Sink>
bool PendingBytes::drain(Sink&& sink) {
    if (inMemory()) return mMemory.isEmpty() || sink(mMemory.constData(), qint64(mMemory.size()));
    if (!rewind()) return false;
    QByteArray chunk;
    for (;;) {
        if (!readChunk(chunk)) return false;
        if (chunk.isEmpty()) return true;
        if (!sink(chunk.constData(), qint64(chunk.size()))) return false;
    }
}

// Writes one file of a volume. A size announced with reserve() lets a large
// file go straight into its row in chunks; otherwise, and for whatever
// differs from the announcement, the bytes wait in PendingBytes until Close.
class VolumeWriteStream final : public BinaryStream, private VolumeHandleUser {
public:
    VolumeWriteStream(std::shared_ptr<VolumeStore> store, int node);
    ~VolumeWriteStream() override;

    void reserve(qint64 expectedSize) override;
    QByteArray Read(qint64) override { return {}; }
    void Write(const char* data, qint64 count) override;
    qint64 Length() const override { return mWritten; }
    qint64 Position() const override { return mWritten; }
    bool isEOF() const override { return true; }
    void Close() override;
    bool hasError() const override { return mError; }

private:
    void finish() override { Close(); }
    void detach() override;
    bool flushStage();
    bool storeDirect();
    bool storePending(PendingBytes& bytes);
    void refuse();
    // The file is over what a row holds: says so, naming the limit, and refuses it.
    void tooLarge(qint64 size);
    void end();

    std::shared_ptr<VolumeStore> mStore;
    int mNode;
    bool mClosed = false;
    bool mError = false;
    qint64 mWritten = 0;
    // Straight into a row of the reserved size.
    qint64 mReserved = -1;
    qint64 mRowid = 0;
    sqlite3_blob* mBlob = nullptr;
    qint64 mBlobPos = 0;
    QByteArray mStage;
    PendingBytes mPending;
};

// Reads a file of a volume from its row in chunks. A compressed row is
// inflated as it is read, into the caller's buffer only, and must give exactly
// the size it claims: more or fewer bytes are an error, noticed as they come.
class VolumeBlobReadStream final : public BinaryStream, private VolumeHandleUser {
public:
    // stored: the bytes in the row; fewer than size when they are compressed.
    static std::unique_ptr<BinaryStream> open(std::shared_ptr<VolumeStore> store, int index,
                                              qint64 rowid, qint64 stored, qint64 size);
    ~VolumeBlobReadStream() override;

    QByteArray Read(qint64 count) override;
    void Write(const char*, qint64) override {}
    qint64 Length() const override { return mSize; }
    qint64 Position() const override { return mPos; }
    bool isEOF() const override { return mPos >= mSize || mError; }
    void Close() override;
    bool hasError() const override { return mError; }

private:
    VolumeBlobReadStream(std::shared_ptr<VolumeStore> store, int index, sqlite3_blob* blob,
                         qint64 stored, qint64 size);
    void finish() override { detach(); }
    void detach() override;
    bool inflateInto(char* out, qint64 count);
    bool endsHere();
    bool refill();
    void fail(const QString& why);

    std::shared_ptr<VolumeStore> mStore;
    int mIndex;
    sqlite3_blob* mBlob;
    qint64 mStored;
    qint64 mSize;
    qint64 mPos = 0;
    bool mError = false;
    // Compressed rows: the inflater and its input, one chunk of the row.
    std::unique_ptr<z_stream_s> mZ;
    QByteArray mInput;
    qint64 mTaken = 0;  // bytes of the row handed to the inflater
};

}  // namespace zpc::platform
