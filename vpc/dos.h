// DOS: the int 21h services the programs use, on one host directory mounted as the current
// directory of drive C:.
//
// Names are 8.3 names, matched case-insensitively among the directory's host files; a host file
// whose name is not a valid 8.3 name (too long, two dots, a space, lower-case and upper-case
// twins aside) cannot be seen. Nothing outside the directory can be reached: a name with a
// directory part, "..", another drive or a device name is refused with the error DOS returns
// for it (carry set, AX = the error code). Standard output and error go to the host's.
//
// Only regular files open. A symbolic link is followed when its target, and every link on the
// way, stays within the mounted directory: relative, never climbing above the directory, never
// through /proc's descriptor links. The kernel resolves it so (openat2 with RESOLVE_BENEATH,
// Linux 5.6 on) on the descriptor of the directory opened at mount, once, to a descriptor that
// opens nothing (O_PATH). That is checked with fstat, and only a regular file is then opened,
// from that descriptor: no link or entry swapped in meanwhile gets round the rule, and nothing
// else is opened even for a moment (opening a device may act on it). Where openat2 is missing
// (or a sandbox refuses it) no link is followed: the entry is checked before it is opened, and
// the file opened must be the one checked. A link that leads elsewhere, a FIFO, a device or a
// socket is "file not found"; a directory, or a file the host does not let us read, is "access
// denied". The open never waits. A host read that fails is error 1Eh, read fault.
//
// Services: 00h and 4Ch terminate, 09h print a $-terminated string, 0Bh standard input status,
// 25h/35h set and get a vector, 30h version (5.0), 3Dh open (for reading: the directory is
// read-only), 3Eh close, 3Fh read, 40h write. Ctrl-C waiting at standard input, or a Ctrl-Break
// that the BIOS reported through int 1Bh, is found by functions 09h and 0Bh and ends the program
// as DOS's default int 23h handler does: "^C" and a new line on standard output, then exit with
// status 0 (ProgramExit with by_break set).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vpc/machine.h"

namespace vpc {

class Dos {
  public:
    // Entry points in the DOS kernel's code segment (this system's choice of address).
    static constexpr uint32_t kServiceHandler = 0x01161460;    // int 21h
    static constexpr uint32_t kTerminateHandler = 0x01161440;  // int 20h
    static constexpr uint32_t kBreakHandler = 0x01161480;      // int 23h, the Ctrl-C default
    static constexpr uint32_t kCriticalHandler = 0x011614A0;   // int 24h: fail the call
    static constexpr uint32_t kConsoleBreak = 0x011614C0;      // int 1Bh, the console's hook

    // DOS error codes.
    static constexpr uint16_t kInvalidFunction = 0x01;
    static constexpr uint16_t kFileNotFound = 0x02;
    static constexpr uint16_t kPathNotFound = 0x03;
    static constexpr uint16_t kTooManyOpenFiles = 0x04;
    static constexpr uint16_t kAccessDenied = 0x05;
    static constexpr uint16_t kInvalidHandle = 0x06;
    static constexpr uint16_t kInvalidAccess = 0x0C;
    static constexpr uint16_t kReadFault = 0x1E;

    // A process has 20 handles (its PSP's job file table); 0 to 4 are standard input, output,
    // error, auxiliary and printer, so 15 files can be open at once, from handle 5.
    static constexpr int kFirstFileHandle = 5;
    static constexpr int kMaxOpenFiles = 15;

    using Output = std::function<void(int handle, std::string_view bytes)>;
    // read(2) as the host gives it: the bytes read, or -1 with errno set.
    using HostRead = std::function<long(int fd, void* buffer, size_t count)>;

    // Mounts `directory` (which must exist) as C:'s current directory. `output` receives what is
    // written to standard output (1) and standard error (2).
    Dos(Machine& machine, std::filesystem::path directory, Output output);
    ~Dos();
    Dos(const Dos&) = delete;
    Dos& operator=(const Dos&) = delete;

    // Registers the handlers and writes vectors 20h, 21h, 23h, 24h and 1Bh.
    void install();

    int open_files() const;
    const std::filesystem::path& directory() const { return directory_; }

    // Replaces the host's read(2) for the files the program opens (a disk that fails, in tests).
    void set_host_read(HostRead read) { host_read_ = std::move(read); }

    // Opens `name` (a DOS path, "C:" allowed, at most 127 bytes) for reading in the directory
    // open as `directory_fd`, by the rules above: a host descriptor (the caller closes it), or -1
    // with the DOS error in `error`.
    static int open_in(int directory_fd, std::string_view name, uint16_t& error);
    // The size of the file that opening `name` in `directory` gives; nothing where that open
    // fails. The same rule as the program's open, for the host's own look at the directory.
    static std::optional<uint64_t> file_size(const std::filesystem::path& directory,
                                             std::string_view name);

    // The 8.3 name a DOS name refers to, upper-case, as "NAME.EXT" or "NAME": the base cut to
    // eight characters and the extension to three, as DOS's name parser does; nothing for a
    // name that is not one (an empty base, a second dot, a character DOS does not allow).
    static std::optional<std::string> canonical_name(std::string_view name);
    // Whether a host file name is visible: a valid 8.3 name as it stands, without cutting.
    static bool visible_host_name(std::string_view name);

  private:
    void service(Regs& regs);
    void open(Regs& regs);
    void read(Regs& regs);
    void write(Regs& regs);
    void close(Regs& regs);
    void print(Regs& regs);
    void input_status(Regs& regs);
    // Ctrl-C or Ctrl-Break found: runs int 23h (the default ends the program).
    void check_break();
    void output(int handle, std::string_view bytes);
    [[noreturn]] void terminate(int status, bool by_break);
    void close_all();

    Machine& machine_;
    std::filesystem::path directory_;
    int directory_fd_ = -1;
    Output output_;
    HostRead host_read_;
    std::array<int, kMaxOpenFiles> files_;  // host descriptors, -1 where no file is open
    std::array<bool, kFirstFileHandle> standard_open_{true, true, true, true, true};
    bool break_pending_ = false;
};

}  // namespace vpc
