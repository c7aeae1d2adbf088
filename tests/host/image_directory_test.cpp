// The directory the program sees and the picture file in it, as the runner finds them: the
// chooser takes a directory only where the program's own open of the file succeeds, and a
// picture file of another size is named once before the run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "host/runner.h"
#include "pc/host/pc_host.h"
#include "pc/pc.h"
#include "test_files.h"
#include "vpc/board.h"

namespace {

namespace fs = std::filesystem;

using Capture = test_files::MemoryStream;

using test_files::in_child;

// Whether the program's open of `name` succeeds with `dir` mounted.
bool program_opens(const fs::path& dir, const char* name) {
    vpc::BoardConfig config;
    config.dos_directory = dir;
    // Discards whatever the program prints, since only the result of the open matters here.
    config.dos_output = [](int, std::string_view) {};
    vpc::Board board(config);
    board.boot();
    // `dos_open` and `dos_close` take no machine argument, so the board must be booted and
    // attached before them. It is detached again before the return, because `board` is a local and
    // the attached pointer would otherwise outlive it.
    pc_host::attach(&board.machine());
    int32_t handle = dos_open(name, 0);
    // A negative result means the open failed. The wider signed type keeps that apart from a
    // 16-bit handle, so the cast happens only after the sign check.
    if (handle >= 0) dos_close(static_cast<uint16_t>(handle));
    pc_host::attach(nullptr);
    return handle >= 0;
}

// Stands in for a program and never touches the picture file, so what a run writes to its messages
// comes from the runner alone.
int exit_at_once() {
    return 0;
}

// The picture's name is in capitals here while the fixture writes `trel.raw`, so these tests also
// need the lookup to ignore case.
const host::ProgramInfo kRotox{.name = "rotox",
                               .image_file = "TREL.RAW",
                               .entry = exit_at_once,
                               .own_key = "esc",
                               .gif_width = 320,
                               .gif_height = 240};

class ImageDirectory : public ::testing::Test {
  protected:
    // 66336 bytes is a whole picture file: 32 + 768 + 65536. SECRET.TXT has that size too, so a
    // link to it can't be turned down for its length, only for lying outside `current`.
    void SetUp() override {
        fs::create_directories(current / "pictures");
        fs::create_directories(demo);
        test_files::write_bytes(demo / "trel.raw", std::vector<uint8_t>(66336, 1));
        test_files::write_bytes(root / "SECRET.TXT", std::vector<uint8_t>(66336, 2));
    }

