/*
 * Tests File's static helpers and its open, write, seek and close against a temporary directory,
 * partly on the real file system and partly through a FaultInjectingFileSystem. That fake records
 * opens, closes, transfers and statvfs queries, and can make chosen calls fail. Each test that
 * checks system calls builds the fake before calling File and then reads back what it recorded.
 * Faults injected after an open affect only later transfers. Failures are caught as
 * SystemException by systemExceptionOf and checked for their errno code, function name and, in
 * places, file name.
 */
#include "vorlan/File.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "foundation/SystemException.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/TemporaryDirectory.h"

namespace vorlan {
namespace {

using testing::Fault;
using testing::FaultInjectingFileSystem;
using testing::TemporaryDirectory;
using testing::Transfer;

// Runs `call` and returns a copy of the SystemException it throws, or nullopt if it returns
// normally; any other exception type propagates and fails the test.
template <typename Call>
std::optional<SystemException> systemExceptionOf(Call call) {
    try {
        call();
    } catch (const SystemException& exception) {
        return exception;
    }
    return std::nullopt;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads to end of stream; a file that cannot be opened yields an empty string rather than an
    // error.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const std::string& path, const std::string& text) {
    // Truncating makes the file hold exactly `text` even if a longer file was there before.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// `count` transfers of `kind` fail with `error` (-1: every one).
Fault failing(Transfer::Kind kind, int count, int error = EIO) {
    Fault fault;
    fault.kind = kind;
    fault.count = count;
    fault.error = error;
    return fault;
}

// `count` writes store only `length` bytes and report that.
Fault shortWrites(int count, uint64_t length) {
    Fault fault = failing(Transfer::Write, count);
    fault.shortLength = length;
    return fault;
}

uint64_t sizeOnDisk(const std::string& path) { return std::filesystem::file_size(path); }

class FileTest : public ::testing::Test {
protected:
    TemporaryDirectory _directory;
};

TEST_F(FileTest, CreateMakesANewFileOfTheSize) {
    // Covers the empty file, one byte and 1 << 30 = 1,073,741,824 bytes; each size gets its own
    // path because create refuses existing files.
    for (uint64_t size : {uint64_t{0}, uint64_t{1}, uint64_t{1} << 30}) {
        SCOPED_TRACE(size);
        const std::string path = _directory.file("new-" + std::to_string(size));

        File::create(path, size);

        EXPECT_EQ(sizeOnDisk(path), size);
    }
}

TEST_F(FileTest, CreateRefusesAnExistingFileAndLeavesItAlone) {
    const std::string path = _directory.file("existing");
    writeAll(path, "keep me");

    // create must not truncate or remove a file it did not make, so the old contents are checked
    // after the EEXIST failure.
    const std::optional<SystemException> failure = systemExceptionOf([&] { File::create(path, 4096); });

    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), EEXIST);
    EXPECT_THAT(failure->function(), ::testing::HasSubstr("File::create"));
    EXPECT_EQ(readAll(path), "keep me");
}

TEST_F(FileTest, CreateRemovesTheFileWhenItsSizeCannotBeSet) {
    const std::string path = _directory.file("half-made");
    FaultInjectingFileSystem fileSystem;
    // Only the size step fails, after a successful open, so create has a handle to close and a
    // file to remove.
    fileSystem.failTruncates(EFBIG);

    const std::optional<SystemException> failure = systemExceptionOf([&] { File::create(path, 4096); });

    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), EFBIG) << "the code must be the size step's, not that of the cleanup";
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_EQ(fileSystem.opens().size(), 1u);
    // Exactly one open, and its handle is the only one closed: the cleanup closes what it opened,
    // once.
    EXPECT_EQ(fileSystem.closedHandles(), std::vector<int>{fileSystem.opens()[0].handle});
}

TEST_F(FileTest, CreateIsWriteThroughAndExclusive) {
    FaultInjectingFileSystem fileSystem;
    File::create(_directory.file("flags"), 1);
    ASSERT_EQ(fileSystem.opens().size(), 1u);
    const int flags = fileSystem.opens()[0].flags;
    // Masks just these three flags, so the access mode and any other flags are free to vary.
    EXPECT_EQ(flags & (O_CREAT | O_EXCL | O_DSYNC), O_CREAT | O_EXCL | O_DSYNC);
}

