// The host cost of one rotox frame: render_frame drawing both windows into the hidden page of the
// planar mode, through the hardware-access layer on an assembled, booted virtual PC, exactly the
// calls the program's main loop makes (every store charged by the cost model, device events and
// the BIOS timer interrupt running in between).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "pc/host/pc_host.h"
#include "rotox/fixed_math.h"
#include "rotox/planar_display.h"
#include "rotox/program_state.h"
#include "rotox/window_render.h"
#include "vpc/board.h"
#include "vpc/keyboard_controller.h"

namespace {

void prepare_program_state() {
    for (int i = 0; i < 65536; ++i) texture.bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    for (int i = 0; i < 128; ++i) wave_table[i] = fix_sin(static_cast<Angle>(8 * i));
    angle = 0;
    wavy_u = 0;
    wavy_v = 0;
    plain_u = 0;
    plain_v = 0;
}

// One frame as the main loop draws it: both windows into the hidden page, then the next tick's
// advance (which the timer interrupt makes in the program).
void BM_RenderFrame(benchmark::State& state) {
    vpc::Board board;
    board.boot();
    pc_host::attach(&board.machine());
    prepare_program_state();
    set_planar_mode();
    work_page = kPageBytes;
    vpc::Time virtual_start = board.machine().now();
    for (auto _ : state) {
        render_frame();
        advance_animation();
    }
    vpc::Time virtual_per_frame =
        (board.machine().now() - virtual_start) / static_cast<vpc::Time>(state.iterations());
    state.counters["virtual_ms_per_frame"] =
        static_cast<double>(virtual_per_frame) / static_cast<double>(vpc::kMillisecond);
    state.counters["pixels_per_second"] = benchmark::Counter(
        2.0 * 110 * 110 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    pc_host::attach(nullptr);
}
BENCHMARK(BM_RenderFrame)->Unit(benchmark::kMicrosecond);

std::filesystem::path demo_directory() {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return self.parent_path() / "demo";
}

// One emulated second of the whole program on the default processor, on the demo picture, then
// Escape and the fade out: emulated seconds per host second, the boot and the loading included.
void BM_ProgramSecond(benchmark::State& state) {
    double emulated = 0;
    for (auto _ : state) {
        vpc::BoardConfig config;
        config.dos_directory = demo_directory();
        config.dos_output = [](int, std::string_view) {};
        vpc::Board board(config);
        board.boot();
        vpc::Machine& machine = board.machine();
        machine.schedule(vpc::kSecond, [&board, &machine] {
            const uint8_t escape[] = {0x01};
            board.keyboard().send_bytes(machine.due_time(), escape);
        });
        machine.schedule(vpc::kSecond + 50 * vpc::kMillisecond, [&board, &machine] {
            const uint8_t release[] = {0x81};
            board.keyboard().send_bytes(machine.due_time(), release);
        });
        pc_host::attach(&machine);
        try {
            benchmark::DoNotOptimize(program_main());
        } catch (const vpc::ProgramExit&) {  // the program ends through DOS
        }
        pc_host::attach(nullptr);
        emulated += static_cast<double>(machine.now()) / vpc::kSecond;
    }
    state.counters["emulated_s_per_host_s"] =
        benchmark::Counter(emulated, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProgramSecond)->Unit(benchmark::kMillisecond);

}  // namespace