    // Declaration order matters: `root` is built from `scratch`, and `current` and `demo` from
    // `root`.
    test_files::TempDir scratch{"image_directory"};
    fs::path root = scratch.path(), current = root / "current", demo = root / "demo";
};

TEST_F(ImageDirectory, TheCurrentDirectoryIsTakenOnlyWhereTheProgramOpensItsFileThere) {
    enum What {
        kNothing,
        kRegular,
        kLinkInside,
        kLinkBelow,
        kLinkOutside,
        kLinkDevice,
        kFifo,
        kSubdirectory
    };
    // `current_taken` false means that the demo directory is expected, together with a note. In
    // the last row neither directory has the file, and the current one is kept without a note.
    const struct {
        const char* what;
        What current;
        bool demo_holds;
        bool current_taken;
    } cases[] = {
        {"a picture file", kRegular, true, true},
        {"a link to a file beside it", kLinkInside, true, true},
        {"a link to a file in a subdirectory", kLinkBelow, true, true},
        {"a link to a file outside", kLinkOutside, true, false},
        {"a link to /dev/zero", kLinkDevice, true, false},
        {"a FIFO", kFifo, true, false},
        {"a directory of that name", kSubdirectory, true, false},
        {"nothing", kNothing, true, false},
        {"nothing, nor in the demo directory", kNothing, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the entry the previous case left. Links are removed as links, so SECRET.TXT and
        // /dev/zero are untouched.
        fs::remove_all(current);
        fs::create_directories(current / "pictures");
        test_files::write_bytes(current / "pictures" / "holiday.raw",
                                std::vector<uint8_t>(66336, 3));
        test_files::write_bytes(current / "HOLIDAY.RAW", std::vector<uint8_t>(66336, 3));
        fs::path file = current / "TREL.RAW";
        switch (c.current) {
            case kNothing:
                break;
            case kRegular:
                test_files::write_bytes(file, std::vector<uint8_t>(66336, 4));
                break;
            case kLinkInside:
                fs::create_symlink("HOLIDAY.RAW", file);
                break;
            case kLinkBelow:
                fs::create_symlink("pictures/holiday.raw", file);
                break;
            case kLinkOutside:
                // A relative target is resolved from the directory holding the link, so this one
                // reaches SECRET.TXT in `root`, one level above `current`.
                fs::create_symlink("../SECRET.TXT", file);
                break;
            case kLinkDevice:
                fs::create_symlink("/dev/zero", file);
                break;
            case kFifo:
                // Nobody writes to this FIFO, so an ordinary blocking open for reading would wait
                // forever. That is why the choice is made in a child with a time limit.
                ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
                break;
            case kSubdirectory:
                fs::create_directory(file);
                break;
        }
        if (!c.demo_holds) fs::remove(demo / "trel.raw");
        // 1: the current directory taken, 2: the demo's; 3 and up: the program's open disagrees.
        int status = in_child(
            [&] {
                Capture notes;
                fs::path chosen =
                    host::choose_directory(kRotox, host::Options{}, current, demo, notes.stream());
                bool said = !notes.text().empty();
                if (chosen == current) {
                    if (said) return 4;
                    // The program's open must succeed exactly when something was put there. A
                    // regular file gives true == true, and the last row, with no file at all,
                    // gives false == false; both return 1.
                    return program_opens(current, "TREL.RAW") == (c.current != kNothing) ? 1 : 3;
                }
                // Falling back to the demo directory must be announced, so a silent fallback fails
                // just like a third directory would.
                if (chosen != demo || !said) return 5;
                return program_opens(demo, "TREL.RAW") ? 2 : 6;
            },
            10);
        EXPECT_EQ(status, c.current_taken ? 1 : 2)
            << "3: the program's open does not follow the choice; 4, 5: the note; -1: blocked";
        // Later cases and the check after the loop share this fixture, so the demo picture is put
        // back.
        if (!c.demo_holds)
            test_files::write_bytes(demo / "trel.raw", std::vector<uint8_t>(66336, 1));
    }
    // --dir is taken as given, whatever it holds.
    host::Options options;
    // `root` has no TREL.RAW of its own, which shows that an explicit directory is not tested for
    // the file.
    options.dir = root;
    EXPECT_EQ(host::choose_directory(kRotox, options, current, demo, stderr), root);
}

TEST_F(ImageDirectory, APictureFileOfAnotherSizeIsNamedOnceWithWhatTheProgramMakesOfIt) {
    const std::string shorter = "the palette entries and texels it does not reach stay 0\n";
    const std::string longer = "the bytes after the first 66,336 are not read\n";
    const struct {
        size_t size;
        std::string note;  // after "rotox: TREL.RAW is "; empty: none
    } cases[] = {
        {0, "0 bytes where a picture file is 66,336: " + shorter},
        {1, "1 byte where a picture file is 66,336: " + shorter},
        {31, "31 bytes where a picture file is 66,336: " + shorter},
        {500, "500 bytes where a picture file is 66,336: " + shorter},
        {66335, "66,335 bytes where a picture file is 66,336: " + shorter},
        {66336, ""},
        {66337, "66,337 bytes where a picture file is 66,336: " + longer},
        {1 << 20, "1,048,576 bytes where a picture file is 66,336: " + longer},
    };
    // Through a link the size named must be that of the target. The link itself would measure 11
    // bytes, the length of "PICTURE.BIN".
    for (bool through_link : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.size) + (through_link ? " bytes, through a link" : ""));
            fs::remove_all(current);
            fs::create_directories(current);
            fs::path file = current / (through_link ? "PICTURE.BIN" : "trel.raw");
            test_files::write_bytes(file, std::vector<uint8_t>(c.size, 5));
            if (through_link) fs::create_symlink("PICTURE.BIN", current / "TREL.RAW");
            host::Options options;
            options.headless = true;
            options.dir = current;
            host::HeadlessFrontEnd front_end("rotox", false);
            Capture screen, messages;
            int status = host::run_program(kRotox, options, front_end, screen.stream(),
                                           messages.stream(), nullptr);
            EXPECT_EQ(status, 0);
            // Comparing the whole text, not searching in it, also catches a note given twice or
            // any other message.
            EXPECT_EQ(messages.text(), c.note.empty() ? "" : "rotox: TREL.RAW is " + c.note);
        }
    }
}

TEST_F(ImageDirectory, NoNoteWhereTheFileDoesNotOpen) {
    // A link leading outside (the program then says it cannot open the file), and a FIFO,
    // which must not hold the run.
    for (bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "a FIFO" : "a link outside");
        fs::remove_all(current);
        fs::create_directories(current);
        if (fifo) {
            ASSERT_EQ(mkfifo((current / "TREL.RAW").c_str(), 0644), 0);
        } else {
            fs::create_symlink("../SECRET.TXT", current / "TREL.RAW");
        }
        // A run stuck on the FIFO is ended by the limit and fails this case instead of hanging the
        // test.
        int status = in_child(
            [&] {
                host::Options options;
                options.headless = true;
                options.dir = current;
                host::HeadlessFrontEnd front_end("rotox", false);
                Capture screen, messages;
                int run = host::run_program(kRotox, options, front_end, screen.stream(),
                                            messages.stream(), nullptr);
                // Only the exit status comes back from the child, so both conditions are folded
                // into it.
                return run == 0 && messages.text().empty() ? 0 : 1;
            },
            10);
        EXPECT_EQ(status, 0) << "1: a note, or another status; -1: blocked";
    }
}

}  // namespace
