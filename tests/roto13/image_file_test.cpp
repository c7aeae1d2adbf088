// The loader against files of every length that matters, the palette upload, the file that is
// not there and the disk that fails.
#include "roto13/image_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "failing_disk.h"
#include "program_run.h"
#include "roto13_machine.h"
#include "roto13_reference.h"
#include "vpc/machine.h"

namespace {

using roto13_test::Roto13Machine;
using roto13_test::ScratchDirectory;
namespace ref = roto13_reference;

// Bytes that are never 0, so that a buffer byte the file did not reach shows as 0.
std::vector<uint8_t> file_bytes(size_t size) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = 12345;
    for (uint8_t& b : bytes) {
        // The seed is fixed, so every call repeats the same sequence and a shorter file is a
        // prefix of a longer one. The remainder is 0 to 254, and the added 1 makes the byte 1 to
        // 255.
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(1 + (state >> 16) % 255);
    }
    return bytes;
}

std::vector<uint8_t> palette_now() {
    return {palette, palette + sizeof palette};
}
std::vector<uint8_t> texture_now() {
    return {texture.bytes, texture.bytes + sizeof texture.bytes};
}

// The DAC writes the program made, as (index, red, green, blue) per entry.
std::vector<std::array<int, 4>> dac_entries(const std::vector<std::string>& events) {
    // An index write opens an entry whose components are -1, and each data write fills the first
    // -1 left: after index 1, the data 20h, 3Fh, 3Fh give {1, 32, 63, 63}. A component not written
    // stays -1, a value no byte can have, so the comparison with the expected entry fails.
    std::vector<std::array<int, 4>> entries;
    for (const std::string& e : events) {
        unsigned port = 0, value = 0;
        if (std::sscanf(e.c_str(), "out %x %x", &port, &value) != 2) continue;
        if (port == 0x3C8) {
            entries.push_back({static_cast<int>(value), -1, -1, -1});
        } else if (port == 0x3C9) {
            // back() on an empty vector is undefined, so data with no index before it is reported
            // and passed over.
            if (entries.empty()) {
                ADD_FAILURE() << "DAC data written before any index";
                continue;
            }
            auto& entry = entries.back();
            int* slot = std::find(entry.begin() + 1, entry.end(), -1);
            if (slot == entry.end()) {
                ADD_FAILURE() << "more than three components after index " << entry[0];
                continue;
            }
            *slot = static_cast<int>(value);
        }
    }
    return entries;
}

// The layout is 32 bytes of header, 768 of palette and 65,536 texels, 66,336 bytes in all. The
// buffers are compared whole, so a wrong byte beyond the end of a short file shows as well.
TEST(LoadImage, FilesOfEveryLengthFillTheBuffersAsFarAsTheyReach) {
    // Lengths around every boundary of the layout: empty, inside the header, inside the palette,
    // inside the first 32 texels, one texel block short of complete, complete, and longer.
    for (size_t size : {0u, 20u, 500u, 820u, 1000u, 66335u, 66336u, 70000u}) {
        SCOPED_TRACE("file of " + std::to_string(size) + " bytes");
        ScratchDirectory dir;
        std::vector<uint8_t> file = file_bytes(size);
        dir.write("trel.raw", file);
        Roto13Machine pc(dir.path());
        load_image();
        ref::Loaded expected = ref::load(file);
        EXPECT_EQ(palette_now(), expected.palette);
        EXPECT_EQ(texture_now(), expected.texture);
        EXPECT_EQ(pc.board().dos().open_files(), 0) << "the file is closed";
    }
}

TEST(LoadImage, WorkedCasesOfTheLayout) {
    ScratchDirectory dir;
    std::vector<uint8_t> file = file_bytes(66336);
    file[66335] = 0x77;  // the last texel is never read
    dir.write("trel.raw", file);
    Roto13Machine pc(dir.path());
    load_image();
    // Texel (17, 2) is number 2 * 256 + 17 = 529, and the texels start at byte 800 of the file,
    // hence 1329.
    EXPECT_EQ(texture.bytes[529], file[1329]) << "texel (17, 2)";
    EXPECT_EQ(texture.bytes[65535], 0);
    EXPECT_EQ(palette[0], file[32]);
    EXPECT_EQ(palette[767], file[799]);

    // 500 bytes: the header stays in texels 0..31; entries 0..155 come from the file.
    ScratchDirectory short_dir;
    // 500 - 32 = 468 bytes are 156 whole entries, so the last byte read is palette byte 467, the
    // blue of entry 155. The first load left non-zero bytes in these places, so the zeros expected
    // below also need the buffers cleared before the second load.
    std::vector<uint8_t> short_file = file_bytes(500);
    short_dir.write("trel.raw", short_file);
    Roto13Machine short_pc(short_dir.path());
    load_image();
    for (int k = 0; k < 32; ++k) EXPECT_EQ(texture.bytes[k], short_file[k]) << "texel " << k;
    EXPECT_EQ(texture.bytes[32], 0);
    EXPECT_EQ(palette[3 * 155 + 2], short_file[499]);
    EXPECT_EQ(palette[3 * 156], 0);
}

