// Each program's render path on the virtual PC beside two anchors drawing the same windows: a
// plain C++ kernel of the same fixed-point walk into a byte buffer, and pixman's nearest-neighbour
// affine transform of the texture (a8, repeat) with the walk's rotation and zoom. The render path
// runs on an assembled, booted board, every store charged by the cost model and handed to the
// VGA, device events, the scanout and the BIOS timer interrupt running in between; once with no
// frame wanted and once with every frame composed. Each reports its time per output pixel; the
// ratios follow the run.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/plain_kernel.h"
#include "bench/render_programs.h"
#include "pc/host/pc_host.h"
#include "vpc/board.h"
#include "vpc/vga.h"

namespace {

using namespace bench;

void fill_texture(BigBlock& texture) {
    for (int i = 0; i < 65536; ++i) texture.bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
}

void set_time_per_pixel(benchmark::State& state, double pixels_per_iteration) {
    state.counters["time_per_px"] =
        benchmark::Counter(pixels_per_iteration * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A booted board attached to the layer, composing every frame or none, its texture columns
// taking the given path.
struct AttachedBoard {
    explicit AttachedBoard(bool every_frame,
                           pc_host::ColumnPath path = pc_host::best_column_path()) {
        board.boot();
        board.vga().set_frames_wanted(every_frame ? vpc::Vga::kEveryFrame : vpc::Scheduler::kNever);
        pc_host::attach(&board.machine());
        pc_host::set_column_path(path);
    }
    ~AttachedBoard() { pc_host::attach(nullptr); }
    vpc::Board board;
};

void report_virtual_time(benchmark::State& state, vpc::Board& board, vpc::Time start) {
    vpc::Time per_frame =
        (board.machine().now() - start) / static_cast<vpc::Time>(state.iterations());
    state.counters["virtual_ms_per_frame"] =
        static_cast<double>(per_frame) / static_cast<double>(vpc::kMillisecond);
}

void prepare_rotox() {
    using namespace rotox;
    fill_texture(texture);
    for (int i = 0; i < 128; ++i) wave_table[i] = fix_sin(static_cast<Angle>(8 * i));
    angle = 0;
    wavy_u = 0;
    wavy_v = 0;
    plain_u = 0;
    plain_v = 0;
}

void prepare_roto13() {
    using namespace roto13;
    fill_texture(texture);
    build_wave_tables();
    origin_u = origin_v = 0;
}

// The wave tables come from the layer's floating point, which needs a machine.
void prepare_roto13_detached() {
    AttachedBoard attached(false);
    prepare_roto13();
}

// The texture as a 256 x 256 a8 image that repeats, sampled nearest, into a8 windows.
class PixmanWindows {
  public:
    PixmanWindows(const BigBlock& texture, int width, int height)
        : texels_(65536 / 4), window_((width + 3) / 4 * height) {
        __builtin_memcpy(texels_.data(), texture.bytes, 65536);
        source_ = pixman_image_create_bits(PIXMAN_a8, 256, 256, texels_.data(), 256);
        pixman_image_set_repeat(source_, PIXMAN_REPEAT_NORMAL);
        pixman_image_set_filter(source_, PIXMAN_FILTER_NEAREST, nullptr, 0);
        destination_ =
            pixman_image_create_bits(PIXMAN_a8, width, height, window_.data(), (width + 3) / 4 * 4);
    }
    ~PixmanWindows() {
        pixman_image_unref(destination_);
        pixman_image_unref(source_);
    }
    PixmanWindows(const PixmanWindows&) = delete;
    PixmanWindows& operator=(const PixmanWindows&) = delete;

    // Destination (x, y) samples the source at the walk's affine coordinates (16.16 texels, as
    // the walk's Fixed16 values are).
    void draw(const Walk& w) {
        pixman_transform_t t = {
            {{w.col_du, w.row_du16, w.u}, {w.col_dv, w.row_dv16, w.v}, {0, 0, pixman_fixed_1}}};
        pixman_image_set_transform(source_, &t);
        pixman_image_composite32(PIXMAN_OP_SRC, source_, nullptr, destination_, 0, 0, 0, 0, 0, 0,
                                 w.columns, w.rows);
    }
    const uint32_t* window() const { return window_.data(); }

  private:
    std::vector<uint32_t> texels_;
    std::vector<uint32_t> window_;
    pixman_image_t* source_ = nullptr;
    pixman_image_t* destination_ = nullptr;
};

// The render path's first frame against the plain kernel's, read back through the layer (the
// planar page one plane at a time through Read Map Select): the anchors draw the same pixels.
bool rotox_frame_matches_kernel() {
    Walk walks[2];
    rotox::frame_walks(walks);
    rotox::render_frame();
    const int origins[2][2] = {{163, 80}, {23, 40}};
    std::vector<uint8_t> window(110 * 110);
    for (int w = 0; w < 2; ++w) {
        walk_window(walks[w], rotox::texture.bytes, window.data(), 110);
        for (int r = 0; r < 110; ++r)
            for (int c = 0; c < 110; ++c) {
                int x = origins[w][0] + c, y = origins[w][1] + r;
                out16(0x3CE, static_cast<uint16_t>((x & 3) << 8 | 0x04));
                uint16_t address = static_cast<uint16_t>(rotox::work_page + y * 80 + (x >> 2));
                if (video_read8(address) != window[r * 110 + c]) return false;
            }
    }
    return true;
}

bool roto13_window_matches_kernel() {
    Walk walk;
    roto13_window_walk(walk, kColDu, kColDv, kRowDu, kRowDv);
    roto13::render_window(kColDu, kColDv, kRowDu, kRowDv);
    std::vector<uint8_t> window(160 * 120);
    walk_window(walk, roto13::texture.bytes, window.data(), 160);
    for (int r = 0; r < 120; ++r)
        for (int c = 0; c < 160; ++c)
            if (video_read8(static_cast<uint16_t>(r * 320 + c)) != window[r * 160 + c])
                return false;
    return true;
}

// ---- rotox: both 110 x 110 windows into the hidden page of the planar mode ----------------

// One frame as the main loop draws it, then the next tick's advance (which the timer interrupt
// makes in the program).
void BM_RenderFrame(benchmark::State& state, bool every_frame, pc_host::ColumnPath path) {
    AttachedBoard attached(every_frame, path);
    prepare_rotox();
    rotox::set_planar_mode();
    rotox::work_page = rotox::kPageBytes;
    if (!rotox_frame_matches_kernel()) state.SkipWithError("the plain kernel draws other pixels");
    prepare_rotox();
    vpc::Time start = attached.board.machine().now();
    for (auto _ : state) {
        rotox::render_frame();
        rotox::advance_animation();
    }
    report_virtual_time(state, attached.board, start);
    set_time_per_pixel(state, kRotoxPixels);
}

void BM_RotoxKernel(benchmark::State& state) {
    prepare_rotox();
    std::vector<uint8_t> windows(kRotoxPixels);
    for (auto _ : state) {
        rotox_kernel_frame(windows.data());
        benchmark::DoNotOptimize(windows.data());
        benchmark::ClobberMemory();
    }
    set_time_per_pixel(state, kRotoxPixels);
}
BENCHMARK(BM_RotoxKernel)->Unit(benchmark::kMicrosecond);

void BM_RotoxPixman(benchmark::State& state) {
    prepare_rotox();
    PixmanWindows pixman(rotox::texture, 110, 110);
    Walk walks[2];
    for (auto _ : state) {
        rotox::frame_walks(walks);
        pixman.draw(walks[0]);
        pixman.draw(walks[1]);
        benchmark::DoNotOptimize(pixman.window());
        benchmark::ClobberMemory();
        rotox::advance_animation();
    }
    set_time_per_pixel(state, kRotoxPixels);
}
BENCHMARK(BM_RotoxPixman)->Unit(benchmark::kMicrosecond);

// ---- roto13: the 160 x 120 window in mode 13h ---------------------------------------------

void BM_RenderWindow(benchmark::State& state, bool every_frame, pc_host::ColumnPath path) {
    AttachedBoard attached(every_frame, path);
    prepare_roto13();
    roto13::set_mode_13h();
    if (!roto13_window_matches_kernel()) state.SkipWithError("the plain kernel draws other pixels");
    prepare_roto13();
    vpc::Time start = attached.board.machine().now();
    for (auto _ : state) {
        roto13::render_window(kColDu, kColDv, kRowDu, kRowDv);
        roto13_advance();
    }
    report_virtual_time(state, attached.board, start);
    set_time_per_pixel(state, kRoto13Pixels);
}

// Both render paths with no frame and with every frame, once for each texture column path the
// processor has (pc/host/texture_column.h): BM_RenderFrame/no_frame/avx2 and so on.
constexpr pc_host::ColumnPath kColumnPaths[] = {
    pc_host::ColumnPath::kScalar, pc_host::ColumnPath::kSse2, pc_host::ColumnPath::kAvx2};

void register_render_paths() {
    for (pc_host::ColumnPath path : kColumnPaths) {
        if (!pc_host::column_path_supported(path)) continue;
        for (bool every_frame : {false, true}) {
            const std::string suffix = std::string(every_frame ? "/every_frame/" : "/no_frame/") +
                                       pc_host::column_path_name(path);
            benchmark::RegisterBenchmark(("BM_RenderFrame" + suffix).c_str(), BM_RenderFrame,
                                         every_frame, path)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("BM_RenderWindow" + suffix).c_str(), BM_RenderWindow,
                                         every_frame, path)
                ->Unit(benchmark::kMicrosecond);
        }
    }
}

void BM_Roto13Kernel(benchmark::State& state) {
    prepare_roto13_detached();
    std::vector<uint8_t> window(kRoto13Pixels);
    for (auto _ : state) {
        roto13_kernel_frame(window.data());
        benchmark::DoNotOptimize(window.data());
        benchmark::ClobberMemory();
    }
    set_time_per_pixel(state, kRoto13Pixels);
}
BENCHMARK(BM_Roto13Kernel)->Unit(benchmark::kMicrosecond);

void BM_Roto13Pixman(benchmark::State& state) {
    prepare_roto13_detached();
    PixmanWindows pixman(roto13::texture, 160, 120);
    Walk walk;
    for (auto _ : state) {
        roto13_window_walk(walk, kColDu, kColDv, kRowDu, kRowDv);
        pixman.draw(walk);
        benchmark::DoNotOptimize(pixman.window());
        benchmark::ClobberMemory();
        roto13_advance();
    }
    set_time_per_pixel(state, kRoto13Pixels);
}
BENCHMARK(BM_Roto13Pixman)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's ns per pixel: the median where there are repetitions, else the run.
class PerPixelReporter : public benchmark::ConsoleReporter {
  public:
    // Colour only on a terminal: this reporter is not the one the flags configure.
    PerPixelReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto counter = run.counters.find("time_per_px");
            if (counter == run.counters.end() || run.error_occurred) continue;
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            std::string name = run.run_name.str();
            if (median || !medians_.count(name)) ns_[name] = counter->second.value * 1e9;
            if (median) medians_[name] = true;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_summary() const {
        std::printf("\nns per output pixel%s:\n", medians_.empty() ? "" : " (medians)");
        for (const auto& [name, ns] : ns_) std::printf("  %-36s %7.3f\n", name.c_str(), ns);
        struct Pair {
            const char* render;
            const char* kernel;
            const char* pixman;
        };
        const Pair pairs[] = {
            {"BM_RenderFrame/no_frame", "BM_RotoxKernel", "BM_RotoxPixman"},
            {"BM_RenderFrame/every_frame", "BM_RotoxKernel", "BM_RotoxPixman"},
            {"BM_RenderWindow/no_frame", "BM_Roto13Kernel", "BM_Roto13Pixman"},
            {"BM_RenderWindow/every_frame", "BM_Roto13Kernel", "BM_Roto13Pixman"},
        };
        std::printf("\n  %-36s %16s %16s\n", "render path", "render / kernel", "pixman / render");
        for (const Pair& p : pairs) {
            for (pc_host::ColumnPath path : kColumnPaths)
                print_ratios(std::string(p.render) + "/" + pc_host::column_path_name(path),
                             p.kernel, p.pixman);
        }
    }

  private:
    // The render path's time against the kernel's, and pixman's against the render path's.
    void print_ratios(const std::string& render_name, const char* kernel_name,
                      const char* pixman_name) const {
        auto render = ns_.find(render_name), kernel = ns_.find(kernel_name),
             pixman = ns_.find(pixman_name);
        if (render == ns_.end()) return;
        std::printf("  %-36s", render_name.c_str());
        if (kernel != ns_.end())
            std::printf(" %16.2f", render->second / kernel->second);
        else
            std::printf(" %16s", "-");
        if (pixman != ns_.end())
            std::printf(" %16.2f", pixman->second / render->second);
        else
            std::printf(" %16s", "-");
        std::printf("\n");
    }

    std::map<std::string, double> ns_;
    std::map<std::string, bool> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    register_render_paths();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    PerPixelReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary();
    benchmark::Shutdown();
    return 0;
}
