/*
 * Tests how FileStorage opens, pairs and closes its file handles, and how it works out the
 * smallest block size for I/O. Each test that counts calls builds a FaultInjectingFileSystem and
 * then reads the opens and closes it recorded, or the failures it injected. Handle tests go
 * through openHandle, which tries O_DIRECT first and falls back to a buffered O_DSYNC handle. Pair
 * tests reach openDevicePair and closeDevicePair through DeviceOnlyFileStorage, so no super block
 * is needed. Block-size tests answer the alignment question with fixed values and feed
 * logicalBlockSize a fake sysfs tree under a temporary directory.
 */
#include "vorlan/FileStorage.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "foundation/SystemException.h"
#include "platform/DirectIoAlignment.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/TemporaryDirectory.h"
#include "vorlan/File.h"

namespace vorlan {
namespace {

using testing::FaultInjectingFileSystem;
using testing::OpenCall;
using testing::TemporaryDirectory;

// Opens the device pair the way Storage::open does, without a super block behind it.
class DeviceOnlyFileStorage : public FileStorage {
public:
    using Storage::closeDevicePair;
    using Storage::openDevicePair;
};

// Replaces the file's whole content with the text. FakeSysfs uses it to write logical_block_size,
// including malformed values.
void writeAll(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Clears every write bit and leaves only read bits. The tests need the mode bits themselves to
// refuse writing, since a process running as root would open the file for writing anyway.
void makeReadOnly(const std::string& path) {
    using std::filesystem::perms;
    std::filesystem::permissions(path, perms::owner_read | perms::group_read | perms::others_read);
}

// Returns the F_GETFL status flags, or -1 on failure. The tests use them to check the access mode,
// O_DIRECT and O_DSYNC of the handle the storage actually holds.
int statusFlags(int handle) {
    return ::fcntl(handle, F_GETFL);
}

// The handles that were opened and are not closed yet.
std::vector<int> openHandles(FaultInjectingFileSystem& fileSystem) {
    // Takes every successful open's handle and then removes one entry per close. A number the
    // kernel reused after a close therefore still counts as open once: opens 5, 5 and a close of 5
    // leave {5}.
    std::vector<int> open;
    for (const OpenCall& call : fileSystem.opens()) {
        if (call.handle >= 0) open.push_back(call.handle);
    }
    for (int closed : fileSystem.closedHandles()) {
        auto found = std::find(open.begin(), open.end(), closed);
        if (found != open.end()) open.erase(found);
    }
    // Sorting makes the result comparable regardless of the order of calls.
    std::sort(open.begin(), open.end());
    return open;
}

// `count` must not exceed the number of closes recorded. With closes {3, 4, 5} and count 1 the
// result is {4, 5}.
std::vector<int> closedSince(FaultInjectingFileSystem& fileSystem, size_t count) {
    const std::vector<int> closed = fileSystem.closedHandles();
    return std::vector<int>(closed.begin() + static_cast<std::ptrdiff_t>(count), closed.end());
}

// Every test gets a fresh temporary directory and a storage file created at _path, so mode changes
// such as makeReadOnly never leak between tests.
class FileStorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        _path = _directory.file("storage.kvf");
        File::create(_path, 64 * 1024);
    }