TEST_F(FileTest, SizeOfAnOpenFileAndOfAnInvalidHandle) {
    const std::string path = _directory.file("sized");
    File::create(path, 5000);
    File file;
    file.open(path, File::Read);
    EXPECT_EQ(File::size(file.handle()), 5000u);

    // -1 is never a valid descriptor, so size must raise EBADF rather than report a size.
    const std::optional<SystemException> failure = systemExceptionOf([] { File::size(-1); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), EBADF);
}

TEST_F(FileTest, IsReadOnlyWhenNoWriteBitIsSet) {
    struct Case {
        std::filesystem::perms mode;
        bool readOnly;
    };
    using std::filesystem::perms;
    // Any single write bit, whether owner, group or others, makes the file writable; execute bits
    // alone, or no bits, count as read-only. Each case rewrites the mode of the same file.
    const Case cases[] = {
        {perms::owner_read | perms::owner_write | perms::group_read | perms::others_read, false},
        {perms::owner_read | perms::group_read | perms::others_read, true},
        {perms::none, true},
        {perms::owner_exec | perms::group_exec | perms::others_exec, true},
        {perms::owner_write, false},
        {perms::group_write, false},
        {perms::others_write, false},
    };
    const std::string path = _directory.file("mode");
    writeAll(path, "x");
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        std::filesystem::permissions(path, c.mode);

        EXPECT_EQ(File::isReadOnly(path), c.readOnly);
    }
}

TEST_F(FileTest, IsReadOnlyOfAMissingFileRaises) {
    const std::optional<SystemException> failure =
        systemExceptionOf([&] { File::isReadOnly(_directory.file("missing")); });

    ASSERT_TRUE(failure);
    // name() reports the exception's class, checked alongside the errno, source file and function.
    EXPECT_STREQ(failure->name(), "SystemException");
    EXPECT_EQ(failure->code(), ENOENT);
    EXPECT_THAT(failure->file(), ::testing::HasSubstr("File"));
    EXPECT_THAT(failure->function(), ::testing::HasSubstr("File::isReadOnly"));
}

TEST_F(FileTest, FreeSizeIsPositiveAndBoundedByTheFileSystem) {
    struct statvfs status {};
    ASSERT_EQ(::statvfs(_directory.path().c_str(), &status), 0);

    const uint64_t free = File::freeSize(_directory.file("output.kvf"));  // need not exist

    EXPECT_GT(free, 0u);
    // The upper bound is the file system's capacity in bytes, total blocks times fragment size.
    EXPECT_LE(free, static_cast<uint64_t>(status.f_blocks) * status.f_frsize);
}

// Answers statvfs with fixed numbers and remembers what it was asked about.
class FixedStatvfsFileSystem : public FaultInjectingFileSystem {
public:
    int statvfs(const char* path, struct statvfs* status) override {
        // Records each queried path so the test can see that freeSize asks about the containing
        // directory, not the file.
        queried.push_back(path);
        *status = {};
        status->f_bsize = 65536;  // the preferred I/O size: not the unit of the counts
        status->f_frsize = 4096;
        status->f_blocks = 100000;
        status->f_bfree = 1000;  // includes blocks reserved for root
        status->f_bavail = 300;
        return 0;
    }
    std::vector<std::string> queried;
};

TEST_F(FileTest, FreeSizeIsTheCallersShareOfTheDirectoryThatHoldsThePath) {
    struct Case {
        std::string path;
        std::string directory;
    };
    const Case cases[] = {
        {"/data/out/video.kvf", "/data/out"},
        {"video.kvf", "."},
        {"/video.kvf", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        FixedStatvfsFileSystem fileSystem;

        // 300 * 4096 = 1,228,800 bytes: the available blocks, not f_bfree's 1000, times f_frsize,
        // not f_bsize.
        EXPECT_EQ(File::freeSize(c.path), 300u * 4096u);
        // One query per call, on the directory part of the path: a bare name maps to "." and a
        // name at the root to "/".
        EXPECT_EQ(fileSystem.queried, std::vector<std::string>{c.directory});
    }
}

TEST_F(FileTest, FreeSizeInAMissingDirectoryRaises) {
    const std::optional<SystemException> failure =
        systemExceptionOf([&] { File::freeSize(_directory.file("missing/output.kvf")); });

    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), ENOENT);
    EXPECT_THAT(failure->function(), ::testing::HasSubstr("File::freeSize"));
}

