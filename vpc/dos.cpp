#include "vpc/dos.h"

#include <dirent.h>
#include <fcntl.h>
#if __has_include(<linux/openat2.h>)
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/vfs.h>
#define VPC_HAVE_OPENAT2 1
#endif
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace vpc {

namespace {

constexpr char to_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// Characters DOS allows in a file name besides letters and digits (MS-DOS Programmer's
// Reference, file names); bytes from 80h up are allowed too.
bool name_character(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80) return true;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != '\0';
}

// The character devices DOS finds in every directory, with any extension.
bool device_name(std::string_view base) {
    static constexpr std::string_view kDevices[] = {"CON",  "PRN",  "AUX",  "NUL",
                                                    "COM1", "COM2", "COM3", "COM4",
                                                    "LPT1", "LPT2", "LPT3", "CLOCK$"};
    return std::find(std::begin(kDevices), std::end(kDevices), base) != std::end(kDevices);
}

// A call that fails: the error code in AX, the carry flag set.
void fail(Regs& regs, uint16_t error) {
    regs.ax = error;
    regs.carry = true;
}

// The slot of the file open under `handle` (a file handle, from the first after the standard
// ones); nullptr when no file is open under it.
int* open_file(std::array<int, Dos::kMaxOpenFiles>& files, uint16_t handle) {
    size_t index = handle - Dos::kFirstFileHandle;
    return index < files.size() && files[index] >= 0 ? &files[index] : nullptr;
}

// The DOS name a path given to function 3Dh refers to in the current directory of C:, as
// canonical_name gives it; 0, or the error DOS returns for a path that leads nowhere.
uint16_t name_in_directory(std::string_view path, std::string& wanted) {
    // A DOS path is at most 128 bytes with its terminating NUL.
    if (path.size() >= 128) return Dos::kPathNotFound;
    // Drive C: only, and only its current directory: a path from the root, into a subdirectory
    // or up to the parent leads where nothing can be reached.
    if (path.size() >= 2 && path[1] == ':') {
        if (to_upper(path[0]) != 'C') return Dos::kPathNotFound;
        path.remove_prefix(2);
    }
    if (path.find_first_of("\\/") != std::string_view::npos || path == "." || path == "..")
        return Dos::kPathNotFound;
    std::optional<std::string> name = Dos::canonical_name(path);
    if (!name) return Dos::kFileNotFound;
    if (device_name(name->substr(0, name->find('.')))) return Dos::kAccessDenied;
    wanted = *name;
    return 0;
}

// Whether the descriptor `fd` is the regular file whose status is `found`: the same inode of the
// same device.
bool same_file(int fd, const struct stat& found) {
    struct stat status;
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_dev == found.st_dev &&
           status.st_ino == found.st_ino;
}

// How a regular file is opened for reading: without waiting (O_NONBLOCK: a lease held elsewhere
// fails the open rather than holding it) and taking no controlling terminal.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

#ifdef VPC_HAVE_OPENAT2
// openat2 on the entry `host` of the directory, following links only where they stay beneath
// it, never through /proc's descriptor links. -1 with errno set where it fails.
int openat2_beneath(int directory_fd, const std::string& host, uint64_t flags) {
    open_how how{};
    how.flags = flags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // EAGAIN: a rename anywhere on the machine raced with the walk through "..", and the kernel
    // could not be sure it stayed beneath; it asks to be called again.
    constexpr int kRetries = 1000;
    long fd;
    int retries = 0;
    do {
        fd = syscall(SYS_openat2, directory_fd, host.c_str(), &how, sizeof how);
    } while (fd < 0 && (errno == EINTR || (errno == EAGAIN && ++retries < kRetries)));
    return static_cast<int>(fd);
}

// Opens for reading the regular file that `path_fd`, an O_PATH descriptor of it, stands for:
// that very inode, through the descriptor's link in /proc (this thread's table; a /proc that is
// no procfs is not trusted). Where /proc is missing, `host` is opened again beneath the directory
// and kept only if it is the same file: the one case where what was put in its place since the
// check is opened, if only to be refused. -1 with errno set where it fails.
int reopen(int path_fd, const struct stat& found, int directory_fd, const std::string& host) {
    int table = ::open("/proc/thread-self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct statfs mounted;
    if (table >= 0 && (fstatfs(table, &mounted) != 0 || mounted.f_type != PROC_SUPER_MAGIC)) {
        ::close(table);
        table = -1;
    }
    int fd;
    if (table >= 0) {
        const std::string link = std::to_string(path_fd);
        do {
            fd = openat(table, link.c_str(), kReadFlags);
        } while (fd < 0 && errno == EINTR);
        int saved = errno;
        ::close(table);
        errno = saved;
    } else {
        fd = openat2_beneath(directory_fd, host, kReadFlags);
    }
    if (fd >= 0 && !same_file(fd, found)) {
        ::close(fd);
        errno = ENOENT;  // another file took the name meanwhile
        return -1;
    }
    return fd;
}
#endif

// Opens the entry `host` of the directory for reading if it is a regular file, following links
// only where they stay beneath it. The name is resolved once, to a descriptor that opens nothing
// (O_PATH), and what it names is checked with fstat before the file itself is opened from that
// descriptor: a FIFO, a device or a socket is not opened, and nothing swapped in between the
// check and the open is taken. -1 with errno set where it fails: EISDIR for a directory, ENODEV
// for a FIFO, a device or a socket.
int open_beneath(int directory_fd, const std::string& host) {
    struct stat found;
#ifdef VPC_HAVE_OPENAT2
    int path_fd = openat2_beneath(directory_fd, host, O_PATH | O_CLOEXEC);
    if (path_fd >= 0) {
        int fd = -1;
        if (fstat(path_fd, &found) == 0) {
            if (S_ISREG(found.st_mode)) {
                fd = reopen(path_fd, found, directory_fd, host);
            } else {
                errno = S_ISDIR(found.st_mode) ? EISDIR : ENODEV;
            }
        }
        int saved = errno;
        ::close(path_fd);
        errno = saved;
        return fd;
    }
    if (errno != ENOSYS && errno != EPERM) return -1;
#endif
    // Without openat2 (before Linux 5.6, refused by a seccomp filter, or a system without it
    // such as WebAssembly's) no link is followed. The entry is checked before the open, and the
    // file opened checked again: one put in its place meanwhile is refused.
    if (fstatat(directory_fd, host.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!S_ISREG(found.st_mode)) {
        errno = S_ISDIR(found.st_mode) ? EISDIR : S_ISLNK(found.st_mode) ? ELOOP : ENODEV;
        return -1;
    }
    int fd;
    do {
        fd = openat(directory_fd, host.c_str(), kReadFlags | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 && !same_file(fd, found)) {
        ::close(fd);
        errno = ENOENT;
        return -1;
    }
    return fd;
}

// The visible host names of the directory that are `wanted` as DOS names, in byte order.
std::vector<std::string> host_names(int directory_fd, const std::string& wanted) {
    std::vector<std::string> names;
    int listing = openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return names;
    DIR* dir = fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        std::string_view host = entry->d_name;
        if (Dos::visible_host_name(host) && Dos::canonical_name(host) == wanted)
            names.emplace_back(host);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Opens the regular file `wanted` names: of several host names that differ only in case, the
// first in byte order that is one. -1 and the DOS error where none opens.
int open_regular(int directory_fd, const std::string& wanted, uint16_t& error) {
    bool denied = false;
    for (const std::string& host : host_names(directory_fd, wanted)) {
        int fd = open_beneath(directory_fd, host);
        if (fd < 0) {
            // Else a link leading elsewhere, gone since the listing, a FIFO, a device, a socket.
            denied = denied || errno == EACCES || errno == EPERM || errno == EISDIR;
            continue;
        }
        // Reads of a regular file never wait; the flag goes all the same.
        int flags = fcntl(fd, F_GETFL);
        if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        return fd;
    }
    error = denied ? Dos::kAccessDenied : Dos::kFileNotFound;
    return -1;
}

}  // namespace

Dos::Dos(Machine& machine, std::filesystem::path directory, Output output)
    : machine_(machine), directory_(std::move(directory)), output_(std::move(output)) {
    files_.fill(-1);
    // Every open is resolved from this descriptor: renaming or replacing the directory's path
    // afterwards changes nothing the program sees.
    directory_fd_ = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory_fd_ < 0)
        throw std::invalid_argument("DOS directory '" + directory_.string() +
                                    "': not an existing directory (" + std::strerror(errno) + ")");
}

Dos::~Dos() {
    close_all();
    ::close(directory_fd_);
}

void Dos::install() {
    machine_.register_handler(kServiceHandler, [this](Regs& regs) { service(regs); });
    machine_.register_handler(kTerminateHandler, [this](Regs&) { terminate(0, false); });
    machine_.register_handler(kBreakHandler, [this](Regs&) { terminate(0, true); });
    machine_.register_handler(kCriticalHandler, [](Regs& regs) { regs.set_al(0x03); });
    machine_.register_handler(kConsoleBreak, [this](Regs&) { break_pending_ = true; });
    machine_.set_vector(0x20, kTerminateHandler);
    machine_.set_vector(0x21, kServiceHandler);
    machine_.set_vector(0x23, kBreakHandler);
    machine_.set_vector(0x24, kCriticalHandler);
    machine_.set_vector(0x1B, kConsoleBreak);
}

int Dos::open_files() const {
    return static_cast<int>(
        std::count_if(files_.begin(), files_.end(), [](int f) { return f >= 0; }));
}

int Dos::open_in(int directory_fd, std::string_view name, uint16_t& error) {
    std::string wanted;
    error = name_in_directory(name, wanted);
    if (error) return -1;
    return open_regular(directory_fd, wanted, error);
}

std::optional<uint64_t> Dos::file_size(const std::filesystem::path& directory,
                                       std::string_view name) {
    int directory_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory_fd < 0) return std::nullopt;
    uint16_t error = 0;
    int fd = open_in(directory_fd, name, error);
    ::close(directory_fd);
    if (fd < 0) return std::nullopt;
    struct stat status;
    bool known = fstat(fd, &status) == 0;
    ::close(fd);
    if (!known) return std::nullopt;
    return static_cast<uint64_t>(status.st_size);
}

std::optional<std::string> Dos::canonical_name(std::string_view name) {
    size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
    if (base.empty() || extension.find('.') != std::string_view::npos) return std::nullopt;
    for (char c : name)
        if (c != '.' && !name_character(c)) return std::nullopt;
    std::string result;
    for (char c : base.substr(0, 8)) result += to_upper(c);
    if (!extension.empty()) {
        result += '.';
        for (char c : extension.substr(0, 3)) result += to_upper(c);
    }
    return result;
}

bool Dos::visible_host_name(std::string_view name) {
    size_t dot = name.find('.');
    size_t base = dot == std::string_view::npos ? name.size() : dot;
    size_t extension = dot == std::string_view::npos ? 0 : name.size() - dot - 1;
    if (base == 0 || base > 8 || extension > 3) return false;
    if (dot != std::string_view::npos && extension == 0) return false;  // "NAME." has no 8.3 form
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x80) return false;  // host bytes, not a DOS code page
    return canonical_name(name).has_value();
}

void Dos::output(int handle, std::string_view bytes) {
    if (output_) {
        output_(handle, bytes);
    } else {
        std::FILE* stream = handle == 2 ? stderr : stdout;
        std::fwrite(bytes.data(), 1, bytes.size(), stream);
        std::fflush(stream);
    }
}

void Dos::close_all() {
    for (int& file : files_) {
        if (file >= 0) ::close(file);
        file = -1;
    }
}

void Dos::terminate(int status, bool by_break) {
    close_all();
    throw ProgramExit{status, by_break};
}

void Dos::service(Regs& regs) {
    regs.carry = false;
    switch (regs.ah()) {
        case 0x00:
            terminate(0, false);
        case 0x4C:
            terminate(regs.al(), false);
        case 0x09:
            print(regs);
            break;
        case 0x0B:
            input_status(regs);
            break;
        case 0x25:
            machine_.set_vector(regs.al(), (uint32_t{regs.ds} << 16) | regs.dx);
            break;
        case 0x35: {
            uint32_t vector = machine_.vector(regs.al());
            regs.es = static_cast<uint16_t>(vector >> 16);
            regs.bx = static_cast<uint16_t>(vector);
            break;
        }
        case 0x30:
            regs.ax = 0x0005;  // DOS 5.0: AL major, AH minor
            regs.bx = 0;
            regs.cx = 0;
            break;
        case 0x3D:
            open(regs);
            break;
        case 0x3E:
            close(regs);
            break;
        case 0x3F:
            read(regs);
            break;
        case 0x40:
            write(regs);
            break;
        default:
            fail(regs, kInvalidFunction);
            break;
    }
}

void Dos::open(Regs& regs) {
    const char* text = static_cast<const char*>(regs.buffer);
    if (!text) return fail(regs, kPathNotFound);
    size_t length = 0;
    while (length < 128 && text[length] != '\0') ++length;
    std::string wanted;
    if (uint16_t error = name_in_directory(std::string_view(text, length), wanted))
        return fail(regs, error);

    uint8_t access = regs.al() & 0x07;
    if (access > 2) return fail(regs, kInvalidAccess);
    if (access != 0) return fail(regs, kAccessDenied);  // the mounted directory is read-only
    auto slot = std::find(files_.begin(), files_.end(), -1);
    if (slot == files_.end()) return fail(regs, kTooManyOpenFiles);

    uint16_t error = 0;
    int fd = open_regular(directory_fd_, wanted, error);
    if (fd < 0) return fail(regs, error);
    *slot = fd;
    regs.ax = static_cast<uint16_t>(kFirstFileHandle + (slot - files_.begin()));
}

void Dos::close(Regs& regs) {
    uint16_t handle = regs.bx;
    if (handle < kFirstFileHandle) {
        if (!standard_open_[handle]) return fail(regs, kInvalidHandle);
        standard_open_[handle] = false;
        return;
    }
    int* file = open_file(files_, handle);
    if (!file) return fail(regs, kInvalidHandle);
    ::close(*file);
    *file = -1;
}

void Dos::read(Regs& regs) {
    uint16_t handle = regs.bx;
    uint16_t count = regs.cx;
    if (handle < kFirstFileHandle) {
        if (!standard_open_[handle]) return fail(regs, kInvalidHandle);
        regs.ax = 0;  // the console's line input is not modelled: end of input
        return;
    }
    int* file = open_file(files_, handle);
    if (!file) return fail(regs, kInvalidHandle);
    if (count > 0 && !regs.buffer) throw MachineFault("int 21h, AH = 3Fh: no buffer to read into");
    // A short count is the end of the file; a host error is the disk's read fault, never an end.
    char* into = static_cast<char*>(regs.buffer);
    size_t got = 0;
    while (got < count) {
        long n = host_read_ ? host_read_(*file, into + got, count - got)
                            : ::read(*file, into + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(regs, kReadFault);
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    machine_.spend(machine_.costs().dos_byte * static_cast<Time>(got));
    regs.ax = static_cast<uint16_t>(got);
}

void Dos::write(Regs& regs) {
    uint16_t handle = regs.bx;
    uint16_t count = regs.cx;
    if (handle >= kFirstFileHandle)  // files are open for reading only
        return fail(regs, open_file(files_, handle) ? kAccessDenied : kInvalidHandle);
    if (!standard_open_[handle]) return fail(regs, kInvalidHandle);
    if (count > 0 && !regs.buffer) throw MachineFault("int 21h, AH = 40h: no buffer to write from");
    machine_.spend(machine_.costs().dos_byte * count);
    // Handles 0 to 2 are the console (standard error to the host's); AUX and PRN lead nowhere.
    if (handle <= 2 && count > 0)
        output(handle == 2 ? 2 : 1, std::string_view(static_cast<const char*>(regs.buffer), count));
    regs.ax = count;
}

void Dos::print(Regs& regs) {
    check_break();
    const char* text = static_cast<const char*>(regs.buffer);
    if (!text) throw MachineFault("int 21h, AH = 09h: no string to print");
    // The string ends at '$'; the segment ends 64 KiB on.
    size_t length = 0;
    while (length < 0xFFFF && text[length] != '$') ++length;
    machine_.spend(machine_.costs().dos_byte * static_cast<Time>(length));
    output(1, std::string_view(text, length));
    regs.set_al('$');
}

void Dos::input_status(Regs& regs) {
    check_break();
    Regs key;
    key.set_ah(0x01);
    machine_.software_interrupt(0x16, key);
    regs.set_al(key.zero ? 0x00 : 0xFF);
}

void Dos::check_break() {
    Regs key;
    key.set_ah(0x01);
    machine_.software_interrupt(0x16, key);
    bool ctrl_c = !key.zero && key.al() == 0x03;
    bool ctrl_break = break_pending_;
    if (!ctrl_c && !ctrl_break) return;
    break_pending_ = false;
    // Take the key that signalled it: Ctrl-C's 2E03h, or the 0000h word of Ctrl-Break.
    if (!key.zero && (ctrl_c || key.ax == 0x0000)) {
        Regs take;
        take.set_ah(0x00);
        machine_.software_interrupt(0x16, take);
    }
    output(1, "^C\r\n");
    Regs regs;
    machine_.software_interrupt(0x23, regs);
}

}  // namespace vpc