    TemporaryDirectory _directory;
    std::string _path;
};

// A default-constructed storage holds -1 for both handles and zero for size and base offset.
TEST_F(FileStorageTest, ANewStorageIsClosedWithoutSizeOrOffset) {
    FileStorage storage;
    EXPECT_FALSE(storage.isOpen());
    EXPECT_EQ(storage.readHandle(), -1);
    EXPECT_EQ(storage.writeHandle(), -1);
    EXPECT_EQ(storage.size(), 0u);
    EXPECT_EQ(storage.baseOffset(), 0u);
}

TEST_F(FileStorageTest, OpenHandleAsksForUnbufferedAccessOfTheRequestedKind) {
    struct Case {
        bool readOnly;
        int access;
    };
    // The read-only case must request O_RDONLY and the writable case O_RDWR. Only the first
    // recorded open is checked, and it must carry O_DIRECT and never O_CREAT.
    for (const Case& c : {Case{true, O_RDONLY}, Case{false, O_RDWR}}) {
        SCOPED_TRACE(c.readOnly);
        FaultInjectingFileSystem fileSystem;
        FileStorage storage;

        const int handle = storage.openHandle(_path, c.readOnly);

        ASSERT_GE(handle, 0);
        const std::vector<OpenCall> opens = fileSystem.opens();
        ASSERT_FALSE(opens.empty());
        EXPECT_EQ(opens[0].flags & O_ACCMODE, c.access);
        EXPECT_NE(opens[0].flags & O_DIRECT, 0);
        EXPECT_EQ(opens[0].flags & O_CREAT, 0) << "a storage device is never created by opening it";
        fileSystem.close(handle);
    }
}

// EINVAL on an O_DIRECT open is taken as the file system refusing direct I/O. Exactly one retry
// follows, with the same access mode but without O_DIRECT, and the handle must carry O_DSYNC so
// each write reaches the device before returning.
TEST_F(FileStorageTest, RefusedDirectIoFallsBackToBufferedWriteThrough) {
    for (bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly);
        FaultInjectingFileSystem fileSystem;
        fileSystem.failOpens(O_DIRECT, EINVAL);  // as a file system without direct I/O answers
        FileStorage storage;

        const int handle = storage.openHandle(_path, readOnly);

        ASSERT_GE(handle, 0);
        const std::vector<OpenCall> opens = fileSystem.opens();
        ASSERT_EQ(opens.size(), 2u);
        EXPECT_NE(opens[0].flags & O_DIRECT, 0);
        EXPECT_EQ(opens[1].flags & O_DIRECT, 0);
        EXPECT_EQ(opens[1].flags & O_ACCMODE, opens[0].flags & O_ACCMODE);
        const int flags = statusFlags(handle);
        EXPECT_EQ(flags & O_DIRECT, 0);
        EXPECT_EQ(flags & O_DSYNC, O_DSYNC);
        fileSystem.close(handle);
    }
}

// Injected flags of 0 match every open. Any failure other than EINVAL on the direct open must
// yield -1 after a single open call, with no retry and no exception.
TEST_F(FileStorageTest, OtherOpenFailuresGiveTheInvalidHandleWithoutException) {
    struct Case {
        int flags;  // opens whose flags contain these fail
        int error;
    };
    // EACCES on the direct open is not a refusal of direct I/O: no buffered retry either.
    for (const Case& c : {Case{0, EIO}, Case{0, EACCES}, Case{O_DIRECT, EACCES}}) {
        SCOPED_TRACE(c.error);
        for (bool readOnly : {true, false}) {
            FaultInjectingFileSystem fileSystem;
            fileSystem.failOpens(c.flags, c.error);
            FileStorage storage;

            EXPECT_EQ(storage.openHandle(_path, readOnly), -1);
            EXPECT_EQ(fileSystem.opens().size(), 1u);
        }
    }
}

// The writable request fails before any open call, which shows the check is made on the mode bits.
// Read-only access to the same file still works.
TEST_F(FileStorageTest, WritableHandleOnAFileWithoutWriteBitsIsInvalid) {
    makeReadOnly(_path);
    FaultInjectingFileSystem fileSystem;
    FileStorage storage;

    EXPECT_EQ(storage.openHandle(_path, false), -1);
    EXPECT_TRUE(fileSystem.opens().empty()) << "root could open it: the mode bits must decide";

    const int handle = storage.openHandle(_path, true);
    EXPECT_GE(handle, 0);
    fileSystem.close(handle);
}

// A missing file is an error only for a writable handle, raised as SystemException with ENOENT.
// The read-only request just returns -1.
TEST_F(FileStorageTest, WritableHandleOnAMissingFileRaises) {
    FileStorage storage;
    const std::string missing = _directory.file("missing.kvf");

    std::optional<SystemException> failure;
    try {
        storage.openHandle(missing, false);
    } catch (const SystemException& exception) {
        failure = exception;
    }

    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), ENOENT);
    EXPECT_EQ(storage.openHandle(missing, true), -1);
}

// Without single-handle mode a writable file gets two distinct handles: an O_RDONLY one for
// reading and an O_RDWR one for writing.
TEST_F(FileStorageTest, DevicePairOfAWritableFileHasTwoHandles) {
    FaultInjectingFileSystem fileSystem;
    DeviceOnlyFileStorage storage;

    ASSERT_TRUE(storage.openDevicePair(_path, false));

    EXPECT_TRUE(storage.isOpen());
    EXPECT_EQ(storage.path(), _path);
    ASSERT_GE(storage.readHandle(), 0);
    ASSERT_GE(storage.writeHandle(), 0);
    EXPECT_NE(storage.readHandle(), storage.writeHandle());
    EXPECT_EQ(statusFlags(storage.readHandle()) & O_ACCMODE, O_RDONLY);
    EXPECT_EQ(statusFlags(storage.writeHandle()) & O_ACCMODE, O_RDWR);
}

