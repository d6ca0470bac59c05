// The 4096-byte block at the start of a storage: its name, geometry, the byte order of its pages
// and the track list (first and last page of every chain). Integers are big-endian whatever the
// machine. The block also remembers the device it was loaded from (handles, base offset, sector
// size) and the file system it reaches that device through, which pages and the page cache use
// for their own transfers. A storage gives its block its own file system; a block made on its
// own works through the process's current one.
//
// Every operation takes the block's mutex. Writes go to the in-memory block and mark it dirty;
// only commit (the whole block) and writeHeader (its first 512 bytes) reach the device.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "foundation/BitMask32.h"
#include "foundation/DateTime.h"
#include "foundation/UniqueID.h"
#include "platform/SystemClock.h"
#include "vorlan/aio/AIOWriteQueue.h"
#include "vorlan/pager/DirtyMaskingBuffer.h"
#include "vorlan/pager/FormatParameters.h"
#include "vorlan/pager/PageType.h"
#include "vorlan/pager/RecorderType.h"
#include "vorlan/pager/TrackListItem.h"
#include "vorlan/thread/Mutex.h"

namespace vorlan {

class IFileSystem;

class SuperBlock {
public:
    static constexpr uint32_t Size = 4096;  // VORLAN_SUPER_BLOCK_SIZE
    static constexpr uint32_t HeaderSize = 512;
    static constexpr uint32_t CurrentVersion = 4;
    static constexpr char Magic[] = "Vorlan Storage 1";  // 16 bytes on disk, no terminator
    static constexpr uint32_t MagicLength = 16;
    static constexpr uint32_t LittleEndianMarker = 0xFFFFFFFF;
    static constexpr uint32_t DescriptionSize = 32;
    static constexpr uint32_t MaxTrackCount = (Size - 528) / TrackListItem::Size;  // 148
    // Larger pages are not something any writer makes; a block that claims them is not trusted.
    static constexpr uint32_t MaxPageSize = 64u << 20;

    // Field offsets.
    static constexpr uint32_t VersionOffset = 16;
    static constexpr uint32_t RepositoryIDOffset = 20;
    static constexpr uint32_t StorageIDOffset = 36;
    static constexpr uint32_t PageSizeOffset = 52;
    static constexpr uint32_t PageCountOffset = 56;
    static constexpr uint32_t EndianMarkerOffset = 60;
    static constexpr uint32_t FirstPageOffsetOffset = 64;
    static constexpr uint32_t FreePageNumberOffset = 68;
    static constexpr uint32_t FormattedTimeOffset = 72;
    static constexpr uint32_t DescriptionOffset = 80;
    static constexpr uint32_t ItemIDBaseOffset = 112;
    static constexpr uint32_t BootTimeOffset = 120;
    static constexpr uint32_t TimeStampBasisOffset = 128;
    static constexpr uint32_t ChecksumOffset = 132;
    static constexpr uint32_t FlagsOffset = 136;
    static constexpr uint32_t RecordTypeOffset = 140;
    static constexpr uint32_t TrackListSequenceOffset = 512;
    static constexpr uint32_t TrackCountOffset = 520;
    static constexpr uint32_t TrackListOffset = 528;
    // Storages of version 2 and older keep a second copy of 512..2303 here.
    static constexpr uint32_t LegacyTrackListOffset = 2304;
    static constexpr uint32_t LegacyTrackListSize = 1792;

    // `fileSystem` (not owned) serves every transfer of the block and of the pages over it; null
    // means the process's current file system at each transfer.
    explicit SuperBlock(IFileSystem* fileSystem = nullptr);
    ~SuperBlock();
    SuperBlock(const SuperBlock&) = delete;
    SuperBlock& operator=(const SuperBlock&) = delete;

    // Reads the block from the device and decodes it when the magic matches. Later writes go
    // through `writeHandle`. A failed read is repeated once, then passed on.
    void load(int readHandle, int writeHandle, uint64_t baseOffset, uint32_t ioMinBlockSize);
    // Magic, a known version, a page size that is a non-zero multiple of 4096 and geometry and a
    // track count that fit the block: everything else is not a storage.
    bool isValid();
    // Why isValid() is false, in words; empty when it is true.
    std::string invalidReason();
    bool magicMatches();

    // Clears the block and writes a fresh format; the device sees it only on commit. The format
    // and boot times come from `clock`.
    void format(const FormatParameters& parameters, uint32_t pageCount, uint64_t itemIDBase,
                IClock& clock = SystemClock::instance());

    // Track list.
    uint32_t trackCount();
    TrackListItem item(uint32_t index);
    int find(const PageType& type);  // index of the first entry of that type, or -1
    bool hasTrack(const PageType& type);
    uint32_t lastPageNumber(const PageType& type);  // 0 when absent
    void addTrack(const PageType& type, uint32_t flags, uint32_t page, uint32_t checksum);
    void updateTrackFirst(const PageType& type, uint32_t page, uint32_t checksum);
    // Adds the type when absent; otherwise writes only when the page or the checksum differs,
    // so an unchanged entry leaves the block clean.
    void updateTrackLast(const PageType& type, uint32_t page, uint32_t checksum);
    void removeTrack(const PageType& type);

