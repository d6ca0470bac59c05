/*
 * Asks the kernel, through the raw statx system call with STATX_DIOALIGN, for the direct I/O
 * offset alignment of a path, following symbolic links.
 */
#include "platform/DirectIoAlignment.h"

#include <fcntl.h>
#include <linux/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vorlan {

uint32_t queryDirectIoAlignment(const char* path) {
    struct statx status {};
    if (::syscall(SYS_statx, AT_FDCWD, path, 0, STATX_DIOALIGN, &status) != 0) return 0;
    // The kernel may answer without setting this bit when the file system has no alignment to
    // report, so a successful call alone is not enough.
    if ((status.stx_mask & STATX_DIOALIGN) == 0) return 0;
    return status.stx_dio_offset_align;
}

}  // namespace vorlan