// A file without write bits still opens, with the read handle alone, and writeHandle stays -1.
TEST_F(FileStorageTest, DevicePairOfAFileWithoutWriteBitsOpensReadOnly) {
    makeReadOnly(_path);
    DeviceOnlyFileStorage storage;

    ASSERT_TRUE(storage.openDevicePair(_path, false));

    EXPECT_TRUE(storage.isOpen());
    EXPECT_GE(storage.readHandle(), 0);
    EXPECT_EQ(storage.writeHandle(), -1);
}

// Single-handle mode shares one writable handle for reads and writes. On a read-only file it fails
// as a whole and leaves no handle open.
TEST_F(FileStorageTest, SingleHandleModeNeedsAWritableFile) {
    {
        DeviceOnlyFileStorage storage;
        ASSERT_TRUE(storage.openDevicePair(_path, true));
        EXPECT_GE(storage.writeHandle(), 0);
        EXPECT_EQ(storage.readHandle(), storage.writeHandle());
    }
    makeReadOnly(_path);
    FaultInjectingFileSystem fileSystem;
    DeviceOnlyFileStorage storage;

    EXPECT_FALSE(storage.openDevicePair(_path, true));

    EXPECT_FALSE(storage.isOpen());
    EXPECT_EQ(storage.writeHandle(), -1);
    EXPECT_TRUE(openHandles(fileSystem).empty());
}

TEST_F(FileStorageTest, DevicePairOpensWhatItCanWithoutException) {
    struct Case {
        const char* name;
        bool missing;  // the path names no file
        int failingFlags;
    };
    // A failingFlags of -1 injects nothing. 0 fails every open, and O_RDWR fails only the writable
    // opens.
    for (const Case& c : {Case{"missing file", true, -1}, Case{"every open fails", false, 0},
                          Case{"writable opens fail", false, O_RDWR}}) {
        SCOPED_TRACE(c.name);
        FaultInjectingFileSystem fileSystem;
        if (c.failingFlags >= 0) fileSystem.failOpens(c.failingFlags, EIO);
        DeviceOnlyFileStorage storage;
        const std::string path = c.missing ? _directory.file("missing.kvf") : _path;

        const bool opened = storage.openDevicePair(path, false);

        // Read-only opens carry no access bits, so only a total failure closes the door.
        const bool readable = !c.missing && c.failingFlags != 0;
        // In every case the pair leaves writeHandle at -1 and still keeps the path. Its result and
        // isOpen agree with whether a read handle could be had.
        EXPECT_EQ(opened, readable);
        EXPECT_EQ(storage.isOpen(), readable);
        EXPECT_EQ(storage.writeHandle(), -1);
        EXPECT_EQ(storage.path(), path);
        storage.closeDevicePair();
        EXPECT_TRUE(openHandles(fileSystem).empty());
    }
}

// The write handle must close before the read handle, and a shared handle only once. A second
// closeDevicePair returns true and closes nothing more.
TEST_F(FileStorageTest, ClosingThePairClosesEachHandleOnce) {
    for (bool singleHandle : {false, true}) {
        SCOPED_TRACE(singleHandle);
        FaultInjectingFileSystem fileSystem;
        DeviceOnlyFileStorage storage;
        ASSERT_TRUE(storage.openDevicePair(_path, singleHandle));
        const int readHandle = storage.readHandle();
        const int writeHandle = storage.writeHandle();
        const size_t closedBefore = fileSystem.closedHandles().size();  // the existence probe's

        EXPECT_TRUE(storage.closeDevicePair());

        const std::vector<int> expected =
            singleHandle ? std::vector<int>{writeHandle} : std::vector<int>{writeHandle, readHandle};
        EXPECT_EQ(closedSince(fileSystem, closedBefore), expected);
        EXPECT_FALSE(storage.isOpen());
        EXPECT_EQ(storage.readHandle(), -1);
        EXPECT_EQ(storage.writeHandle(), -1);
        EXPECT_TRUE(storage.closeDevicePair()) << "closing a closed pair has nothing to do";
        EXPECT_EQ(closedSince(fileSystem, closedBefore), expected);
    }
}

// A read-only pair closes its single read handle, and no -1 write handle is passed to close.
TEST_F(FileStorageTest, ClosingAReadOnlyPairClosesTheReadHandleOnly) {
    makeReadOnly(_path);
    FaultInjectingFileSystem fileSystem;
    DeviceOnlyFileStorage storage;
    ASSERT_TRUE(storage.openDevicePair(_path, false));
    const int readHandle = storage.readHandle();
    const size_t closedBefore = fileSystem.closedHandles().size();

    EXPECT_TRUE(storage.closeDevicePair());

    EXPECT_EQ(closedSince(fileSystem, closedBefore), std::vector<int>{readHandle});
}

