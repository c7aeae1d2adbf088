// The DOS images themselves, checked on the host where DOSBox cannot: DOSBox does not enforce the
// 64 KiB segment limit, so an access past offset FFFFh would work there and fault on a real PC.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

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

// ---- The renderers' inner loops -----------------------------------------------------------------

struct InnerLoopCase {
    const char* program;   // ROTOX, ROTO13
    const char* function;  // the mangled name of the renderer
};
void PrintTo(const InnerLoopCase& c, std::ostream* out) {
    *out << c.program << " " << c.function;
}

class InnerLoop : public ::testing::TestWithParam<InnerLoopCase> {};

// One instruction of a disassembly: its address, and the target of a jump (0 when none).
struct Instruction {
    unsigned long address = 0;
    unsigned long jump_target = 0;
    bool video_store = false;  // a store into the VGA window (GS)
};

// The instructions of `function` in an `objdump -d -M i8086` listing.
std::vector<Instruction> disassembly_of(const std::string& listing, const std::string& function) {
    std::vector<Instruction> code;
    std::istringstream lines(listing);
    std::string line;
    bool inside = false;
    while (std::getline(lines, line)) {
        if (line.find(">:") != std::string::npos) {
            inside = line.find("<" + function + ">:") != std::string::npos;
            continue;
        }
        size_t colon = line.find(':');
        if (!inside || colon == std::string::npos || line.find('\t') == std::string::npos) continue;
        Instruction instruction;
        instruction.address = std::stoul(line.substr(0, colon), nullptr, 16);
        std::istringstream fields(line.substr(colon + 1));
        std::string mnemonic, operand;
        fields >> mnemonic >> operand;
        if (mnemonic[0] == 'j' || mnemonic.rfind("loop", 0) == 0)
            instruction.jump_target = std::stoul(operand, nullptr, 16);
        instruction.video_store = operand.find(",%gs:") != std::string::npos;
        code.push_back(instruction);
    }
    return code;
}

// The innermost loop that stores pixels, from the target of its backward jump to the jump, has
// at most 8 instructions for each pixel it stores.
TEST_P(InnerLoop, TakesAtMost8InstructionsAPixel) {
    std::string elf = built("dos/" + std::string(GetParam().program) + ".elf").string();
    dos_test::Completed listing =
        dos_test::run({"objdump", "-d", "-M", "i8086", "--no-show-raw-insn", elf});
    ASSERT_EQ(listing.status, 0) << listing.err;
    std::vector<Instruction> code = disassembly_of(listing.out, GetParam().function);
    ASSERT_FALSE(code.empty()) << GetParam().function << " is not in " << elf;
    size_t best_instructions = 0;
    size_t best_stores = 0;
    for (const Instruction& jump : code) {
        if (jump.jump_target == 0 || jump.jump_target >= jump.address) continue;
        size_t instructions = 0;
        size_t stores = 0;
        for (const Instruction& i : code)
            if (i.address >= jump.jump_target && i.address <= jump.address) {
                ++instructions;
                stores += i.video_store ? 1 : 0;
            }
        if (stores > 0 && (best_stores == 0 || instructions < best_instructions)) {
            best_instructions = instructions;
            best_stores = stores;
        }
    }
    ASSERT_GT(best_stores, 0u) << "no loop of " << GetParam().function << " stores a pixel";
    EXPECT_LE(best_instructions, 8 * best_stores)
        << best_instructions << " instructions for " << best_stores << " pixels";
}

INSTANTIATE_TEST_SUITE_P(Renderers, InnerLoop,
                         ::testing::Values(InnerLoopCase{"ROTOX", "_Z16draw_wavy_windowv"},
                                           InnerLoopCase{"ROTOX", "_Z17draw_plain_windowv"},
                                           InnerLoopCase{"ROTO13", "_Z13render_windowiiii"}),
                         [](const auto& info) {
                             std::string name = info.param.function;
                             return std::string(info.param.program) + "_" +
                                    name.substr(name.find_first_not_of("_Z0123456789"));
                         });

INSTANTIATE_TEST_SUITE_P(BothPrograms, DosImage,
                         ::testing::Values(ImageCase{"ROTOX"}, ImageCase{"ROTO13"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
