// The DOS images themselves, checked on the host where DOSBox cannot: DOSBox does not enforce the
// 64 KiB segment limit, so an access past offset FFFFh would work there and fault on a real PC.
#include <gtest/gtest.h>

#include <sstream>

#include "dosbox_session.h"

namespace {

using dos_test::built;

struct ImageCase {
    const char* name;  // ROTOX, ROTO13
};
void PrintTo(const ImageCase& c, std::ostream* out) {
    *out << c.name;
}

class DosImage : public ::testing::TestWithParam<ImageCase> {};

// The texture (FS) and the VGA window (GS) are reached with 16-bit addresses only: a 32-bit
// address register whose value passed FFFFh would be a general-protection fault in real mode.
TEST_P(DosImage, ReachesTheTextureAndTheVideoWindowWith16BitAddresses) {
    std::string elf = built("dos/" + std::string(GetParam().name) + ".elf").string();
    dos_test::Completed listing = dos_test::run({"objdump", "-d", "-M", "i8086,att", elf});
    ASSERT_EQ(listing.status, 0) << listing.err;
    std::istringstream lines(listing.out);
    std::string line;
    int far_accesses = 0;
    while (std::getline(lines, line)) {
        bool far = line.find("%fs:") != std::string::npos || line.find("%gs:") != std::string::npos;
        if (!far) continue;
        ++far_accesses;
        EXPECT_EQ(line.find("%fs:(%e"), std::string::npos) << line;
        EXPECT_EQ(line.find("%gs:(%e"), std::string::npos) << line;
    }
    EXPECT_GT(far_accesses, 2) << "no texture or video access found in " << elf;
}

// Code, data, .bss and the two stacks fit in the one segment, and the .COM file holds exactly
// the loaded part of the image from offset 100h on.
TEST_P(DosImage, FitsItsSegment) {
    std::string name = GetParam().name;
    dos_test::Completed symbols = dos_test::run({"nm", built("dos/" + name + ".elf").string()});
    ASSERT_EQ(symbols.status, 0) << symbols.err;
    std::istringstream lines(symbols.out);
    std::string address, kind, symbol;
    unsigned long image_end = 0, stack_top = 0, interrupt_stack_top = 0, bss_end = 0;
    while (lines >> address >> kind >> symbol) {
        unsigned long value = std::stoul(address, nullptr, 16);
        if (symbol == "__image_end") image_end = value;
        if (symbol == "__stack_top") stack_top = value;
        if (symbol == "__interrupt_stack_top") interrupt_stack_top = value;
        if (symbol == "__bss_end") bss_end = value;
    }
    ASSERT_GT(image_end, 0x100u);
    EXPECT_LE(bss_end, interrupt_stack_top - 2048) << "the interrupt stack overlaps .bss";
    EXPECT_LE(interrupt_stack_top, stack_top - 8192) << "the two stacks overlap";
    EXPECT_LE(stack_top, 0xFFF0u);
    EXPECT_EQ(std::filesystem::file_size(built("dos/" + name + ".COM")), image_end - 0x100);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, DosImage,
                         ::testing::Values(ImageCase{"ROTOX"}, ImageCase{"ROTO13"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