// When every close fails, both handles are still attempted and cleared, and the failure shows up
// only in the false result.
TEST_F(FileStorageTest, AFailedCloseIsReportedAndBothHandlesAreGone) {
    FaultInjectingFileSystem fileSystem;
    DeviceOnlyFileStorage storage;
    ASSERT_TRUE(storage.openDevicePair(_path, false));
    const size_t closedBefore = fileSystem.closedHandles().size();
    fileSystem.failCloses(EIO);

    EXPECT_FALSE(storage.closeDevicePair());

    EXPECT_EQ(closedSince(fileSystem, closedBefore).size(), 2u)
        << "the first failure must not skip the other handle";
    EXPECT_EQ(storage.readHandle(), -1);
    EXPECT_EQ(storage.writeHandle(), -1);
}

// Opening a pair on an already open storage, with either mode, and then destroying both storages
// must leave no handle recorded as open.
TEST_F(FileStorageTest, DestroyingAnOpenStorageClosesItsHandles) {
    FaultInjectingFileSystem fileSystem;
    {
        DeviceOnlyFileStorage storage;
        ASSERT_TRUE(storage.openDevicePair(_path, false));
        DeviceOnlyFileStorage reopened;
        ASSERT_TRUE(reopened.openDevicePair(_path, false));
        ASSERT_TRUE(reopened.openDevicePair(_path, true)) << "reopening must not lose the first pair";
    }
    EXPECT_TRUE(openHandles(fileSystem).empty());
}

// ioMinBlockSize

bool isFileSystem(const std::string& path, long type) {
    // Returns false when statfs fails, so an unreadable mount point makes the test skip rather
    // than fail.
    struct statfs status {};
    return ::statfs(path.c_str(), &status) == 0 && status.f_type == type;
}

// Only runs where /tmp is ext4. The storage must then report exactly the alignment the file system
// gives for a regular file.
TEST(FileStorageBlockSizeTest, IsTheDirectIoAlignmentOnExt4) {
    if (!isFileSystem("/tmp", EXT4_SUPER_MAGIC)) GTEST_SKIP() << "/tmp is not ext4 here";
    TemporaryDirectory directory("/tmp");
    const std::string path = directory.file("storage.kvf");
    File::create(path, 4096);
    const uint32_t alignment = queryDirectIoAlignment(path.c_str());
    ASSERT_NE(alignment, 0u) << "ext4 reports its direct I/O alignment for regular files";
    DeviceOnlyFileStorage storage;
    ASSERT_TRUE(storage.openDevicePair(path, false));

    EXPECT_EQ(storage.ioMinBlockSize(), static_cast<int>(alignment));
}

// Needs a tmpfs that reports no direct I/O alignment. The storage then gives
// DefaultIoMinBlockSize.
TEST(FileStorageBlockSizeTest, FallsBackTo2048OnTmpfs) {
    if (!isFileSystem("/dev/shm", TMPFS_MAGIC)) GTEST_SKIP() << "/dev/shm is not a tmpfs here";
    TemporaryDirectory directory("/dev/shm");
    const std::string path = directory.file("storage.kvf");
    File::create(path, 4096);
    if (queryDirectIoAlignment(path.c_str()) != 0) GTEST_SKIP() << "this tmpfs reports an alignment";
    DeviceOnlyFileStorage storage;
    ASSERT_TRUE(storage.openDevicePair(path, false));

    // tmpfs has no block device under it, so sysfs has nothing to say either.
    EXPECT_EQ(storage.ioMinBlockSize(), FileStorage::DefaultIoMinBlockSize);
}

// Answers the alignment question with a fixed value and remembers the paths it was asked about.
class FixedAlignmentFileSystem : public FaultInjectingFileSystem {
public:
    explicit FixedAlignmentFileSystem(uint32_t alignment) : _alignment(alignment) {}
    // Records the path exactly as it was passed, so tests can check whether the file, its
    // directory or "." was asked about.
    uint32_t directIoAlignment(const char* path) override {
        queried.push_back(path);
        return _alignment;
    }
    std::vector<std::string> queried;

private:
    uint32_t _alignment;
};

// What the block device under `path` says, or the default.
int sysfsAnswerFor(const std::string& path) {
    // Computes the expected answer the same way the storage would: the logical block size of the
    // device holding the queried path, or the default when sysfs gives 0.
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    const uint32_t size = FileStorage::logicalBlockSize(major(status.st_dev), minor(status.st_dev));
    return size != 0 ? static_cast<int>(size) : FileStorage::DefaultIoMinBlockSize;
}

