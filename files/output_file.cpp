#include "files/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>

namespace files {

namespace fs = std::filesystem;

namespace {

// The temporaries a signal handler may have to remove: fixed storage, so that the handler reads
// nothing that could be freed under it. A slot is filled before it is marked in use and marked
// free before it is filled again.
constexpr int kSlots = 32;
char g_paths[kSlots][PATH_MAX];
std::atomic<bool> g_in_use[kSlots];
static_assert(std::atomic<bool>::is_always_lock_free);

int take_slot(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        if (g_in_use[i].load()) continue;
        std::memcpy(g_paths[i], path.c_str(), path.size() + 1);
        g_in_use[i].store(true);
        return i;
    }
    return -1;  // no room: the temporary is still removed by its owner, only not by a handler
}

void free_slot(int slot) {
    if (slot >= 0) g_in_use[slot].store(false);
}

std::string failure(const char* what, int error_number) {
    return std::string(what) + ": " + std::strerror(error_number);
}

// The directory a file of that name goes in.
fs::path directory_of(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

// The rename itself to the disk; a failure here loses nothing already written.
void sync_directory(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    ::close(fd);
}

fs::path numbered(const fs::path& dir, const std::string& prefix, const std::string& extension,
                  int n) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-%03d.", n);
    return dir / (prefix + suffix + extension);
}

constexpr int kMostNumbered = 9999;

// Renames `from` to `to` only where `to` does not exist (EEXIST otherwise), in one step: a file
// made there meanwhile is never replaced. A file system without the kernel's no-replace rename
// takes a hard link and drops the old name.
int rename_no_replace(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
    if (link(from, to) != 0) return -1;
    unlink(from);
    return 0;
}

}  // namespace

const char* kind_of_file(unsigned mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

std::string output_refusal(const std::string& name) {
    if (name.empty()) return "an empty name";
    struct stat link;
    if (lstat(name.c_str(), &link) != 0) {
        // A new file; a directory on the way that is missing or not one shows at the open.
        if (errno == ENOENT || errno == ENOTDIR) return {};
        return failure("cannot look at the file", errno);
    }
    struct stat target = link;
    if (S_ISLNK(link.st_mode) && stat(name.c_str(), &target) != 0) {
        if (errno == ELOOP) return "a symbolic link in a loop: refusing to write through it";
        if (errno == ENOENT)
            return "a symbolic link that leads nowhere: refusing to write through it";
        return failure("a symbolic link that cannot be followed", errno);
    }
    if (S_ISREG(target.st_mode)) return {};
    if (S_ISDIR(target.st_mode)) return "a directory: cannot write the file there";
    return std::string(kind_of_file(target.st_mode)) + ", not a regular file: refusing to write it";
}

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::forget_temporary() {
    free_slot(slot_);
    slot_ = -1;
    temporary_.clear();
}

void OutputFile::discard() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    if (!temporary_.empty()) unlink(temporary_.c_str());
    forget_temporary();
}

bool OutputFile::open(const std::string& name, std::string& why) {
    discard();
    why = output_refusal(name);
    if (!why.empty()) return false;
    target_ = name;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(name, ec))) {
        // The link stays; the file it leads to is replaced.
        const fs::path resolved = fs::canonical(name, ec);
        if (!ec) target_ = resolved.string();
    }
    struct stat st;
    mode_t mode;
    if (stat(target_.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    const fs::path target(target_);
    constexpr int kSuffix = 5;  // ".part"
    std::string pattern =
        (directory_of(target) / (target.filename().string() + ".XXXXXX.part")).string();
    // No signal between the temporary's creation and its place in the table: a handler that
    // removes the temporaries finds every one.
    sigset_t signals, saved;
    sigemptyset(&signals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
    pthread_sigmask(SIG_BLOCK, &signals, &saved);
    const int fd = mkstemps(pattern.data(), kSuffix);
    const int saved_errno = errno;
    if (fd >= 0) {
        temporary_ = pattern;
        slot_ = take_slot(temporary_);
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (fd < 0) {
        why = failure("cannot create the file", saved_errno);
        return false;
    }
    fchmod(fd, mode);
    stream_ = fdopen(fd, "wb");
    if (!stream_) {
        const int saved = errno;
        ::close(fd);
        discard();
        why = failure("cannot create the file", saved);
        return false;
    }
    return true;
}

bool OutputFile::finish_writing(std::string& why) {
    if (!stream_) {
        why = "the file was not opened";
        return false;
    }
    errno = 0;
    if (std::fflush(stream_) != 0 || std::ferror(stream_) || fsync(fileno(stream_)) != 0) {
        why = failure("cannot write the file", errno ? errno : EIO);
        discard();
        return false;
    }
    const int closed = std::fclose(stream_);
    stream_ = nullptr;
    if (closed != 0) {
        why = failure("cannot write the file", errno);
        discard();
        return false;
    }
    return true;
}

bool OutputFile::commit(std::string& why) {
    if (!finish_writing(why)) return false;
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        why = failure("cannot put the file in its place", errno);
        discard();
        return false;
    }
    forget_temporary();
    sync_directory(directory_of(target_));
    return true;
}

bool OutputFile::commit_numbered(const fs::path& dir, const std::string& prefix,
                                 const std::string& extension, std::string& placed,
                                 std::string& why) {
    if (!finish_writing(why)) return false;
    for (int n = 1; n <= kMostNumbered; ++n) {
        const fs::path name = numbered(dir, prefix, extension, n);
        if (rename_no_replace(temporary_.c_str(), name.c_str()) == 0) {
            forget_temporary();
            sync_directory(dir);
            placed = name.string();
            return true;
        }
        if (errno != EEXIST) {
            why = failure("cannot put the file in its place", errno);
            discard();
            return false;
        }
    }
    why = "every number up to " + std::to_string(kMostNumbered) + " is taken";
    discard();
    return false;
}

std::optional<fs::path> first_free_numbered(const fs::path& dir, const std::string& prefix,
                                            const std::string& extension) {
    for (int n = 1; n <= kMostNumbered; ++n) {
        const fs::path name = numbered(dir, prefix, extension, n);
        struct stat st;
        if (lstat(name.c_str(), &st) != 0 && errno == ENOENT) return name;
    }
    return std::nullopt;
}

void remove_temporaries() noexcept {
    for (int i = 0; i < kSlots; ++i)
        if (g_in_use[i].load()) unlink(g_paths[i]);
}

}  // namespace files
