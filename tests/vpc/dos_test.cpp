#include "vpc/dos.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "pc/host/pc_host.h"
#include "pc/pc.h"
#include "test_files.h"
#include "vpc/board.h"
#include "vpc/keyboard_controller.h"

namespace vpc {
namespace {

namespace fs = std::filesystem;

// DOS error codes (MS-DOS Programmer's Reference).
constexpr int32_t kNotFound = -2, kPathNotFound = -3, kTooMany = -4, kDenied = -5, kBadHandle = -6,
                  kReadFault = -0x1E;

#if defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#endif

using test_files::in_child;

// A scratch tree on the host disk: the mounted directory "c" and, beside it, a file that must
// stay out of reach.
class ScratchTree : public test_files::TempDir {
  public:
    ScratchTree() : TempDir("dos_test") { fs::create_directory(mounted()); }
    fs::path root() const { return path(); }
    fs::path mounted() const { return path() / "c"; }
    void write(const fs::path& file, const std::string& bytes) const {
        std::ofstream(file, std::ios::binary) << bytes;
    }
};

// Opens of the files watched, as inotify reports them: an O_PATH descriptor is no open.
class OpenWatch {
  public:
    OpenWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenWatch() { ::close(fd_); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    bool watch(const fs::path& file) { return inotify_add_watch(fd_, file.c_str(), IN_OPEN) >= 0; }
    // The opens reported since the last call.
    int opens() {
        alignas(inotify_event) char events[4096];
        int count = 0;
        long got;
        while ((got = ::read(fd_, events, sizeof events)) > 0) {
            for (long at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                count += (event->mask & IN_OPEN) != 0;
                at += static_cast<long>(sizeof(inotify_event) + event->len);
            }
        }
        return count;
    }

  private:
    int fd_;
};

std::string pattern_bytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    return bytes;
}

class DosTest : public ::testing::Test {
  protected:
    DosTest() : board(config()) {
        board.boot();
        pc_host::attach(&board.machine());
    }
    ~DosTest() override { pc_host::attach(nullptr); }

    BoardConfig config() {
        fs::path c = tree.mounted();
        tree.write(tree.root() / "OUTSIDE.TXT", "outside");
        tree.write(c / "TREL.RAW", pattern_bytes(1000));
        tree.write(c / "lower.txt", "lower");
        tree.write(c / "MiXeD.Ab", "mixed");
        tree.write(c / "longfile.txt", "eight");
        tree.write(c / "verylongname.txt", "hidden: not an 8.3 name");
        tree.write(c / "two.dots.txt", "hidden: two dots");
        tree.write(c / "nul.txt", "a host file with a device's name");
        fs::create_directory(c / "SUB");
        tree.write(c / "SUB" / "INNER.TXT", "inner");
        // Links that stay beneath the mounted directory, and links that leave it.
        fs::create_symlink(tree.root() / "OUTSIDE.TXT", c / "LINK.TXT");
        fs::create_symlink("lower.txt", c / "INLINK.TXT");
        fs::create_symlink("./MiXeD.Ab", c / "DOTLINK.TXT");
        fs::create_symlink("INLINK.TXT", c / "CHAIN.TXT");
        fs::create_symlink("SUB/INNER.TXT", c / "SUBLINK.TXT");
        fs::create_symlink("SUB", c / "DIRLINK");
        fs::create_symlink("../OUTSIDE.TXT", c / "UPLINK.TXT");
        fs::create_symlink("../c/lower.txt", c / "UPIN.TXT");  // above it, if only on the way
        fs::create_symlink(c / "lower.txt", c / "ABSIN.TXT");  // absolute, though it ends inside
        fs::create_symlink("SUB/../../OUTSIDE.TXT", c / "ROUND.TXT");
        fs::create_symlink("/proc/self/cwd", c / "PROC");
        fs::create_symlink("LOOP.TXT", c / "LOOP.TXT");
        fs::create_symlink("nothing", c / "DANGLING.TXT");
        BoardConfig config;
        config.dos_directory = c;
        config.dos_output = [this](int handle, std::string_view bytes) {
            (handle == 2 ? standard_error : standard_output) += bytes;
        };
        return config;
    }
    std::string read_all(int32_t handle) {
        std::string bytes;
        char chunk[64];
        int32_t got;
        while ((got = dos_read(static_cast<uint16_t>(handle), chunk, sizeof chunk)) > 0)
            bytes.append(chunk, static_cast<size_t>(got));
        return bytes;
    }
    void type(const std::vector<uint8_t>& bytes) {
        Machine& m = board.machine();
        board.keyboard().send_bytes(m.now(), bytes);
        m.run_until(m.now() + static_cast<Time>(bytes.size() + 2) * KeyboardController::kByteTime);
    }
    ProgramExit exit_of(void (*call)()) {
        try {
            call();
        } catch (const ProgramExit& exit) {
            return exit;
        }
        ADD_FAILURE() << "the program did not end";
        return ProgramExit{-1};
    }

