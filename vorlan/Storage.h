// The facade of one Vorlan storage. This unit holds the device under it: the path, a read handle
// (page header loads, super block reads) and a write handle (every write, full page reads), and
// the pair's opening and closing. The device itself is supplied by a subclass through the pure
// device operations (FileStorage for a file).
//
// The storage owns both handles: closeDevicePair and the destructor close them. A storage whose
// read handle is valid is open; one whose write handle is invalid is open read-only; in
// single-handle mode both names hold the same handle. Every public operation takes the storage's
// recursive mutex, which guards the path and the handles.
#pragma once

#include <cstdint>
#include <string>

#include "vorlan/pager/PageCache.h"
#include "vorlan/pager/SuperBlock.h"
#include "vorlan/thread/Mutex.h"

namespace vorlan {

class Storage {
public:
    Storage() = default;
    // Closes the device pair if it is still open.
    virtual ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // Device operations.
    // A handle on `path` for reading only or for reading and writing, or -1 when the device
    // cannot be opened so (no exception for that).
    virtual int openHandle(const std::string& path, bool readOnly) = 0;
    // Byte offset of the super block on the device.
    virtual uint64_t baseOffset() = 0;
    // The device's sector size: the unit of every transfer.
    virtual int ioMinBlockSize() = 0;
    // The byte count that bounds the storage.
    virtual uint64_t size() = 0;

    std::string path();
    int readHandle();
    int writeHandle();
    bool isOpen();
    // Read from the device when the storage is opened; 0 before.
    uint64_t deviceSize();

    SuperBlock& superBlock() { return _superBlock; }
    PageCache& pageCache() { return _pageCache; }

    // The storage's own log. Every message goes to the trace output; a storage whose log switch
    // is on also keeps it in its LOG track. File storages switch it off.
    void log(const char* message, int32_t level = 4, bool flush = false);
    bool isStorageLogEnabled() const { return _storageLogEnabled; }
    void setStorageLogEnabled(bool enabled) { _storageLogEnabled = enabled; }

protected:
    // Remembers `path` and opens the write handle, then (unless `singleHandle`) the read handle.
    // A SystemException while opening the write handle leaves it invalid: the storage then opens
    // read-only, or not at all in single-handle mode. Returns whether the read handle is valid;
    // on false no handle is left open. A pair that is still open is closed first.
    bool openDevicePair(const std::string& path, bool singleHandle);
    // Closes the write handle unless it is the read handle, then the read handle; both are
    // invalid after. True when every close succeeded.
    bool closeDevicePair();

    Mutex& mutex() { return _mutex; }

private:
    std::string _path;
    int _readHandle = -1;
    int _writeHandle = -1;
    uint64_t _deviceSize = 0;
    SuperBlock _superBlock;
    PageCache _pageCache{&_superBlock};
    bool _storageLogEnabled = true;
    Mutex _mutex;
};

}  // namespace vorlan
