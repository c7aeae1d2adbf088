// Whole emulated seconds of roto13 as the headless run makes them (its render path alone, beside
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