    ScratchTree tree;
    std::string standard_output, standard_error;
    Board board;
};

TEST_F(DosTest, OpenFindsCaseInsensitive83NamesInTheMountedDirectoryOnly) {
    const struct {
        const char* name;
        uint8_t access;
        int32_t error;         // 0: opens
        const char* contents;  // of the file opened
    } cases[] = {
        {"TREL.RAW", 0, 0, nullptr},
        {"trel.raw", 0, 0, nullptr},
        {"TrEl.RaW", 0, 0, nullptr},
        {"C:TREL.RAW", 0, 0, nullptr},
        {"c:trel.raw", 0, 0, nullptr},
        {"TREL.RAW", 0x40, 0, nullptr},  // sharing mode "deny none"
        {"LOWER.TXT", 0, 0, "lower"},
        {"mixed.ab", 0, 0, "mixed"},
        // DOS cuts the base to eight characters and the extension to three.
        {"LONGFILENAME.TXTX", 0, 0, "eight"},
        {"verylongname.txt", 0, kNotFound, nullptr},
        {"two.dots.txt", 0, kNotFound, nullptr},
        {"MISSING.RAW", 0, kNotFound, nullptr},
        // A link is followed where it stays beneath the directory, and nowhere else.
        {"INLINK.TXT", 0, 0, "lower"},
        {"DOTLINK.TXT", 0, 0, "mixed"},
        {"CHAIN.TXT", 0, 0, "lower"},
        {"SUBLINK.TXT", 0, 0, "inner"},
        {"DIRLINK", 0, kDenied, nullptr},
        {"LINK.TXT", 0, kNotFound, nullptr},
        {"UPLINK.TXT", 0, kNotFound, nullptr},
        {"UPIN.TXT", 0, kNotFound, nullptr},
        {"ABSIN.TXT", 0, kNotFound, nullptr},
        {"ROUND.TXT", 0, kNotFound, nullptr},
        {"PROC", 0, kNotFound, nullptr},
        {"LOOP.TXT", 0, kNotFound, nullptr},
        {"DANGLING.TXT", 0, kNotFound, nullptr},
        {"SUB", 0, kDenied, nullptr},  // a directory is no file
        {"SUB\\INNER.TXT", 0, kPathNotFound, nullptr},
        {"..\\OUTSIDE.TXT", 0, kPathNotFound, nullptr},
        {"../OUTSIDE.TXT", 0, kPathNotFound, nullptr},
        {"C:..\\OUTSIDE.TXT", 0, kPathNotFound, nullptr},
        {"..", 0, kPathNotFound, nullptr},
        {"\\TREL.RAW", 0, kPathNotFound, nullptr},
        {"C:\\TREL.RAW", 0, kPathNotFound, nullptr},
        {"/etc/passwd", 0, kPathNotFound, nullptr},
        {"D:TREL.RAW", 0, kPathNotFound, nullptr},
        {"A:\\TREL.RAW", 0, kPathNotFound, nullptr},
        {"CON", 0, kDenied, nullptr},
        {"con", 0, kDenied, nullptr},
        {"NUL", 0, kDenied, nullptr},
        {"NUL.TXT", 0, kDenied, nullptr},  // devices take any extension, and hide the host file
        {"PRN", 0, kDenied, nullptr},
        {"AUX", 0, kDenied, nullptr},
        {"COM1", 0, kDenied, nullptr},
        {"COM4.RAW", 0, kDenied, nullptr},
        {"LPT1", 0, kDenied, nullptr},
        {"lpt3", 0, kDenied, nullptr},
        {"CLOCK$", 0, kDenied, nullptr},
        {"C:CON", 0, kDenied, nullptr},
        // The directory is read-only: opening for writing is refused.
        {"TREL.RAW", 1, kDenied, nullptr},
        {"TREL.RAW", 2, kDenied, nullptr},
    };
    const std::string trel = pattern_bytes(1000);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " access " << int{c.access});
        int32_t handle = dos_open(c.name, c.access);
        if (c.error) {
            EXPECT_EQ(handle, c.error);
            continue;
        }
        ASSERT_GE(handle, 5) << "the first handle after the five standard ones";
        EXPECT_EQ(read_all(handle), c.contents ? std::string(c.contents) : trel);
        EXPECT_GE(dos_close(static_cast<uint16_t>(handle)), 0);
    }
    EXPECT_EQ(board.dos().open_files(), 0);
}

