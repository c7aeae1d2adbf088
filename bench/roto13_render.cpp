// The host cost of roto13: one render_window call through the hardware-access layer on an
// assembled, booted virtual PC in mode 13h (every store charged by the cost model and handed to
// the VGA, device events and the BIOS timer interrupt running in between), and whole emulated
// seconds of the program as the headless run makes them.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "pc/host/pc_host.h"
#include "roto13/program_flow.h"
#include "roto13/program_state.h"
#include "roto13/single_window.h"
#include "vpc/board.h"
#include "vpc/keyboard_controller.h"

namespace {

void prepare_texture() {
    for (int i = 0; i < 65536; ++i) texture.bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
}

void BM_RenderWindow(benchmark::State& state) {
    vpc::Board board;
    board.boot();
    pc_host::attach(&board.machine());
    prepare_texture();
    set_mode_13h();
    build_wave_tables();
    origin_u = origin_v = 0;
    vpc::Time virtual_start = board.machine().now();
    for (auto _ : state) {
        render_window(159987, 1963, -1963, 159987);
        origin_u = wrapping_add(origin_u, 40096);
        origin_v = wrapping_add(origin_v, 49088);
    }
    vpc::Time virtual_per_frame =
        (board.machine().now() - virtual_start) / static_cast<vpc::Time>(state.iterations());
    state.counters["virtual_ms_per_frame"] =
        static_cast<double>(virtual_per_frame) / static_cast<double>(vpc::kMillisecond);
    state.counters["pixels_per_second"] = benchmark::Counter(
        160.0 * 120 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    pc_host::attach(nullptr);
}
BENCHMARK(BM_RenderWindow)->Unit(benchmark::kMicrosecond);

// The bundled demo picture, which the build puts in "demo" beside the executables.
std::filesystem::path demo_directory() {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return self.parent_path() / "demo";
}

// One emulated second of the whole program on the default processor, on the demo picture and
// ended by a key: the iterations per host second are the headless run's speed.
void BM_ProgramSecond(benchmark::State& state) {
    for (auto _ : state) {
        vpc::BoardConfig config;
        config.dos_directory = demo_directory();
        vpc::Board board(config);
        board.boot();
        vpc::Machine& machine = board.machine();
        machine.schedule(vpc::kSecond, [&board, &machine] {
            const uint8_t space[] = {0x39};
            board.keyboard().send_bytes(machine.due_time(), space);
        });
        pc_host::attach(&machine);
        benchmark::DoNotOptimize(program_main());
        pc_host::attach(nullptr);
    }
    state.counters["emulated_s_per_host_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProgramSecond)->Unit(benchmark::kMillisecond);

}  // namespace