TEST_F(FileTest, ExistsFollowsWhatOpeningForReadingSays) {
    const std::string file = _directory.file("present");
    writeAll(file, "x");
    const std::string locked = _directory.file("no-permissions");
    writeAll(locked, "x");
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    const std::string fifo = _directory.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // nobody writes: a blocking open would hang

    struct Case {
        std::string path;
        bool exists;
    };
    // Everything that opening finds counts, including a directory, an unreadable file and a FIFO;
    // a missing component or a regular file used as a directory counts as absent.
    const Case cases[] = {
        {file, true},
        {_directory.path(), true},
        {locked, true},
        {fifo, true},
        {_directory.file("missing"), false},
        {_directory.file("missing-directory/file"), false},
        {file + "/below-a-file", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(File::exists(c.path), c.exists);
    }
}

TEST_F(FileTest, ExistsAsksForTheNameWhenOpeningFailsForAnotherReason) {
    const std::string file = _directory.file("present");
    writeAll(file, "x");
    FaultInjectingFileSystem fileSystem;
    // With opens failing for a reason other than absence, exists still has to tell the present
    // file from the missing one.
    fileSystem.failOpens(0, EACCES);

    EXPECT_TRUE(File::exists(file));
    EXPECT_FALSE(File::exists(_directory.file("missing")));
}

TEST_F(FileTest, RemoveDeletesAFileAndReportsAMissingOne) {
    const std::string path = _directory.file("doomed");
    writeAll(path, "x");

    EXPECT_TRUE(File::remove(path));
    EXPECT_FALSE(std::filesystem::exists(path));
    // Removing an already missing file reports false instead of raising.
    EXPECT_FALSE(File::remove(path));
}

TEST_F(FileTest, OpenModeBitsChooseAccessWriteThroughAndCreation) {
    struct Case {
        int mode;
        int flags;  // of O_ACCMODE, O_DSYNC, O_CREAT and O_TRUNC
    };
    // Read and Write combine to O_RDWR; Create adds both O_CREAT and O_TRUNC.
    const Case cases[] = {
        {File::Read, O_RDONLY},
        {File::Write, O_WRONLY},
        {File::Read | File::Write, O_RDWR},
        {File::Read | File::Write | File::WriteThrough, O_RDWR | O_DSYNC},
        {File::Write | File::Create, O_WRONLY | O_CREAT | O_TRUNC},
    };
    const std::string path = _directory.file("modes");
    writeAll(path, "x");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // A fresh fake per case keeps opens() to this case's single open.
        FaultInjectingFileSystem fileSystem;
        File file;

        file.open(path, c.mode);

        ASSERT_EQ(fileSystem.opens().size(), 1u);
        EXPECT_EQ(fileSystem.opens()[0].flags & (O_ACCMODE | O_DSYNC | O_CREAT | O_TRUNC), c.flags);
    }
}

TEST_F(FileTest, OpenWithCreateTruncatesAndWithoutItNeedsAnExistingFile) {
    const std::string path = _directory.file("target");
    writeAll(path, "old contents");
    {
        File file;
        // The scope ends the File before the size is checked, so the truncation is seen on disk.
        file.open(path, File::Write | File::Create);
    }
    EXPECT_EQ(sizeOnDisk(path), 0u);

    File file;
    const std::optional<SystemException> failure =
        systemExceptionOf([&] { file.open(_directory.file("missing"), File::Read | File::Write); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), ENOENT);
    EXPECT_THAT(failure->function(), ::testing::HasSubstr("File::open"));
    // A failed open leaves the File without a handle.
    EXPECT_EQ(file.handle(), -1);
}