TEST_F(FileStorageTest, BlockSizeComesFromTheFileOrItsDirectoryThenFromTheDevice) {
    struct Case {
        const char* name;
        bool fileExists;
        uint32_t alignment;  // what the file system reports
        bool fromSysfs;      // otherwise the alignment (or 512 for smaller ones) is the answer
    };
    // Reported alignments below 512 are raised to 512 (256 gives 512). An alignment of 0, one that
    // is not a power of two (3000) or one that is absurdly large (1 << 30) is ignored in favour of
    // the device's sysfs answer.
    const Case cases[] = {
        {"file, 4096", true, 4096, false},
        {"file, 512", true, 512, false},
        {"missing file: its directory", false, 4096, false},
        {"smaller than a header write", true, 256, false},
        {"nothing reported", true, 0, true},
        {"not a power of two", true, 3000, true},
        {"absurdly large", true, 1u << 30, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.fileExists ? _path : _directory.file("missing.kvf");
        FixedAlignmentFileSystem fileSystem(c.alignment);
        DeviceOnlyFileStorage storage;
        storage.openDevicePair(path, false);  // remembers the path even when it fails

        const int size = storage.ioMinBlockSize();

        // Exactly one query is made: on the file itself when it exists, otherwise on its
        // directory.
        EXPECT_EQ(fileSystem.queried, std::vector<std::string>{c.fileExists ? path : _directory.path()});
        if (c.fromSysfs) {
            EXPECT_EQ(size, sysfsAnswerFor(fileSystem.queried.at(0)));
        } else {
            EXPECT_EQ(size, static_cast<int>(std::max(c.alignment, 512u)));
        }
    }
}

// Without a path, the question goes to the current directory as ".".
TEST_F(FileStorageTest, BlockSizeOfANeverOpenedStorageIsThatOfTheCurrentDirectory) {
    FixedAlignmentFileSystem fileSystem(4096);
    FileStorage storage;

    EXPECT_EQ(storage.ioMinBlockSize(), 4096);
    EXPECT_EQ(fileSystem.queried, std::vector<std::string>{"."});
}

// A sysfs tree with one disk (8:0) that has a partition (8:1), linked the way the kernel does.
class FakeSysfs {
public:
    // The links are relative to dev/block, as in the real tree. Only the disk directory has a
    // queue, so reaching 4096 for the partition 8:1 means looking in its parent directory.
    explicit FakeSysfs(const std::string& logicalBlockSize) {
        namespace fs = std::filesystem;
        const fs::path root = _directory.path();
        fs::create_directories(root / "devices/virtual/block/disk/queue");
        fs::create_directories(root / "devices/virtual/block/disk/disk1");
        fs::create_directories(root / "dev/block");
        writeAll((root / "devices/virtual/block/disk/queue/logical_block_size").string(), logicalBlockSize);
        fs::create_directory_symlink("../../devices/virtual/block/disk", root / "dev/block/8:0");
        fs::create_directory_symlink("../../devices/virtual/block/disk/disk1", root / "dev/block/8:1");
    }
    const std::string& root() const { return _directory.path(); }

private:
    TemporaryDirectory _directory;
};

// A minor number with no dev/block link (8:2), or an unknown device (0:28), gives 0 rather than an
// error.
TEST(FileStorageSysfsTest, LogicalBlockSizeOfADiskAndOfItsPartition) {
    FakeSysfs sysfs("4096\n");

    EXPECT_EQ(FileStorage::logicalBlockSize(8, 0, sysfs.root()), 4096u);
    EXPECT_EQ(FileStorage::logicalBlockSize(8, 1, sysfs.root()), 4096u);
    EXPECT_EQ(FileStorage::logicalBlockSize(8, 2, sysfs.root()), 0u);
    EXPECT_EQ(FileStorage::logicalBlockSize(0, 28, sysfs.root()), 0u);
}

TEST(FileStorageSysfsTest, ImplausibleLogicalBlockSizesAreIgnored) {
    // Each text must be rejected as a whole with 0: empty, zero, not a number, negative, not a
    // power of two (1000), trailing words, and a number too large for any integer.
    for (const char* text :
         {"", "0\n", "abc\n", "-512\n", "1000\n", "4096 bytes\n", "99999999999999999999\n"}) {
        SCOPED_TRACE(text);
        FakeSysfs sysfs(text);

        EXPECT_EQ(FileStorage::logicalBlockSize(8, 0, sysfs.root()), 0u);
    }
}

}  // namespace
}  // namespace vorlan
