// A disk that fails: the host read DOS makes for a program's file delivers the file's bytes up to
// a bad byte and fails with EIO from there on, as a bad sector does (DOS then reports error 1Eh,
// read fault).
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "vpc/dos.h"

namespace failing_disk {

// For Dos::set_host_read: reads that start before byte `bad` stop short of it; a read that starts
// at it or beyond fails.
inline vpc::Dos::HostRead bad_from(off_t bad) {
    return [bad](int fd, void* buffer, size_t count) -> long {
        const off_t at = lseek(fd, 0, SEEK_CUR);
        if (at >= bad) {
            errno = EIO;
            return -1;
        }
        return ::read(fd, buffer, std::min<size_t>(count, static_cast<size_t>(bad - at)));
    };
}

}  // namespace failing_disk
