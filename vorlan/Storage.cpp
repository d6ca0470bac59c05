#include "vorlan/Storage.h"

#include "foundation/SystemException.h"
#include "foundation/Trace.h"
#include "platform/IFileSystem.h"
#include "vorlan/File.h"
#include "vorlan/thread/MutexLock.h"

namespace vorlan {
namespace {

// True when there was nothing to close or the close succeeded.
bool closeHandle(int handle) { return handle < 0 || IFileSystem::current().close(handle) == 0; }

}  // namespace

Storage::~Storage() { closeDevicePair(); }

std::string Storage::path() {
    MutexLock lock(_mutex);
    return _path;
}

int Storage::readHandle() {
    MutexLock lock(_mutex);
    return _readHandle;
}

int Storage::writeHandle() {
    MutexLock lock(_mutex);
    return _writeHandle;
}

bool Storage::isOpen() {
    MutexLock lock(_mutex);
    return _readHandle >= 0;
}

void Storage::log(const char* message, int32_t, bool) {
    trace("<VORLAN LOG: %s>\n", message != nullptr ? message : "");
    // The LOG track that keeps the messages of storages with the switch on joins with the
    // storage's own tracks; until then the trace is where they go.
}

uint64_t Storage::deviceSize() {
    MutexLock lock(_mutex);
    return _deviceSize;
}

bool Storage::openDevicePair(const std::string& path, bool singleHandle) {
    MutexLock lock(_mutex);
    // Opening over an open pair would lose its handles.
    if (_readHandle >= 0 || _writeHandle >= 0) closeDevicePair();
    _path = path;

    int writeHandle = -1;
    try {
        writeHandle = openHandle(path, false);
    } catch (const SystemException&) {
        writeHandle = -1;
    }
    if (writeHandle < 0) writeHandle = -1;

    if (singleHandle) {
        if (writeHandle < 0) return false;
        _writeHandle = writeHandle;
        _readHandle = writeHandle;
        return true;
    }

    int readHandle = -1;
    if (File::exists(path)) {
        try {
            readHandle = openHandle(path, true);
        } catch (...) {
            closeHandle(writeHandle);
            throw;
        }
    }
    if (readHandle < 0) {
        // A storage without a read handle counts as closed and close would never reach the
        // write handle: do not keep it.
        closeHandle(writeHandle);
        return false;
    }
    _writeHandle = writeHandle;
    _readHandle = readHandle;
    return true;
}

bool Storage::closeDevicePair() {
    MutexLock lock(_mutex);
    bool closed = true;
    if (_writeHandle != _readHandle) closed = closeHandle(_writeHandle);
    closed = closeHandle(_readHandle) && closed;
    _writeHandle = -1;
    _readHandle = -1;
    return closed;
}

}  // namespace vorlan