    void setVersion(uint32_t version);
    void setDescription(const char* description);
    void setRepositoryID(const UniqueID& id);
    void setBootTime(const DateTime& bootTime, uint32_t timeStampBasis);
    void setRecordType(const RecorderType& type);
    void setFreePageNumber(uint32_t page);

    // Writes the whole block when anything changed, then forgets the changes.
    void commit();
    // Writes the first 512 bytes (everything but the track list) when anything changed; the
    // changes stay remembered for the next commit.
    void writeHeader();
    // Clears the block and forgets the device.
    void reset();
    bool isDirty();

    // Decoded fields (as of the last load or format; setters keep them current).
    uint32_t version() const { return _version; }
    const UniqueID& repositoryID() const { return _repositoryID; }
    const UniqueID& storageID() const { return _storageID; }
    uint32_t pageSize() const { return _pageSize; }
    uint32_t pageCount() const { return _pageCount; }
    // Byte order of everything inside pages.
    uint32_t pageByteOrder() const { return _pageByteOrder; }
    // Rewrites the endian marker so that pages are read in `order` (a ByteOrder); the device
    // sees it on commit.
    void setPageByteOrder(uint32_t order);
    uint32_t firstPageOffset() const { return _firstPageOffset; }
    uint32_t freePageNumber() const { return _freePageNumber; }
    const DateTime& formattedTime() const { return _formattedTime; }
    std::string description();
    uint64_t itemIDBase() const { return _itemIDBase; }
    const DateTime& bootTime() const { return _bootTime; }
    uint32_t timeStampBasis() const { return _timeStampBasis; }
    uint32_t checksum() const { return _checksum; }
    // Gives the format a new random stamp: every page written under the old one reads as a page
    // of another format from then on. The device sees it on commit.
    void renewChecksum();
    const BitMask32& flags() const { return _flags; }
    const RecorderType& recordType() const { return _recordType; }

    // The device the block was loaded from.
    IFileSystem& fileSystem() const;
    // Where the writes of the block and of the pages over it go while the storage records (not
    // owned; the storage attaches it and detaches it before it goes). Without one every write
    // has completed when it returns.
    void setWriteQueue(AIOWriteQueue* queue) { _writeQueue.store(queue, std::memory_order_release); }
    AIOWriteQueue* writeQueue() const { return _writeQueue.load(std::memory_order_acquire); }
    // Reads `length` bytes at device `offset` through `handle`, once no queued write of that range
    // is outstanding. A failed read is repeated once, then passed on.
    void readDevice(int handle, void* buffer, uint64_t offset, uint32_t length) const;
    // Writes `length` bytes at device `offset` through the write handle: queued when a write
    // queue is attached (after the writes of `after`; a fence before every later write), else at
    // once. Returns the queued write, 0 for one that completed. Raises IOException for a failed
    // write, this one or, when queued, an earlier one.
    AIOWriteQueue::Ticket writeDevice(const void* buffer, uint64_t offset, uint32_t length,
                                      std::initializer_list<AIOWriteQueue::Ticket> after = {},
                                      bool fence = false) const;
    int readHandle() const { return _readHandle; }
    int writeHandle() const { return _writeHandle; }
    uint64_t baseOffset() const { return _baseOffset; }
    uint32_t ioMinBlockSize() const { return _ioMinBlockSize; }
    // Byte offset of page `pageNumber` on the device.
    uint64_t pageOffset(uint32_t pageNumber) const;

    // The raw block, for tests and dumps.
    const uint8_t* data() const { return _block; }
    Mutex& mutex() { return _mutex; }

private:
    void decode();
    uint32_t trackListOffset(uint32_t index) const { return TrackListOffset + index * TrackListItem::Size; }
    void writeBlock(uint32_t length);

    IFileSystem* const _fileSystem;
    std::atomic<AIOWriteQueue*> _writeQueue{nullptr};
    Mutex _mutex;
    uint8_t* _block;
    DirtyMaskingBuffer _buffer;

    int _readHandle = -1;
    int _writeHandle = -1;
    uint64_t _baseOffset = 0;
    uint32_t _ioMinBlockSize = 0;

    uint32_t _version = 0;
    UniqueID _repositoryID;
    UniqueID _storageID;
    uint32_t _pageSize = 0;
    uint32_t _pageCount = 0;
    uint32_t _pageByteOrder = ByteOrder::LittleEndian;
    uint32_t _firstPageOffset = 0;
    uint32_t _freePageNumber = 0;
    DateTime _formattedTime;
    uint64_t _itemIDBase = 0;
    DateTime _bootTime;
    uint32_t _timeStampBasis = 0;
    uint32_t _checksum = 0;
    BitMask32 _flags;
    RecorderType _recordType;
};

}  // namespace vorlan
