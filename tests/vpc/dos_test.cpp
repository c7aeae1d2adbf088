#include "vpc/dos.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pc/host/pc_host.h"
#include "pc/pc.h"
#include "test_files.h"
#include "vpc/board.h"
#include "vpc/keyboard_controller.h"

namespace vpc {
namespace {

namespace fs = std::filesystem;

// DOS error codes (MS-DOS Programmer's Reference).
constexpr int32_t kNotFound = -2, kPathNotFound = -3, kTooMany = -4, kDenied = -5, kBadHandle = -6;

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
        fs::create_symlink(tree.root() / "OUTSIDE.TXT", c / "LINK.TXT");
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
        {"LINK.TXT", 0, kNotFound, nullptr},  // a link to a file outside
        {"SUB", 0, kDenied, nullptr},         // a directory is no file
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
