// The VGA's hot paths: a store into the window (one pixel per call, as the renderers make them),
// directly and through the layer, a Map Mask write and a poll of Input Status 1 through the
// layer, and the scanout of a second of virtual time.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "pc/host/pc_host.h"
#include "pc/pc.h"
#include "vpc/machine.h"
#include "vpc/vga.h"

namespace {

void set_chain4(vpc::Machine& m) {
    // The mode 13h values that differ from the text mode's.
    m.port_poke(0x3C2, 0x63);
    m.port_poke16(0x3C4, 0x0101);  // 8-dot characters
    m.port_poke16(0x3D4, 0x0E11);  // unprotect
    m.port_poke16(0x3D4, 0x5404);
    m.port_poke16(0x3D4, 0x8005);
    m.port_poke16(0x3D4, 0x4109);  // two scan lines a row
    m.port_poke16(0x3D4, 0x4014);  // doublewords
    m.port_poke16(0x3C4, 0x0E04);  // Memory Mode: chain-4
    m.port_poke16(0x3C4, 0x0F02);  // all planes
    m.port_poke16(0x3CE, 0x0506);  // A0000h, 64 KiB, graphics
    m.port_poke16(0x3CE, 0x4005);
    m.port_peek(0x3DA);
    m.port_poke(0x3C0, 0x30);  // Attribute Mode Control, palette to the display
    m.port_poke(0x3C0, 0x41);
}

void BM_ChainFourPixelStore(benchmark::State& state) {
    vpc::Machine machine;
    vpc::Vga vga(machine);
    vga.connect_bus();
    set_chain4(machine);
    uint32_t offset = 0;
    for (auto _ : state) {
        vga.video_write(0xA0000 + (offset & 0xFFFF), static_cast<uint8_t>(offset));
        ++offset;
    }
    benchmark::DoNotOptimize(vga.plane_byte(1, 1));
}
BENCHMARK(BM_ChainFourPixelStore);

void BM_PlanarPixelStoreThroughMapMask(benchmark::State& state) {
    vpc::Machine machine;
    vpc::Vga vga(machine);
    vga.connect_bus();
    set_chain4(machine);
    machine.port_poke16(0x3C4, 0x0604);  // unchained
    uint32_t x = 0;
    for (auto _ : state) {
        machine.port_poke16(0x3C4, static_cast<uint16_t>(0x02 | (1 << (x & 3)) << 8));
        vga.video_write(0xA0000 + ((x >> 2) & 0xFFFF), static_cast<uint8_t>(x));
        ++x;
    }
    benchmark::DoNotOptimize(vga.plane_byte(1, 1));
}
BENCHMARK(BM_PlanarPixelStoreThroughMapMask);

// The same stores through the layer's inline call: charged, and straight to the planes while the
// next line start is ahead.
void BM_LayerChainFourStore(benchmark::State& state) {
    vpc::Machine machine;
    vpc::Vga vga(machine);
    vga.connect_bus();
    set_chain4(machine);
    pc_host::attach(&machine);
    uint16_t offset = 0;
    for (auto _ : state) {
        video_write8(offset, static_cast<uint8_t>(offset));
        offset = static_cast<uint16_t>(offset + 321);
    }
    pc_host::attach(nullptr);
    benchmark::DoNotOptimize(vga.plane_byte(1, 1));
}
BENCHMARK(BM_LayerChainFourStore);

void BM_LayerPlanarStoreOnePlane(benchmark::State& state) {
    vpc::Machine machine;
    vpc::Vga vga(machine);
    vga.connect_bus();
    set_chain4(machine);
    machine.port_poke16(0x3C4, 0x0604);  // unchained
    machine.port_poke16(0x3C4, 0x0402);  // plane 2
    pc_host::attach(&machine);
    uint16_t offset = 0;
    for (auto _ : state) {
        video_write8(offset, static_cast<uint8_t>(offset));
        offset = static_cast<uint16_t>(offset + 80);
    }
    pc_host::attach(nullptr);
    benchmark::DoNotOptimize(vga.plane_byte(2, 1));
}
BENCHMARK(BM_LayerPlanarStoreOnePlane);

// rotox's change of plane between two columns: one 16-bit OUT of the Map Mask through the layer,
// charged, with the line starts falling due as the clock moves on.
void BM_LayerMapMaskWrite(benchmark::State& state) {
    vpc::Machine machine;
    vpc::Vga vga(machine);
    vga.connect_bus();
    set_chain4(machine);
    machine.port_poke16(0x3C4, 0x0604);  // unchained
    pc_host::attach(&machine);
    uint32_t x = 0;
    for (auto _ : state) {
        out16(0x3C4, static_cast<uint16_t>(0x02 | (1 << (x & 3)) << 8));
        ++x;
    }
    pc_host::attach(nullptr);
    benchmark::DoNotOptimize(vga.sequencer().map_mask());
}
BENCHMARK(BM_LayerMapMaskWrite);

// A wait loop's poll of Input Status 1 through the layer, charged, as the programs wait for the
// retrace: the beam crosses the status's boundaries as the clock moves on.
void BM_LayerInputStatusPoll(benchmark::State& state) {
    vpc::Machine machine;
    vpc::Vga vga(machine);
    vga.connect_bus();
    set_chain4(machine);
    vga.set_frames_wanted(vpc::Scheduler::kNever);
    pc_host::attach(&machine);
    uint32_t retraces = 0;
    for (auto _ : state) retraces += in8(0x3DA) >> 3 & 1;
    pc_host::attach(nullptr);
    benchmark::DoNotOptimize(retraces);
}
BENCHMARK(BM_LayerInputStatusPoll);

// One second of virtual time with the beam composing every line and a sink taking each frame.
void BM_ScanoutOneVirtualSecond(benchmark::State& state) {
    vpc::Machine machine;
    vpc::Vga vga(machine);
    vga.connect_bus();
    if (state.range(0)) set_chain4(machine);
    uint64_t frames = 0;
    vga.add_frame_sink([&](const vpc::Frame& f) { frames += f.has_picture(); });
    for (auto _ : state) machine.run_until(machine.now() + vpc::kSecond);
    state.counters["frames"] =
        benchmark::Counter(double(frames), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ScanoutOneVirtualSecond)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same second with no consumer wanting a frame: the beam visits three lines a frame.
void BM_BeamOneVirtualSecondNoFrames(benchmark::State& state) {
    vpc::Machine machine;
    vpc::Vga vga(machine);
    vga.connect_bus();
    set_chain4(machine);
    vga.set_frames_wanted(vpc::Scheduler::kNever);
    uint64_t frames = 0;
    vga.add_frame_sink([&](const vpc::Frame&) { ++frames; });
    for (auto _ : state) machine.run_until(machine.now() + vpc::kSecond);
    state.counters["frames"] =
        benchmark::Counter(double(frames), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BeamOneVirtualSecondNoFrames)->Unit(benchmark::kMillisecond);

}  // namespace
