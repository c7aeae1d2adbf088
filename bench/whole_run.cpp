// Whole headless runs of both programs beside their anchors, in one process, interleaved round by
// round. A run is the executables' own: the runner's options, the board booted to the DOS
// prompt, the demo picture, the program until its key, the frames a headless run composes. Each
// round gives, for each program:
// - the host time of a headless run per video memory write it makes (ns), and the plain kernel's
//   time per pixel of the same walk (bench/plain_kernel.h) right after it: their ratio is the
//   machine's cost per store over a plain store;
// - the host time of the same run with --gif: the rate with it over the rate without.
// The medians of the rounds' figures and ratios follow.
//
// Usage: bench_whole_run [--rounds N] [--seconds S]   (defaults 7 and 20: S emulated seconds
// a run, the program's key pressed then)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/demo_directory.h"
#include "bench/plain_kernel.h"
#include "host/capture/capture.h"
#include "host/programs.h"
#include "host/runner.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Program {
    host::ProgramInfo info;
    void (*kernel)(uint8_t*);  // one frame of the plain kernel
    int kernel_pixels;         // per frame
};

// One headless run through the runner, its standard output thrown away: the host seconds it
// took; `writes` gets the video memory writes its --stats line gives.
double headless_run(const Program& program, const std::vector<std::string>& extra, double seconds,
                    uint64_t& writes) {
    char key[64];
    std::snprintf(key, sizeof key, "%.*s@%gs", static_cast<int>(program.info.own_key.size()),
                  program.info.own_key.data(), seconds);
    std::vector<std::string> args = {
        std::string(program.info.name),   "--headless", "--stats", "--dir",
        bench::demo_directory().string(), "--key",      key};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());

    char* said = nullptr;
    size_t said_size = 0;
    std::FILE* messages = open_memstream(&said, &said_size);
    std::FILE* screen = std::fopen("/dev/null", "w");
    if (!messages || !screen) {
        std::fprintf(stderr, "bench_whole_run: cannot open the run's outputs\n");
        std::exit(1);
    }
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    std::optional<host::Options> options =
        host::parse_options(program.info.name, static_cast<int>(argv.size()), argv.data(), status);
    if (options) {
        host::HeadlessFrontEnd front_end(program.info.name, false);
        status = host::run_program(program.info, *options, front_end, screen, messages, nullptr,
                                   &host::picture_files());
    }
    const double host_seconds = seconds_since(start);
    std::fclose(screen);
    std::fclose(messages);
    const std::string text(said, said_size);
    std::free(said);

    const size_t end = text.find(" video memory writes");
    const size_t begin = text.rfind(' ', end - 1);
    if (!options || status != 0 || end == std::string::npos || begin == std::string::npos) {
        std::fprintf(stderr, "bench_whole_run: the %.*s run failed (status %d):\n%s",
                     static_cast<int>(program.info.name.size()), program.info.name.data(), status,
                     text.c_str());
        std::exit(1);
    }
    writes = std::strtoull(text.c_str() + begin + 1, nullptr, 10);
    return host_seconds;
}

// The plain kernel over `frames` frames from the program's state as the run left it (its
// picture and tables): host ns per pixel, for the output at each of kPlacements places in a
// 4 KiB page. Where the output lies against the texture can change the kernel's speed (a load
// whose address shares a pending store's low 12 bits waits for it), so it is measured at each
// and the mean and the fastest are kept.
constexpr int kPlacements = 8;
struct KernelTime {
    double mean = 0, best = 0;
};
KernelTime kernel_ns_per_pixel(const Program& program, int frames) {
    static std::vector<uint8_t> buffer(2 * 4096 + static_cast<size_t>(bench::kRotoxPixels));
    uint8_t* page = buffer.data() + (4096 - reinterpret_cast<uintptr_t>(buffer.data()) % 4096);
    KernelTime time;
    for (int place = 0; place < kPlacements; ++place) {
        uint8_t* out = page + place * (4096 / kPlacements);
        const auto start = std::chrono::steady_clock::now();
        for (int f = 0; f < frames; ++f) {
            program.kernel(out);
            // The frame's bytes count: the compiler may not drop the walk.
            asm volatile("" : : "r"(out) : "memory");
        }
        const double ns =
            seconds_since(start) * 1e9 / (static_cast<double>(frames) * program.kernel_pixels);
        time.mean += ns / kPlacements;
        time.best = place == 0 ? ns : std::min(time.best, ns);
    }
    return time;
}