TEST_F(DosTest, ReadsAreShortAtTheEndOfTheFile) {
    int32_t handle = dos_open("TREL.RAW", 0);
    ASSERT_GE(handle, 5);
    const std::string trel = pattern_bytes(1000);
    const struct {
        uint16_t asked;
        int32_t got;
        size_t from;
    } reads[] = {{32, 32, 0}, {0, 0, 32}, {600, 600, 32}, {600, 368, 632}, {600, 0, 1000}};
    std::vector<char> buffer(700, '\x55');
    for (const auto& r : reads) {
        SCOPED_TRACE(::testing::Message() << "reading " << r.asked << " from " << r.from);
        ASSERT_EQ(dos_read(static_cast<uint16_t>(handle), buffer.data(), r.asked), r.got);
        EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(r.got)),
                  trel.substr(r.from, static_cast<size_t>(r.got)));
    }
    // A read into a 64 KiB block of its own stops at the block's end.
    static BigBlock block;
    ASSERT_GE(dos_close(static_cast<uint16_t>(handle)), 0);
    handle = dos_open("TREL.RAW", 0);
    EXPECT_EQ(dos_read_big(static_cast<uint16_t>(handle), block, 65530, 100), 6);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.bytes + 65530), 6),
              trel.substr(0, 6));
}

TEST_F(DosTest, HandleErrors) {
    int32_t open = dos_open("LOWER.TXT", 0);
    ASSERT_EQ(open, 5);
    char byte = 'x';
    // A handle that names no open file.
    for (uint16_t handle : {6, 19, 20, 255, 65535}) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(dos_read(handle, &byte, 1), kBadHandle);
        EXPECT_EQ(dos_write(handle, &byte, 1), kBadHandle);
        EXPECT_EQ(dos_close(handle), kBadHandle);
    }
    // A file open for reading cannot be written.
    EXPECT_EQ(dos_write(5, &byte, 1), kDenied);
    EXPECT_GE(dos_close(5), 0);
    EXPECT_EQ(dos_close(5), kBadHandle) << "closed twice";
    EXPECT_EQ(dos_read(5, &byte, 1), kBadHandle);
    // Standard input has nothing to read; a closed standard handle is invalid.
    EXPECT_EQ(dos_read(0, &byte, 1), 0);
    EXPECT_GE(dos_close(2), 0);
    EXPECT_EQ(dos_write(2, "lost", 4), kBadHandle);
    EXPECT_EQ(standard_error, "");
    // A function DOS does not have.
    Regs regs;
    regs.ax = 0x7700;
    board.machine().software_interrupt(0x21, regs);
    EXPECT_TRUE(regs.carry);
    EXPECT_EQ(regs.ax, 0x0001);
}

