// Whole emulated seconds of rotox as the headless run makes them (its render path alone, beside
// the anchors, is in bench_render).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "demo_directory.h"
#include "pc/host/pc_host.h"
#include "pc/pc.h"
#include "vpc/board.h"
#include "vpc/keyboard_controller.h"

namespace {

using bench::demo_directory;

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