struct Figures {
    std::vector<double> ns_per_write, kernel_mean, kernel_best, ratio_mean, ratio_best, gif_ratio;
    uint64_t writes = 0;
};

// One round of one program: the run, the kernel, the run with --gif.
void round(const Program& program, double seconds, const std::string& gif, Figures& figures,
           bool counted) {
    uint64_t writes = 0, gif_writes = 0;
    const double plain = headless_run(program, {}, seconds, writes);
    const KernelTime kernel = kernel_ns_per_pixel(program, 256);
    const double with_gif = headless_run(program, {"--gif", gif}, seconds, gif_writes);
    std::filesystem::remove(gif);
    if (writes == 0 || gif_writes != writes || (figures.writes != 0 && writes != figures.writes)) {
        std::fprintf(stderr,
                     "bench_whole_run: the runs' video writes differ (%" PRIu64 ", %" PRIu64 ")\n",
                     writes, gif_writes);
        std::exit(1);
    }
    figures.writes = writes;
    if (!counted) return;
    const double ns_per_write = plain * 1e9 / static_cast<double>(writes);
    figures.ns_per_write.push_back(ns_per_write);
    figures.kernel_mean.push_back(kernel.mean);
    figures.kernel_best.push_back(kernel.best);
    figures.ratio_mean.push_back(ns_per_write / kernel.mean);
    figures.ratio_best.push_back(ns_per_write / kernel.best);
    figures.gif_ratio.push_back(plain / with_gif);  // the rates' ratio: the same emulated time
    std::printf("  %-7.*s %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f\n",
                static_cast<int>(program.info.name.size()), program.info.name.data(), ns_per_write,
                kernel.mean, kernel.best, ns_per_write / kernel.mean, ns_per_write / kernel.best,
                plain / with_gif);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 7;
    double seconds = 20;
    for (int i = 1; i < argc; ++i) {
        if (i + 1 < argc && std::strcmp(argv[i], "--rounds") == 0) {
            rounds = std::atoi(argv[++i]);
        } else if (i + 1 < argc && std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--seconds S]\n", argv[0]);
            return 2;
        }
    }
    if (rounds < 5 || !(seconds > 0)) {
        std::fprintf(stderr, "bench_whole_run: at least 5 rounds, a time above 0\n");
        return 2;
    }
    const Program programs[] = {
        {host::rotox_program(rotox::program_main), bench::rotox_kernel_frame, bench::kRotoxPixels},
        {host::roto13_program(roto13::program_main), bench::roto13_kernel_frame,
         bench::kRoto13Pixels},
    };
    const std::string gif = (std::filesystem::temp_directory_path() /
                             ("bench_whole_run-" + std::to_string(getpid()) + ".gif"))
                                .string();

    std::printf("%d rounds of %g emulated s a run, the first round before them not counted\n",
                rounds, seconds);
    std::printf("  %-7s %9s %9s %9s %9s %9s %9s\n", "", "run", "kernel", "kernel", "ratio", "ratio",
                "--gif");
    std::printf("  %-7s %9s %9s %9s %9s %9s %9s\n", "program", "ns/write", "mean", "best", "mean",
                "best", "rate");
    Figures figures[2];
    for (int r = 0; r <= rounds; ++r)
        for (int p = 0; p < 2; ++p) round(programs[p], seconds, gif, figures[p], r > 0);

    std::printf("\nmedians of %d rounds:\n", rounds);
    const char* goals[2][2] = {{"1.15", "0.25"}, {"1.05", "0.25"}};
    for (int p = 0; p < 2; ++p) {
        const Figures& f = figures[p];
        std::printf("  %.*s: %" PRIu64
                    " video writes a run, %.3f ns a write; the kernel %.3f ns a "
                    "pixel (mean of its placements), %.3f (fastest)\n",
                    static_cast<int>(programs[p].info.name.size()), programs[p].info.name.data(),
                    f.writes, median(f.ns_per_write), median(f.kernel_mean), median(f.kernel_best));
        std::printf(
            "    run / kernel %.3f (mean), %.3f (fastest), goal <= %s; --gif rate / plain "
            "rate %.3f, goal >= %s\n",
            median(f.ratio_mean), median(f.ratio_best), goals[p][0], median(f.gif_ratio),
            goals[p][1]);
    }
    return 0;
}