TEST_F(DosTest, FifteenFilesCanBeOpenAtOnce) {
    std::vector<int32_t> handles;
    for (int i = 0; i < 15; ++i) handles.push_back(dos_open("TREL.RAW", 0));
    for (int i = 0; i < 15; ++i) EXPECT_EQ(handles[i], 5 + i);
    EXPECT_EQ(dos_open("LOWER.TXT", 0), kTooMany);
    ASSERT_GE(dos_close(9), 0);
    EXPECT_EQ(dos_open("LOWER.TXT", 0), 9) << "the lowest free handle";
    EXPECT_EQ(read_all(9), "lower");
    EXPECT_EQ(read_all(10), pattern_bytes(1000)) << "each handle keeps its own position";
}

TEST_F(DosTest, WritesAndPrintReachTheHostsStandardStreams) {
    EXPECT_EQ(dos_write(1, "out\n", 4), 4);
    EXPECT_EQ(dos_write(2, "err\n", 4), 4);
    EXPECT_EQ(dos_write(1, "", 0), 0);
    dos_print("Hello, $world");
    dos_print("$");
    EXPECT_EQ(standard_output, "out\nHello, ");
    EXPECT_EQ(standard_error, "err\n");
}

TEST_F(DosTest, InputStatusSeesTheTypeAheadBufferWithoutTakingTheKey) {
    EXPECT_FALSE(dos_input_waiting());
    type({0x1E, 0x9E});
    EXPECT_TRUE(dos_input_waiting());
    EXPECT_TRUE(dos_input_waiting()) << "the key stays";
    Machine& m = board.machine();
    EXPECT_NE(m.peek16(0x41A), m.peek16(0x41C));
    EXPECT_EQ(m.peek16(0x400 + m.peek16(0x41A)), 0x1E61);
}

