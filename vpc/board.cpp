/*
 * Builds the PC and brings it to the state a DOS program starts in. The constructor creates the
 * chips and services around one shared Machine, then joins them by callbacks and port claims.
 * Booting is a separate step that must follow, since only there are the BIOS, video and DOS
 * services installed.
 */
#include "vpc/board.h"

#include <cstdio>

#include "vpc/bios.h"
#include "vpc/bios_video.h"
#include "vpc/dos.h"
#include "vpc/keyboard_controller.h"
#include "vpc/pic.h"
#include "vpc/pit.h"
#include "vpc/vga.h"

namespace vpc {

Board::Board(BoardConfig config) : machine_(std::make_unique<Machine>(config.costs)) {
    Machine& m = *machine_;
    pic_ = std::make_unique<Pic>(m);
    pit_ = std::make_unique<Pit>(m);
    keyboard_ = std::make_unique<KeyboardController>(m);
    bios_ = std::make_unique<Bios>(m);
    Dos::Output output = std::move(config.dos_output);
    if (!output) {
        output = [](int handle, std::string_view bytes) {
            std::FILE* stream = handle == 2 ? stderr : stdout;
            std::fwrite(bytes.data(), 1, bytes.size(), stream);
            std::fflush(stream);
        };
    }
    // Throws std::invalid_argument if the directory cannot be opened, so construction of the board
    // fails with it.
    dos_ = std::make_unique<Dos>(m, config.dos_directory, std::move(output));

    // The wires: the timer's channel 0 output is IR0, the keyboard controller's interrupt IR1.
    m.attach_interrupt_controller(pic_.get());
    // The callbacks keep this raw pointer; it stays valid because pic_ is declared before pit_ and
    // keyboard_ and so is destroyed after them.
    Pic* pic = pic_.get();
    pit_->connect_output(0, [pic] { pic->raise(0); });
    keyboard_->connect_irq([pic] { pic->raise(1); }, [pic] { pic->lower(1); });
    for (PortRange range : Pic::kPorts) claims_.push_back(m.claim_ports(range, pic_.get()));
    for (PortRange range : Pit::kPorts) claims_.push_back(m.claim_ports(range, pit_.get()));
    for (PortRange range : KeyboardController::kPorts)
        claims_.push_back(m.claim_ports(range, keyboard_.get()));
    vga_ = std::make_unique<Vga>(m);
    vga_->connect_bus();
    bios_video_ = std::make_unique<BiosVideo>(m);
}

// Defined here, where the chip classes are complete, as the unique_ptr members need for deletion.
Board::~Board() = default;

void Board::boot() {
    bios_->post();
    // The VGA's option ROM takes int 10h over from the system BIOS.
    bios_video_->install();
    dos_->install();
    Regs regs;
    regs.ax = 0x0003;  // int 10h, AH = 00h: 80 x 25 colour text
    // Goes through vector 10h, so it must come after the video BIOS is installed.
    machine_->software_interrupt(0x10, regs);
    machine_->sti();
}

}  // namespace vpc