TEST_F(FileTest, WriteGoesToTheFilePointerAndAdvancesIt) {
    const std::string path = _directory.file("pointer");
    File::create(path, 8);
    File file;
    file.open(path, File::Read | File::Write);

    EXPECT_EQ(file.write("ab", 2), 2u);
    EXPECT_EQ(file.write("cd", 2), 2u);
    // Seeks past the 8 bytes made by create: bytes 4 to 7 are create's zeros, 8 and 9 the gap's
    // zeros, and "h264" lands at 10 to 13, giving 14 bytes.
    file.seek(10);
    EXPECT_EQ(file.write("h264", 4), 4u);
    ASSERT_TRUE(file.close());

    EXPECT_EQ(readAll(path), std::string("abcd\0\0\0\0\0\0h264", 14));
}

TEST_F(FileTest, WriteCarriesOnAfterAPartialWrite) {
    const std::string path = _directory.file("partial");
    FaultInjectingFileSystem fileSystem;
    File file;
    file.open(path, File::Write | File::Create);
    // Injected after the open so only the write is affected: stores of 3 bytes at offset 0 and 3
    // bytes at offset 3, then the remaining 4 bytes at offset 6, giving three transfers.
    fileSystem.inject(shortWrites(2, 3));

    EXPECT_EQ(file.write("0123456789", 10), 10u);

    file.close();
    EXPECT_EQ(readAll(path), "0123456789");
    const std::vector<Transfer> writes = fileSystem.writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[1].offset, 3u);
    EXPECT_EQ(writes[2].offset, 6u);
}

TEST_F(FileTest, WriteFailuresRaise) {
    struct Case {
        const char* name;
        Fault fault;
        int code;
    };
    const Case cases[] = {
        {"failed write", failing(Transfer::Write, -1, EIO), EIO},
        // A file that never takes a byte must not keep the writer looping.
        {"no progress", shortWrites(-1, 0), ENOSPC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultInjectingFileSystem fileSystem;
        File file;
        file.open(_directory.file("failing"), File::Write | File::Create);
        fileSystem.inject(c.fault);

        // The same four-byte write either fails outright or makes no progress; both must surface
        // as a SystemException naming File::write.
        const std::optional<SystemException> failure = systemExceptionOf([&] { file.write("data", 4); });

        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->code(), c.code);
        EXPECT_THAT(failure->function(), ::testing::HasSubstr("File::write"));
    }
}

TEST_F(FileTest, SeekRaisesOnAClosedFileAndBeyondTheLargestOffset) {
    File closed;
    std::optional<SystemException> failure = systemExceptionOf([&] { closed.seek(0); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), EBADF);

    File file;
    file.open(_directory.file("seek"), File::Write | File::Create);
    // (1 << 63) - 1 is the largest value a signed 64-bit offset holds; 1 << 63 is one beyond it
    // and must be refused with EINVAL.
    file.seek((uint64_t{1} << 63) - 1);
    failure = systemExceptionOf([&] { file.seek(uint64_t{1} << 63); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), EINVAL);
    EXPECT_THAT(failure->function(), ::testing::HasSubstr("File::seek"));
}

TEST_F(FileTest, CloseReportsTheOutcomeOnceAndTheDestructorCloses) {
    const std::string path = _directory.file("close");
    File::create(path, 0);
    FaultInjectingFileSystem fileSystem;

    File neverOpened;
    // A File that was never opened has nothing to close, and that counts as success.
    EXPECT_TRUE(neverOpened.close());

    File failing;
    failing.open(path, File::Read);
    const int failingHandle = failing.handle();
    fileSystem.failCloses(EIO);
    EXPECT_FALSE(failing.close());
    // A failed close still gives up the handle, so the next close has nothing to do and succeeds
    // without another close call.
    EXPECT_EQ(failing.handle(), -1);
    EXPECT_TRUE(failing.close()) << "nothing is left to close";
    // Faults are cleared so the scoped File's destructor closes normally.
    fileSystem.clearFaults();

    int dropped = -1;
    {
        File scoped;
        scoped.open(path, File::Read);
        dropped = scoped.handle();
    }
    // The failed close is recorded once, neverOpened issued no close, and the destructor closed
    // the scoped handle.
    EXPECT_EQ(fileSystem.closedHandles(), (std::vector<int>{failingHandle, dropped}));
}

}  // namespace
}  // namespace vorlan