TEST_F(DosTest, CtrlCOrCtrlBreakAtInputStatusEndsTheProgram) {
    const struct {
        const char* what;
        std::vector<uint8_t> keys;
    } cases[] = {
        {"Ctrl-C", {0x1D, 0x2E, 0xAE, 0x9D}},
        {"Ctrl-Break", {0x1D, 0x46, 0xC6, 0x9D}},
        {"Ctrl-C with a key typed after it", {0x1D, 0x2E, 0xAE, 0x9D, 0x1E, 0x9E}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        standard_output.clear();
        type(c.keys);
        ProgramExit exit = exit_of([] { dos_input_waiting(); });
        EXPECT_TRUE(exit.by_break);
        EXPECT_EQ(exit.status, 0);
        EXPECT_EQ(standard_output, "^C\r\n");
        // The break key is taken; what was typed after it stays.
        Machine& m = board.machine();
        int left = ((m.peek16(0x41C) - m.peek16(0x41A)) & 0x1F) / 2;
        EXPECT_EQ(left, c.keys.size() > 4 ? 1 : 0);
        m.poke16(0x41A, m.peek16(0x41C));
        m.sti();  // the run would end here; the next case starts from a running machine
    }
}

TEST_F(DosTest, TerminateEndsWithTheStatusAndClosesTheFiles) {
    ASSERT_GE(dos_open("TREL.RAW", 0), 5);
    ProgramExit exit = exit_of([] { dos_exit(7); });
    EXPECT_EQ(exit.status, 7);
    EXPECT_FALSE(exit.by_break);
    EXPECT_EQ(board.dos().open_files(), 0);
    EXPECT_EQ(exit_of([] { dos_exit(0); }).status, 0);
}

// Files that are no regular file, where the program opens its picture: each open is made in a
// child process with a time limit, so that one that blocks fails the test instead of holding it.
// Neither is one of them opened for a moment, which inotify would report.
TEST_F(DosTest, SpecialFilesAreNeverOpenedNorWaitedFor) {
    fs::path c = tree.mounted();
    OpenWatch watch;
    ASSERT_EQ(mkfifo((c / "FIFO.RAW").c_str(), 0644), 0) << std::strerror(errno);
    ASSERT_TRUE(watch.watch(c / "FIFO.RAW")) << std::strerror(errno);
    // A FIFO with a writer and bytes waiting: a read would take them.
    ASSERT_EQ(mkfifo((c / "FULL.RAW").c_str(), 0644), 0);
    ASSERT_TRUE(watch.watch(c / "FULL.RAW"));
    int fifo = ::open((c / "FULL.RAW").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    ASSERT_EQ(watch.opens(), 1) << "the writer's open is seen";
    ASSERT_EQ(::write(fifo, "fifo", 4), 4);
    fs::create_symlink("/dev/zero", c / "ZERO.RAW");
    fs::create_symlink("/dev/null", c / "NULLDEV.RAW");
    fs::create_symlink("FIFO.RAW", c / "TOFIFO.RAW");  // beneath the directory, but a FIFO
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socket_path = (c / "SOCKET.RAW").string();
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::vector<const char*> names = {"FIFO.RAW",    "FULL.RAW",   "ZERO.RAW",
                                      "NULLDEV.RAW", "TOFIFO.RAW", "SOCKET.RAW"};
    // A device node of /dev/zero's numbers in the directory itself, where mknod is allowed.
    if (mknod((c / "CHAR.RAW").c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0) {
        names.push_back("CHAR.RAW");
        ASSERT_TRUE(watch.watch(c / "CHAR.RAW"));
    }
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // 0: refused as not found by both the program's open and the host's look.
        int status = in_child(
            [name, c] {
                int32_t handle = dos_open(name, 0);
                if (handle != kNotFound) return handle < 0 ? static_cast<int>(-handle) : 100;
                return Dos::file_size(c, name) ? 101 : 0;
            },
            5);
        EXPECT_EQ(status, 0) << "-1: it blocked or crashed; 100: it opened; 101: the host's "
                                "look found it; else the DOS error";
        EXPECT_EQ(watch.opens(), 0) << "opened, if only to be refused";
    }
    char left[8];
    EXPECT_EQ(::read(fifo, left, sizeof left), 4) << "the FIFO's bytes are all still there";
    ::close(fifo);
    ::close(sock);
}

// The rule holds whatever is renamed over the name while DOS opens it: another process swaps
// TREL.RAW between a link to a file inside, a link to one outside, a link to a device, a FIFO
// and a regular file, while DOS opens and reads it again and again.
TEST_F(DosTest, NoSwapBetweenListingAndOpeningGetsRoundTheLinkRule) {
    fs::path c = tree.mounted();
    const std::string inside(600, 'i'), regular(600, 'r');
    tree.write(c / "INSIDE.TXT", inside);
    tree.write(tree.root() / "OUTSIDE.TXT", std::string(600, 'o'));
    tree.write(c / "TREL.RAW", regular);
    int result = in_child(
        [&] {
            std::atomic<bool> stop{false};
            std::thread swapper([&] {
                fs::path spare = tree.root() / "spare";
                for (unsigned n = 0; !stop; ++n) {
                    std::error_code ignored;
                    fs::remove(spare, ignored);
                    // Every other state a regular file, so that a check can pass just
                    // before the swap.
                    switch (n % 2 ? 0 : n / 2 % 5) {
                        case 0:
                            std::ofstream(spare, std::ios::binary) << regular;
                            break;
                        case 1:
                            fs::create_symlink(tree.root() / "OUTSIDE.TXT", spare, ignored);
                            break;
                        case 2:
                            fs::create_symlink("../OUTSIDE.TXT", spare, ignored);
                            break;
                        case 3:
                            fs::create_symlink("/dev/zero", spare, ignored);
                            break;
                        case 4:
                            if (n / 2 % 10 == 4) {
                                mkfifo(spare.c_str(), 0644);
                            } else {
                                fs::create_symlink("INSIDE.TXT", spare, ignored);
                            }
                            break;
                    }
                    fs::rename(spare, c / "TREL.RAW", ignored);
                }
            });
            int outcome = 0;  // 0: only the inside file's bytes, or not found
            int opened = 0;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (std::chrono::steady_clock::now() < end) {
                int32_t handle = dos_open("TREL.RAW", 0);
                if (handle == kNotFound) continue;
                if (handle < 0) {
                    outcome = 2;
                    break;
                }
                ++opened;
                char bytes[700];
                int32_t got = dos_read(static_cast<uint16_t>(handle), bytes, sizeof bytes);
                dos_close(static_cast<uint16_t>(handle));
                std::string read(bytes, got > 0 ? static_cast<size_t>(got) : 0);
                if (read != inside && read != regular) {
                    outcome = 1;
                    break;
                }
            }
            stop = true;
            swapper.join();
            return outcome != 0 ? outcome : opened > 0 ? 0 : 3;
        },
        10);
    EXPECT_EQ(result, 0) << "1: bytes from outside or a device; 2: another error; 3: never "
                            "opened; -1: it blocked";
}

// A link whose way goes up through ".." and back stays beneath the directory; while files are
// renamed anywhere on the machine the kernel may ask for the walk to be tried again, and the
// open must not take that for a link leading elsewhere.
TEST_F(DosTest, ALinkThroughParentOpensWhileFilesAreRenamed) {
    fs::path c = tree.mounted();
    fs::create_directories(c / "SUB");
    tree.write(c / "INSIDE.TXT", "inside");
    fs::create_symlink("SUB/../INSIDE.TXT", c / "UPDOWN.TXT");
    int result = in_child(
        [&] {
            std::atomic<bool> stop{false};
            std::thread renamer([&] {
                const fs::path a = tree.root() / "a", b = tree.root() / "b";
                while (!stop) {
                    std::ofstream(a) << 'x';
                    std::error_code ignored;
                    fs::rename(a, b, ignored);
                }
            });
            int refused = 0, opened = 0;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (std::chrono::steady_clock::now() < end) {
                int32_t handle = dos_open("UPDOWN.TXT", 0);
                if (handle < 0) {
                    ++refused;
                    continue;
                }
                ++opened;
                dos_close(static_cast<uint16_t>(handle));
            }
            stop = true;
            renamer.join();
            return refused != 0 ? 1 : opened > 0 ? 0 : 2;
        },
        10);
    EXPECT_EQ(result, 0) << "1: refused at times; 2: never opened; -1: it blocked";
}

// Where the kernel has no openat2 (before Linux 5.6), as a seccomp filter makes it here, no
// link is followed, and a FIFO is still neither read nor waited for.
TEST_F(DosTest, WithoutOpenat2NoLinkIsFollowed) {
    fs::path c = tree.mounted();
    ASSERT_EQ(mkfifo((c / "FIFO.RAW").c_str(), 0644), 0);
    OpenWatch watch;
    ASSERT_TRUE(watch.watch(c / "FIFO.RAW")) << std::strerror(errno);
    const struct {
        const char* name;
        int32_t error;  // 0: opens
    } cases[] = {
        {"TREL.RAW", 0},         {"LOWER.TXT", 0}, {"INLINK.TXT", kNotFound},
        {"LINK.TXT", kNotFound}, {"SUB", kDenied}, {"DIRLINK", kNotFound},
        {"FIFO.RAW", kNotFound},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        int status = in_child(
            [&k] {
                sock_filter filter[] = {
                    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
                    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
                    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
                    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
                    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                };
                sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
                if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                    prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
                    return 90;
                open_how how{};
                if (syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how) >= 0 || errno != ENOSYS)
                    return 91;
                int32_t handle = dos_open(k.name, 0);
                if (handle >= 0) return k.error == 0 ? 0 : 100;
                return handle == k.error ? 0 : static_cast<int>(-handle);
            },
            5);
        EXPECT_EQ(status, 0) << "90, 91: no filter; 100: it opened; -1: it blocked; else the "
                                "DOS error";
        EXPECT_EQ(watch.opens(), 0) << "the FIFO was opened, if only to be refused";
    }
}

// Where /proc is missing, or is no procfs (here a tmpfs put over it in a mount namespace of the
// child's own, its descriptor links leading outside), the file found is opened again by name and
// kept only if it is the same: the same files open with the same bytes, and a FIFO still not.
TEST_F(DosTest, WithoutProcfsTheFileOpenedIsTheFileFound) {
    fs::path c = tree.mounted();
    ASSERT_EQ(mkfifo((c / "FIFO.RAW").c_str(), 0644), 0);
    OpenWatch watch;
    ASSERT_TRUE(watch.watch(c / "FIFO.RAW")) << std::strerror(errno);
    const fs::path outside = tree.root() / "OUTSIDE.TXT";
    const struct {
        const char* name;
        int32_t error;         // 0: opens
        const char* contents;  // of the file opened
    } cases[] = {
        {"TREL.RAW", 0, nullptr},         {"INLINK.TXT", 0, "lower"},
        {"LINK.TXT", kNotFound, nullptr}, {"SUB", kDenied, nullptr},
        {"FIFO.RAW", kNotFound, nullptr},
    };
    const std::string trel = pattern_bytes(1000);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        int status = in_child(
            [&] {
                const std::string uid = std::to_string(getuid()), gid = std::to_string(getgid());
                if (unshare(CLONE_NEWNS) != 0) {
                    // Not privileged: a user namespace of its own, mapping the same ids.
                    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return 90;
                    std::ofstream("/proc/self/setgroups") << "deny";
                    std::ofstream("/proc/self/uid_map") << uid << ' ' << uid << " 1";
                    std::ofstream("/proc/self/gid_map") << gid << ' ' << gid << " 1";
                }
                // Private first: nothing mounted here may reach the host's /proc.
                if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
                    return 90;
                std::error_code failed;
                fs::create_directories("/proc/thread-self/fd", failed);
                for (int n = 0; n < 64 && !failed; ++n)
                    fs::create_symlink(outside, "/proc/thread-self/fd/" + std::to_string(n),
                                       failed);
                if (failed) return 91;
                int32_t handle = dos_open(k.name, 0);
                if (handle < 0) return handle == k.error ? 0 : static_cast<int>(-handle);
                if (k.error) return 100;
                return read_all(handle) == (k.contents ? k.contents : trel) ? 0 : 101;
            },
            5);
        if (status == 90) GTEST_SKIP() << "no mount namespace to put a tmpfs over /proc in";
        EXPECT_EQ(status, 0) << "91: no links made; 100: it opened; 101: other bytes; -1: it "
                                "blocked; else the DOS error";
        EXPECT_EQ(watch.opens(), 0) << "the FIFO was opened, if only to be refused";
    }
}

