// The assembled PC: the machine core with its chips wired together, the BIOS and DOS.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "vpc/cost_model.h"
#include "vpc/machine.h"

namespace vpc {

class Pit;
class Pic;
class KeyboardController;
class Bios;
class Dos;
class Vga;
class BiosVideo;

struct BoardConfig {
    CostModel costs = default_cost_model();
    // The host directory mounted as the current directory of drive C:.
    std::filesystem::path dos_directory = ".";
    // Where DOS handles 1 and 2 (standard output and error) go; by default the host's own.
    std::function<void(int handle, std::string_view bytes)> dos_output;
};

class Board {
  public:
    explicit Board(BoardConfig config = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    Machine& machine() { return *machine_; }
    Pit& pit() { return *pit_; }
    Pic& pic() { return *pic_; }
    KeyboardController& keyboard() { return *keyboard_; }
    Bios& bios() { return *bios_; }
    Dos& dos() { return *dos_; }
    Vga& vga() { return *vga_; }

    // The state a DOS program finds at its start: timer channel 0 in mode 3 with 65,536, IRQ0
    // and IRQ1 unmasked, the BIOS and DOS vectors in place, the BIOS data area filled in, and
    // the 80 x 25 text mode 03h set through int 10h.
    void boot();

  private:
    std::unique_ptr<Machine> machine_;
    std::unique_ptr<Pic> pic_;
    std::unique_ptr<Pit> pit_;
    std::unique_ptr<KeyboardController> keyboard_;
    std::unique_ptr<Vga> vga_;
    std::unique_ptr<Bios> bios_;
    std::unique_ptr<BiosVideo> bios_video_;
    std::unique_ptr<Dos> dos_;
    // The timer's, the interrupt controller's and the keyboard controller's ports (the VGA holds
    // its own).
    std::vector<PortClaim> claims_;
};

}  // namespace vpc
