/*
 * Holds a storage's super block as one aligned block of Size bytes, plus decoded copies of its
 * fields. load() reads the block from the device and format() builds a new one; both end in
 * decode(), which refreshes the fields. Setters write the block through _buffer and update the
 * matching field. commit() writes the whole block and writeHeader() writes its first part, each
 * only when the buffer's mask shows a change. The track list is a count plus fixed-size items
 * edited in place, and device transfers go through readDevice() and writeDevice(), using the write
 * queue when there is one.
 */
#include "vorlan/pager/SuperBlock.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/Random.h"
#include "foundation/SystemException.h"
#include "foundation/Trace.h"
#include "platform/IFileSystem.h"
#include "vorlan/aio/AIOContext.h"
#include "vorlan/thread/MutexLock.h"

namespace vorlan {

// Size is also the alignment; posix_memalign returns its error code, which the exception carries.
SuperBlock::SuperBlock(IFileSystem* fileSystem) : _fileSystem(fileSystem) {
    // Aligned for unbuffered transfers.
    void* block = nullptr;
    const int error = ::posix_memalign(&block, Size, Size);
    if (error != 0) throw SystemException("SystemException", __FILE__, __LINE__, __PRETTY_FUNCTION__, error);
    _block = static_cast<uint8_t*>(block);
    std::memset(_block, 0, Size);
    // Super block integers are always big-endian; the endian marker only sets _pageByteOrder and
    // never reinitialises this buffer.
    _buffer.init(_block, Size, ByteOrder::BigEndian, 1);
}

SuperBlock::~SuperBlock() {
    std::free(_block);
}

IFileSystem& SuperBlock::fileSystem() const {
    return _fileSystem != nullptr ? *_fileSystem : IFileSystem::current();
}

void SuperBlock::load(int readHandle, int writeHandle, uint64_t baseOffset, uint32_t ioMinBlockSize) {
    MutexLock lock(_mutex);
    // A larger minimum transfer is only traced; writeHeader() clamps its length to Size.
    if (ioMinBlockSize > Size) {
        trace("ioMinBlockSize(%d), VORLAN_SUPER_BLOCK_SIZE(%d)\n", static_cast<int>(ioMinBlockSize),
              static_cast<int>(Size));
    }
    _readHandle = readHandle;
    _writeHandle = writeHandle;
    _baseOffset = baseOffset;
    _ioMinBlockSize = ioMinBlockSize;

    readDevice(readHandle, _block, baseOffset, Size);
    // The block came straight from the device, so the mask is cleared and commit() writes nothing
    // until a setter changes it.
    _buffer.mask().clear();
    decode();
}

bool SuperBlock::magicMatches() {
    MutexLock lock(_mutex);
    return std::memcmp(_block, Magic, MagicLength) == 0;
}

bool SuperBlock::isValid() {
    return invalidReason().empty();
}

std::string SuperBlock::invalidReason() {
    MutexLock lock(_mutex);
    // magicMatches() locks _mutex again while it is already held here, as format(), find() and
    // lastPageNumber() also do through their calls, so the mutex must be re-entrant.
    if (!magicMatches()) return "it does not begin with a storage's super block (no magic)";
    if (_version > CurrentVersion) {
        return "its version " + std::to_string(_version) + " is newer than this program's " +
               std::to_string(CurrentVersion);
    }
    // Zero needs its own test, since 0 % 4096 is 0.
    if (_pageSize == 0 || _pageSize % 4096 != 0) {
        return "its page size " + std::to_string(_pageSize) + " is not a multiple of 4096";
    }
    // Beyond the format's own rules: values no writer produces would make readers allocate
    // absurd blocks, read the track list past the block or place pages over the super block.
    if (_pageSize > MaxPageSize) {
        return "its page size " + std::to_string(_pageSize) + " exceeds " + std::to_string(MaxPageSize);
    }
    const uint32_t tracks = _buffer.getUInt32(TrackCountOffset);
    if (tracks > MaxTrackCount) {
        return "its track list counts " + std::to_string(tracks) + " tracks, more than the block holds";
    }
    // pageOffset() places pages at _firstPageOffset past the base, so a value below Size would
    // overlap this block.
    if (_firstPageOffset < Size) {
        return "its first page would begin at " + std::to_string(_firstPageOffset) +
               ", inside the super block";
    }
    return {};
}

void SuperBlock::setPageByteOrder(uint32_t order) {
    MutexLock lock(_mutex);
    _buffer.putUInt32(EndianMarkerOffset, order == ByteOrder::LittleEndian ? LittleEndianMarker : 0);
    _pageByteOrder = order;
}

void SuperBlock::renewChecksum() {
    MutexLock lock(_mutex);
    uint32_t stamp = _checksum;
    while (stamp == _checksum) stamp = Random::getInstance()->generate();
    _buffer.putUInt32(ChecksumOffset, stamp);
    _checksum = stamp;
}

// Callers hold _mutex. All fields are reset first, so a block without the magic leaves them zero
// or unset.
void SuperBlock::decode() {
    _version = 0;
    _repositoryID = UniqueID(_block + RepositoryIDOffset);
    _storageID = UniqueID(_block + StorageIDOffset);
    _pageSize = 0;
    _pageCount = 0;
    _pageByteOrder = ByteOrder::LittleEndian;
    _firstPageOffset = 0;
    _freePageNumber = 0;
    _formattedTime = DateTime::Unset;
    _itemIDBase = 0;
    _bootTime = DateTime::Unset;
    _timeStampBasis = 0;
    _checksum = 0;
    _flags = BitMask32();
    _recordType = RecorderType();
    if (std::memcmp(_block, Magic, MagicLength) != 0) return;

    _version = _buffer.getUInt32(VersionOffset);
    // Up to version 2, when the legacy copy's leading 64-bit sequence is larger, that copy
    // replaces the current list; it is copied straight into the block rather than through _buffer.
    if (_version <= 2) {
        // Old storages kept the track list twice; the copy with the larger sequence is current.
        if (_buffer.getUInt64(LegacyTrackListOffset) > _buffer.getUInt64(TrackListSequenceOffset)) {
            std::memcpy(_block + TrackListSequenceOffset, _block + LegacyTrackListOffset,
                        LegacyTrackListSize);
        }
    }
    _pageSize = _buffer.getUInt32(PageSizeOffset);
    _pageCount = _buffer.getUInt32(PageCountOffset);
    _pageByteOrder =
        _buffer.getUInt32(EndianMarkerOffset) != 0 ? ByteOrder::LittleEndian : ByteOrder::BigEndian;
    _firstPageOffset = _buffer.getUInt32(FirstPageOffsetOffset);
    _freePageNumber = _buffer.getUInt32(FreePageNumberOffset);
    _formattedTime.read(_buffer, FormattedTimeOffset);
    _itemIDBase = _buffer.getUInt64(ItemIDBaseOffset);
    _bootTime.read(_buffer, BootTimeOffset);
    _timeStampBasis = _buffer.getUInt32(TimeStampBasisOffset);
    _checksum = _buffer.getUInt32(ChecksumOffset);
    _flags = BitMask32(_buffer.getUInt32(FlagsOffset));
    _recordType.read(_buffer, RecordTypeOffset);
}

void SuperBlock::format(const FormatParameters& parameters, uint32_t pageCount, uint64_t itemIDBase,
                        IClock& clock) {
    MutexLock lock(_mutex);
    // Because the block starts all zero, the track count and every field not set below begin at
    // zero.
    _buffer.fill(0, 0, Size);
    _buffer.write(0, Magic, MagicLength);
    _buffer.putUInt32(VersionOffset, CurrentVersion);
    _buffer.write(RepositoryIDOffset, parameters.repositoryID.bytes(), UniqueID::Size);
    const UniqueID storageID;
    _buffer.write(StorageIDOffset, storageID.bytes(), UniqueID::Size);
    _buffer.putUInt32(PageSizeOffset, parameters.pageSize);
    _buffer.putUInt32(PageCountOffset, pageCount);
    _buffer.putUInt32(EndianMarkerOffset, LittleEndianMarker);
    // Pages start right after the super block, so page 1 lies at baseOffset + Size.
    _buffer.putUInt32(FirstPageOffsetOffset, Size);
    clock.now().write(_buffer, FormattedTimeOffset);
    setDescription(parameters.description.c_str());
    _buffer.putUInt64(ItemIDBaseOffset, itemIDBase);
    clock.nowUtc().write(_buffer, BootTimeOffset);
    _buffer.putUInt32(TimeStampBasisOffset, 0);
    _buffer.putUInt32(ChecksumOffset, Random::getInstance()->generate());
    _buffer.putUInt32(FlagsOffset, parameters.flags.value());
    parameters.recorderType.write(_buffer, RecordTypeOffset);
    decode();
}

uint32_t SuperBlock::trackCount() {
    MutexLock lock(_mutex);
    return _buffer.getUInt32(TrackCountOffset);
}

TrackListItem SuperBlock::item(uint32_t index) {
    MutexLock lock(_mutex);
    TrackListItem item;
    item.read(_buffer, trackListOffset(index));
    return item;
}

int SuperBlock::find(const PageType& type) {
    MutexLock lock(_mutex);
    // The count comes from the block and may be corrupt; the cap keeps the scan inside the track
    // list.
    const uint32_t count = std::min(trackCount(), MaxTrackCount);
    for (uint32_t i = 0; i < count; ++i) {
        PageType entryType;
        // Only each item's leading type is read; the first match wins, and -1 means none.
        entryType.read(_buffer, trackListOffset(i));
        if (entryType == type) return static_cast<int>(i);
    }
    return -1;
}

bool SuperBlock::hasTrack(const PageType& type) {
    return find(type) >= 0;
}

uint32_t SuperBlock::lastPageNumber(const PageType& type) {
    MutexLock lock(_mutex);
    const int index = find(type);
    return index < 0 ? 0 : item(static_cast<uint32_t>(index)).lastPage();
}

void SuperBlock::addTrack(const PageType& type, uint32_t flags, uint32_t page, uint32_t checksum) {
    MutexLock lock(_mutex);
    const uint32_t count = trackCount();
    // Past the last slot the buffer refuses the write, so a full list raises instead of spilling.
    TrackListItem(type, flags, page, page, checksum, checksum).write(_buffer, trackListOffset(count));
    // The count grows only after the item is written, so a refused write leaves it unchanged.
    _buffer.putUInt32(TrackCountOffset, count + 1);
}

void SuperBlock::updateTrackFirst(const PageType& type, uint32_t page, uint32_t checksum) {
    MutexLock lock(_mutex);
    const int index = find(type);
    // An unknown type is ignored here, whereas updateTrackLast() adds it.
    if (index < 0) return;
    const uint32_t offset = trackListOffset(static_cast<uint32_t>(index));
    // +8 and +16 are the first page and its checksum, in the order addTrack() builds
    // TrackListItem; updateTrackLast() uses +12 and +20 for the last page.
    _buffer.putUInt32(offset + 8, page);
    _buffer.putUInt32(offset + 16, checksum);
}

void SuperBlock::updateTrackLast(const PageType& type, uint32_t page, uint32_t checksum) {
    MutexLock lock(_mutex);
    const int index = find(type);
    if (index < 0) {
        addTrack(type, TrackListItem::DefaultFlags, page, checksum);
        return;
    }
    const uint32_t offset = trackListOffset(static_cast<uint32_t>(index));
    // Matching values skip both writes.
    if (_buffer.getUInt32(offset + 12) == page && _buffer.getUInt32(offset + 20) == checksum) return;
    _buffer.putUInt32(offset + 12, page);
    _buffer.putUInt32(offset + 20, checksum);
}

void SuperBlock::removeTrack(const PageType& type) {
    MutexLock lock(_mutex);
    const int index = find(type);
    if (index < 0) return;
    const uint32_t count = trackCount();
    const uint32_t from = trackListOffset(static_cast<uint32_t>(index) + 1);
    const uint32_t end = trackListOffset(count);
    // Later items move down one slot. With count 3 and index 0, items 1 and 2 become 0 and 1, slot
    // 2 is zeroed and the count drops to 2; removing the last item moves nothing.
    if (end > from) _buffer.write(from - TrackListItem::Size, _block + from, end - from);
    // The vacated slot goes back to zeros like the rest of the unused block.
    _buffer.fill(end - TrackListItem::Size, 0, TrackListItem::Size);
    _buffer.putUInt32(TrackCountOffset, count - 1);
}

// Setters write the block through _buffer and update the cached field together, so accessors agree
// with what commit() writes.
void SuperBlock::setVersion(uint32_t version) {
    MutexLock lock(_mutex);
    _buffer.putUInt32(VersionOffset, version);
    _version = version;
}

void SuperBlock::setDescription(const char* description) {
    MutexLock lock(_mutex);
    _buffer.fill(DescriptionOffset, 0, DescriptionSize);
    if (description == nullptr) return;
    // At most DescriptionSize - 1 bytes are copied, which leaves the field's last byte 0; a null
    // description leaves the field all zeros.
    const uint32_t length = static_cast<uint32_t>(strnlen(description, DescriptionSize - 1));
    _buffer.write(DescriptionOffset, description, length);
}

std::string SuperBlock::description() {
    MutexLock lock(_mutex);
    const char* text = reinterpret_cast<const char*>(_block + DescriptionOffset);
    // The cap stops a field read from the device without a zero byte from running past
    // DescriptionSize.
    return std::string(text, strnlen(text, DescriptionSize));
}

void SuperBlock::setRepositoryID(const UniqueID& id) {
    MutexLock lock(_mutex);
    _buffer.write(RepositoryIDOffset, id.bytes(), UniqueID::Size);
    _repositoryID = id;
}

void SuperBlock::setBootTime(const DateTime& bootTime, uint32_t timeStampBasis) {
    MutexLock lock(_mutex);
    bootTime.write(_buffer, BootTimeOffset);
    _buffer.putUInt32(TimeStampBasisOffset, timeStampBasis);
    _bootTime = bootTime;
    _timeStampBasis = timeStampBasis;
}

void SuperBlock::setRecordType(const RecorderType& type) {
    MutexLock lock(_mutex);
    type.write(_buffer, RecordTypeOffset);
    _recordType = type;
}

void SuperBlock::setFreePageNumber(uint32_t page) {
    MutexLock lock(_mutex);
    _buffer.putUInt32(FreePageNumberOffset, page);
    _freePageNumber = page;
}

void SuperBlock::readDevice(int handle, void* buffer, uint64_t offset, uint32_t length) const {
    // Lets the write queue, if there is one, await the range before AIOContext reads it.
    if (AIOWriteQueue* queue = writeQueue()) queue->awaitRange(offset, length);
    AIOContext::getInstance()->read(fileSystem(), handle, buffer, offset, length);
}

AIOWriteQueue::Ticket SuperBlock::writeDevice(const void* buffer, uint64_t offset, uint32_t length,
                                              std::initializer_list<AIOWriteQueue::Ticket> after,
                                              bool fence) const {
    // With a queue, the write, `after` and `fence` go to it and its ticket is returned; without
    // one, the write happens at once and 0 is returned.
    if (AIOWriteQueue* queue = writeQueue())
        return queue->write(_writeHandle, buffer, offset, length, after, fence);
    AIOContext::getInstance()->write(fileSystem(), _writeHandle, buffer, offset, length);
    return 0;
}

void SuperBlock::writeBlock(uint32_t length) {
    // A fence: a page that the track list names is never written before the list that names it.
    writeDevice(_block, _baseOffset, length, {}, true);
}

void SuperBlock::commit() {
    MutexLock lock(_mutex);
    // A clean block writes nothing; a full write clears the mask.
    if (!_buffer.mask().isAnySet()) return;
    writeBlock(Size);
    _buffer.mask().clear();
}

void SuperBlock::writeHeader() {
    MutexLock lock(_mutex);
    if (!_buffer.mask().isAnySet()) return;
    // An unbuffered write must cover whole sectors: on a device with sectors larger than 512 bytes
    // the header goes out as its first sector.
    const uint32_t length = std::clamp(_ioMinBlockSize, HeaderSize, Size);
    writeBlock(length);
}

void SuperBlock::reset() {
    MutexLock lock(_mutex);
    std::memset(_block, 0, Size);
    _buffer.mask().clear();
    // decode() of the zeroed block resets every cached field.
    _readHandle = -1;
    _writeHandle = -1;
    _baseOffset = 0;
    _ioMinBlockSize = 0;
    decode();
}

bool SuperBlock::isDirty() {
    MutexLock lock(_mutex);
    return _buffer.mask().isAnySet();
}

uint64_t SuperBlock::pageOffset(uint32_t pageNumber) const {
    // Page numbers start at 1, and the product is taken in 64 bits. With base 0, first page offset
    // 8192 and page size 65536, page 3 is at 8192 + 2 × 65536 = 139264.
    return _baseOffset + _firstPageOffset + static_cast<uint64_t>(pageNumber - 1) * _pageSize;
}

}  // namespace vorlan