TEST_F(DosTest, AHostReadThatFailsIsAReadFaultNeverTheEnd) {
    const std::string trel = pattern_bytes(1000);
    // A disk with a bad spot at byte `bad` of the file (past its end: none); EINTR comes once
    // before every read where asked.
    const struct {
        const char* what;
        long bad;
        bool interrupted;
        int32_t first, second;  // 32 bytes, then 700
    } cases[] = {
        {"a sound disk", 5000, false, 32, 700},
        {"interrupted reads are made again", 5000, true, 32, 700},
        {"the first byte bad", 0, false, kReadFault, kReadFault},
        {"a bad byte in the second read", 500, false, 32, kReadFault},
        {"a bad byte in the second read, interrupted", 500, true, 32, kReadFault},
        {"a bad byte at the end of the first", 31, false, kReadFault, kReadFault},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool interrupt_next = c.interrupted;
        board.dos().set_host_read([&](int fd, void* buffer, size_t count) -> long {
            if (interrupt_next) {
                interrupt_next = false;
                errno = EINTR;
                return -1;
            }
            interrupt_next = c.interrupted;
            off_t at = lseek(fd, 0, SEEK_CUR);
            if (at >= c.bad) {
                errno = EIO;
                return -1;
            }
            return ::read(fd, buffer, std::min<size_t>(count, static_cast<size_t>(c.bad - at)));
        });
        int32_t handle = dos_open("TREL.RAW", 0);
        ASSERT_GE(handle, 5);
        std::vector<char> buffer(700);
        int32_t first = dos_read(static_cast<uint16_t>(handle), buffer.data(), 32);
        EXPECT_EQ(first, c.first);
        if (first > 0) {
            EXPECT_EQ(std::string(buffer.data(), 32), trel.substr(0, 32));
        }
        int32_t second = dos_read(static_cast<uint16_t>(handle), buffer.data(), 700);
        EXPECT_EQ(second, c.second);
        if (second > 0) {
            EXPECT_EQ(std::string(buffer.data(), 700), trel.substr(32, 700));
        }
        EXPECT_GE(dos_close(static_cast<uint16_t>(handle)), 0) << "the handle stays open";
    }
    EXPECT_EQ(board.dos().open_files(), 0);
}

