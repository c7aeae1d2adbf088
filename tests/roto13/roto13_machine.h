// A board for roto13's tests: the program state as at load, the directory it reads from, the
// mode sets and DOS calls it makes, its port writes, and a screen that records every store.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "pc/host/pc_host.h"
#include "program_reset.h"
#include "roto13/program_state.h"
#include "roto13/single_window.h"
#include "test_files.h"
#include "vpc/board.h"
#include "vpc/dos.h"
#include "vpc/keyboard_controller.h"
#include "vpc/machine.h"

namespace roto13_test {

// The mode 13h screen as a plain 64 KiB array, with the offsets of the stores in their order.
class ScreenRecorder : public vpc::VideoMemory {
  public:
    ScreenRecorder() { bytes.fill(0xEE); }
    uint8_t video_read(uint32_t address) override { return bytes[(address - 0xA0000) & 0xFFFF]; }
    void video_write(uint32_t address, uint8_t value) override {
        uint32_t offset = (address - 0xA0000) & 0xFFFF;
        bytes[offset] = value;
        stores.push_back(static_cast<uint16_t>(offset));
        values.push_back(value);
    }
    // The 160 x 120 window as it stands.
    std::vector<uint8_t> window() const {
        std::vector<uint8_t> out(160 * 120);
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x) out[y * 160 + x] = bytes[y * 320 + x];
        return out;
    }

    std::array<uint8_t, 65536> bytes{};
    std::vector<uint16_t> stores;
    std::vector<uint8_t> values;
};

// A directory of its own under the system's temporary directory, removed at the end.
class ScratchDirectory : public test_files::TempDir {
  public:
    ScratchDirectory() : TempDir("roto13_test") {}
    void write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        test_files::write_bytes(path() / name, bytes);
    }
};

// What the program did, in order: "int10 AX", "int21 AH", "out PORT VALUE", and "video N" for a
// run of N stores to the screen.
class Roto13Machine {
  public:
    explicit Roto13Machine(const std::filesystem::path& dir,
                           const vpc::CostModel& costs = vpc::default_cost_model())
        : board_(config(dir, costs)) {
        board_.boot();
        vpc::Machine& m = machine();
        m.register_handler(kVideoSpy, [this](vpc::Regs& regs) {
            char line[32];
            std::snprintf(line, sizeof line, "int10 %04X", regs.ax);
            events.push_back(line);
        });
        m.set_vector(0x10, kVideoSpy);
        dos_ = *m.find_handler(m.vector(0x21));
        m.register_handler(kDosSpy, [this](vpc::Regs& regs) {
            char line[32];
            std::snprintf(line, sizeof line, "int21 %02X", regs.ah());
            events.push_back(line);
            dos_(regs);
        });
        m.set_vector(0x21, kDosSpy);
        m.set_port_trace([this](vpc::Time, bool write, uint16_t port, uint16_t value, int) {
            if (!write) return;
            char line[32];
            std::snprintf(line, sizeof line, "out %03X %02X", port, value);
            events.push_back(line);
        });
        m.attach_video_memory(&screen_spy_);
        pc_host::attach(&m);
        program_reset::as_loaded();
    }
    ~Roto13Machine() { pc_host::attach(nullptr); }

    vpc::Machine& machine() { return board_.machine(); }
    vpc::Board& board() { return board_; }
    ScreenRecorder& screen() { return screen_; }
    const std::string& standard_error() const { return standard_error_; }

    std::vector<std::string> events;

  private:
    static constexpr uint32_t kVideoSpy = 0x70000010;
    static constexpr uint32_t kDosSpy = 0x70000020;

    // Stores reach the screen; each run of them is one event.
    class ScreenSpy : public vpc::VideoMemory {
      public:
        explicit ScreenSpy(Roto13Machine& owner) : owner_(owner) {}
        uint8_t video_read(uint32_t address) override { return owner_.screen_.video_read(address); }
        void video_write(uint32_t address, uint8_t value) override {
            auto& events = owner_.events;
            if (events.empty() || events.back().rfind("video ", 0) != 0) {
                events.push_back("video 0");
                runs_ = 0;
            }
            events.back() = "video " + std::to_string(++runs_);
            owner_.screen_.video_write(address, value);
        }

      private:
        Roto13Machine& owner_;
        long runs_ = 0;
    };

    vpc::BoardConfig config(const std::filesystem::path& dir, const vpc::CostModel& costs) {
        vpc::BoardConfig c;
        c.costs = costs;
        c.dos_directory = dir;
        c.dos_output = [this](int handle, std::string_view bytes) {
            if (handle == 2) standard_error_ += bytes;
        };
        return c;
    }

    vpc::Board board_;
    vpc::NativeHandler dos_;
    ScreenRecorder screen_;
    ScreenSpy screen_spy_{*this};
    std::string standard_error_;
};

}  // namespace roto13_test