TEST(LoadImage, NameMatchesWithoutRegardToCase) {
    ScratchDirectory dir;
    std::vector<uint8_t> file = file_bytes(66336);
    dir.write("TREL.RAW", file);
    Roto13Machine pc(dir.path());
    load_image();
    EXPECT_EQ(texture_now(), ref::load(file).texture);
}

TEST(LoadImage, ReadsOnceEachInOrderThenClosesThenUploadsThePalette) {
    ScratchDirectory dir;
    dir.write("trel.raw", file_bytes(66336));
    Roto13Machine pc(dir.path());
    load_image();
    std::vector<std::string> dos;
    size_t close_at = 0, first_dac = 0;
    for (size_t i = 0; i < pc.events.size(); ++i) {
        const std::string& e = pc.events[i];
        if (e.rfind("int21", 0) == 0) dos.push_back(e);
        if (e == "int21 3E") close_at = i;
        // 0 stands for no DAC write found yet. If there is none it stays 0 and the last comparison
        // fails, since no index is less than 0; a missing close is caught by the list of calls.
        if (first_dac == 0 && e.rfind("out 3C8", 0) == 0) first_dac = i;
    }
    EXPECT_EQ(dos, (std::vector<std::string>{"int21 3D", "int21 3F", "int21 3F", "int21 3F",
                                             "int21 3E"}));
    EXPECT_LT(close_at, first_dac) << "the palette goes to the DAC once the file is closed";
}

TEST(LoadImage, PaletteUploadGivesEveryEntryItsIndexAndSixBitComponents) {
    ScratchDirectory dir;
    std::vector<uint8_t> file = file_bytes(66336);
    // Entries 0 and 1: the components 0, 3, 4 and 128, 252, 255.
    const uint8_t worked[6] = {0, 3, 4, 128, 252, 255};
    // The DAC takes six bits a component, here the file's value divided by 4: 3 gives 0, 4 gives
    // 1, 128 gives 32, and 252 and 255 both give 63.
    std::memcpy(file.data() + 32, worked, sizeof worked);
    dir.write("trel.raw", file);
    Roto13Machine pc(dir.path());
    load_image();

    std::vector<std::array<int, 4>> entries = dac_entries(pc.events);
    ASSERT_EQ(entries.size(), 256u);
    EXPECT_EQ(entries[0], (std::array<int, 4>{0, 0, 0, 1}));
    EXPECT_EQ(entries[1], (std::array<int, 4>{1, 32, 63, 63}));
    for (int i = 0; i < 256; ++i) {
        std::array<int, 4> expected{i, file[32 + 3 * i] / 4, file[33 + 3 * i] / 4,
                                    file[34 + 3 * i] / 4};
        EXPECT_EQ(entries[i], expected) << "entry " << i;
    }
    // The palette keeps the file's 8-bit values.
    EXPECT_EQ(palette[5], 255);
}

TEST(LoadImage, MissingFileIsNeverReadAndEndsInTextModeWithStatusOne) {
    ScratchDirectory dir;
    dir.write("other.raw", file_bytes(66336));
    Roto13Machine pc(dir.path());
    // On this path load_image ends the program through DOS and does not return; run_to_exit
    // catches that exit and turns it into a string.
    EXPECT_EQ(program_run::to_string(program_run::run_to_exit(pc.machine(), load_image)),
              "exited 1");
    EXPECT_EQ(pc.standard_error(), "roto13: cannot open trel.raw: file not found\r\n");
    // Open, text mode, message, exit. The mode comes before the message because setting a mode
    // clears the screen.
    EXPECT_EQ(pc.events,
              (std::vector<std::string>{"int21 3D", "int10 0003", "int21 40", "int21 4C"}));
    EXPECT_EQ(texture_now(), std::vector<uint8_t>(65536, 0));
}

TEST(LoadImage, AReadThatFailsEndsInTextModeWithStatusOneAndShowsNothing) {
    // The disk fails at a byte of the file: in the header, the palette or the texels.
    const struct {
        off_t bad;
        int reads;  // made before giving up, the failed one included
    } cases[] = {{0, 1}, {31, 1}, {400, 2}, {800, 3}, {40000, 3}};
    // The reads cover file bytes 0 to 31, 32 to 799 and 800 onward, so a bad byte at 31 stops the
    // first, one at 400 the second, and one at 800 or 40000 the third.
    for (const auto& c : cases) {
        SCOPED_TRACE("bad byte at " + std::to_string(c.bad));
        ScratchDirectory dir;
        dir.write("trel.raw", file_bytes(66336));
        Roto13Machine pc(dir.path());
        pc.board().dos().set_host_read(failing_disk::bad_from(c.bad));
        EXPECT_EQ(program_run::to_string(program_run::run_to_exit(pc.machine(), load_image)),
                  "exited 1");
        EXPECT_EQ(pc.standard_error(), "roto13: cannot read trel.raw: read fault\r\n");
        std::vector<std::string> expected{"int21 3D"};
        expected.insert(expected.end(), static_cast<size_t>(c.reads), "int21 3F");
        for (const char* e : {"int21 3E", "int10 0003", "int21 40", "int21 4C"})
            expected.push_back(e);
        EXPECT_EQ(pc.events, expected) << "closed, text mode, the message, the exit; no DAC write";
        EXPECT_EQ(pc.board().dos().open_files(), 0);
    }
}

}  // namespace