TEST_F(DosTest, TheHostsLookFindsWhatTheProgramsOpenFinds) {
    fs::path c = tree.mounted();
    const struct {
        const char* name;
        std::optional<uint64_t> size;
    } cases[] = {
        {"TREL.RAW", 1000},
        {"trel.raw", 1000},
        {"C:TREL.RAW", 1000},
        {"INLINK.TXT", 5},
        {"SUBLINK.TXT", 5},
        {"LINK.TXT", std::nullopt},
        {"UPLINK.TXT", std::nullopt},
        {"SUB", std::nullopt},
        {"MISSING.RAW", std::nullopt},
        {"..\\OUTSIDE.TXT", std::nullopt},
        {"NUL", std::nullopt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(Dos::file_size(c, k.name), k.size);
        int32_t handle = dos_open(k.name, 0);
        EXPECT_EQ(handle >= 0, k.size.has_value()) << "the program's open agrees";
        if (handle >= 0) {
            EXPECT_EQ(read_all(handle).size(), *k.size);
            dos_close(static_cast<uint16_t>(handle));
        }
    }
    EXPECT_EQ(Dos::file_size(tree.root() / "none", "TREL.RAW"), std::nullopt);
}

TEST_F(DosTest, TheMountedDirectoryIsTheOneOpenedAtTheStart) {
    // Renamed, with another directory put under its name: the program still sees the first.
    fs::path c = tree.mounted();
    fs::rename(c, tree.root() / "moved");
    fs::create_directory(c);
    tree.write(c / "TREL.RAW", "impostor");
    int32_t handle = dos_open("TREL.RAW", 0);
    ASSERT_GE(handle, 5);
    EXPECT_EQ(read_all(handle), pattern_bytes(1000));
    dos_close(static_cast<uint16_t>(handle));
}

TEST(DosDirectory, ANonexistentDirectoryIsRefusedWithItsName) {
    Machine machine;
    try {
        Dos dos(machine, "/nonexistent/dos/dir", {});
        FAIL() << "mounted";
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find("/nonexistent/dos/dir"), std::string::npos);
    }
}

}  // namespace
}  // namespace vpc
