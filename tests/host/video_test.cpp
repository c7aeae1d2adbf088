// The --video files of the real executables, decoded back with libavformat and libavcodec and
// compared with the --screenshot PNGs of the same run: the lossless Matroska equals them pixel
// for pixel, the H.264 comes within 40 dB of them, every container holds one frame for each
// display refresh the run counted, stamped with its emulated time; and a video that cannot be
// written is a failed output that leaves nothing behind.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "png_file.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using test_files::read_text;

struct ShellRun {
    int status = -1;  // the script's exit status
    std::string out, err;
};

// Runs `script` with bash in `dir`, with the executables' directory in BUILD.
ShellRun shell(const fs::path& dir, const std::string& script) {
    test_files::write_bytes(dir / "script.sh", {script.begin(), script.end()});
    const std::string command = "cd '" + dir.string() +
                                "' && BUILD='" BUILD_DIR
                                "' timeout -k 5 300 bash script.sh >stdout.txt 2>stderr.txt";
    const int raw = std::system(command.c_str());
    ShellRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = read_text(dir / "stdout.txt");
    run.err = read_text(dir / "stderr.txt");
    return run;
}

// A video as libavformat and libavcodec read it back: the stream's frames in presentation order,
// their pictures as 8-bit RGB (through libswscale) for those asked for.
struct Video {
    std::string codec;
    int width = 0, height = 0;
    AVRational aspect{0, 1};     // of a sample
    AVRational time_base{0, 1};  // of the pts
    std::vector<int64_t> pts;
    std::vector<std::vector<uint8_t>> rgb;  // empty where not asked for
    double seconds(size_t i) const { return static_cast<double>(pts[i]) * av_q2d(time_base); }
};

// The whole file decoded; `wanted(i)` says whether frame i's picture is kept. A test failure,
// and what was read so far, where it cannot be.
Video decode(const fs::path& file, const std::function<bool(size_t)>& wanted) {
    Video video;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << file << ": libavformat cannot open it";
        return video;
    }
    AVCodecContext* codec = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* to_rgb = nullptr;
    const AVCodec* decoder = nullptr;
    const int stream = avformat_find_stream_info(format, nullptr) < 0
                           ? -1
                           : av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder) {
        ADD_FAILURE() << file << ": no video stream";
    } else {
        const AVStream* s = format->streams[stream];
        video.codec = decoder->name;
        video.time_base = s->time_base;
        video.aspect =
            s->sample_aspect_ratio.num ? s->sample_aspect_ratio : s->codecpar->sample_aspect_ratio;
        codec = avcodec_alloc_context3(decoder);
        avcodec_parameters_to_context(codec, s->codecpar);
        if (avcodec_open2(codec, decoder, nullptr) < 0) ADD_FAILURE() << file << ": no decoder";
    }
    auto receive = [&] {
        while (avcodec_receive_frame(codec, frame) >= 0) {
            const size_t i = video.pts.size();
            video.pts.push_back(frame->pts);
            video.width = frame->width;
            video.height = frame->height;
            video.rgb.emplace_back();
            if (wanted(i)) {
                to_rgb = sws_getCachedContext(to_rgb, frame->width, frame->height,
                                              static_cast<AVPixelFormat>(frame->format),
                                              frame->width, frame->height, AV_PIX_FMT_RGB24,
                                              SWS_POINT, nullptr, nullptr, nullptr);
                std::vector<uint8_t>& rgb = video.rgb.back();
                rgb.resize(static_cast<size_t>(frame->width) * frame->height * 3);
                uint8_t* planes[1] = {rgb.data()};
                const int strides[1] = {frame->width * 3};
                sws_scale(to_rgb, frame->data, frame->linesize, 0, frame->height, planes, strides);
            }
            av_frame_unref(frame);
        }
    };
    while (codec && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(codec, packet) < 0)
            ADD_FAILURE() << file << ": a packet does not decode";
        av_packet_unref(packet);
        receive();
    }
    if (codec) {
        avcodec_send_packet(codec, nullptr);
        receive();
    }
    sws_freeContext(to_rgb);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return video;
}

// The refresh periods of the modes the programs show, as dots per frame over the dot clock.
constexpr double kTextPeriod = 900.0 * 449 / 28'322'000;    // 720 x 400, 70.09 Hz
constexpr double kMode13Period = 800.0 * 449 / 25'175'000;  // 320 x 200, 70.09 Hz
constexpr double kPlanarPeriod = 800.0 * 527 / 25'175'000;  // 320 x 240, 59.71 Hz

double period_of_mode(int width, int height) {
    if (width == 720 && height == 400) return kTextPeriod;
    if (width == 320 && height == 200) return kMode13Period;
    return kPlanarPeriod;
}

// The frame a --screenshot at `at` seconds took: the last one completed by then, a frame being
// complete when the next begins; the last frame for a time after every frame's start (the screen
// the program left, taken when it had been shown). Where a frame begins within a tick of `at`,
// either of the two it lies between.
std::vector<size_t> frames_shown_at(const Video& video, double at) {
    const double tick = av_q2d(video.time_base);
    std::vector<size_t> frames;
    for (double t : {at - tick, at + tick}) {
        size_t started = 0;  // frames begun by t
        while (started < video.pts.size() && video.seconds(started) <= t) ++started;
        if (started == 0) continue;
        const size_t frame =
            started == video.pts.size() ? started - 1 : started - 1 - (started > 1);
        if (frames.empty() || frames.back() != frame) frames.push_back(frame);
    }
    return frames;
}

// The screenshot as the video's picture shows it: the program's mode with each pixel a block of
// the video's, another mode scaled into it nearest pixel.
std::vector<uint8_t> as_video_picture(const png_file::Rgb& shot, int width, int height) {
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = shot.at(static_cast<int>(int64_t{x} * shot.width / width),
                                       static_cast<int>(int64_t{y} * shot.height / height));
            std::copy(p, p + 3, &out[(static_cast<size_t>(y) * width + x) * 3]);
        }
    return out;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double squares = 0;
    for (size_t i = 0; i < a.size(); ++i) squares += (a[i] - b[i]) * double(a[i] - b[i]);
    if (squares == 0) return INFINITY;
    return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / squares);
}

// The refreshes a run scanned out, from its --stats line.
long refreshes_counted(const std::string& err) {
    const size_t at = err.find(" display refreshes scanned out");
    if (at == std::string::npos) return -1;
    const size_t start = err.rfind(' ', at - 1) + 1;
    return std::stol(err.substr(start, at - start));
}

struct Recording {
    std::string name;
    std::string program;
    std::string arguments;      // besides the outputs
    std::vector<double> shots;  // the screenshots' times, in seconds
    int width, height;          // the program's mode
    int scale;
};

void PrintTo(const Recording& recording, std::ostream* out) {
    *out << recording.name;
}

class VideoRecordings : public testing::TestWithParam<Recording> {};

// Each container in a run of its own with the same arguments, so the same refreshes, and the
// same screenshots.
TEST_P(VideoRecordings, EveryRefreshAtItsTimeAsTheScreenshotsShowIt) {
    const Recording& r = GetParam();
    test_files::TempDir dir("video");
    const std::vector<std::string> containers = {"mkv", "mp4", "webm"};
    std::string script;
    for (const std::string& container : containers) {
        script += "$BUILD/" + r.program + " --headless --stats " + r.arguments + " --video-scale " +
                  std::to_string(r.scale) + " --video v." + container;
        for (size_t i = 0; i < r.shots.size(); ++i)
            script += " --screenshot " + container + std::to_string(i) + ".png@" +
                      std::to_string(r.shots[i]) + "s";
        script += " >/dev/null 2>" + container + ".txt; echo $?\n";
    }
    const ShellRun ran = shell(dir.path(), script);
    // The run's own end: the program's exit after the key, else the duration's.
    const std::string status = r.arguments.find("--key") == std::string::npos ? "124\n" : "0\n";
    EXPECT_EQ(ran.out, status + status + status) << read_text(dir.path() / "mkv.txt");
    const int width = r.width * r.scale, height = r.height * r.scale;

    for (const std::string& container : containers) {
        SCOPED_TRACE(container);
        const long refreshes = refreshes_counted(read_text(dir.path() / (container + ".txt")));
        std::vector<png_file::Rgb> shots;
        for (size_t i = 0; i < r.shots.size(); ++i)
            shots.push_back(
                png_file::read_png(dir.path() / (container + std::to_string(i) + ".png")));
        // The pictures of the frames the screenshots may be: found from the times first.
        const fs::path file = dir.path() / ("v." + container);
        const Video times = decode(file, [](size_t) { return false; });
        std::vector<bool> keep(times.pts.size());
        if (container != "webm")
            for (double at : r.shots)
                for (size_t frame : frames_shown_at(times, at)) keep[frame] = true;
        const Video video = decode(file, [&keep](size_t i) { return i < keep.size() && keep[i]; });

        EXPECT_EQ(video.codec, container == "mkv" ? "ffv1" : container == "mp4" ? "h264" : "vp9");
        EXPECT_EQ(static_cast<long>(video.pts.size()), refreshes);
        EXPECT_EQ(video.width, width);
        EXPECT_EQ(video.height, height);
        // Shown at 4:3: WebM keeps only a whole display width.
        const double shown_width = av_q2d(video.aspect) * width;
        EXPECT_NEAR(shown_width, height * 4.0 / 3, container == "webm" ? 1 : 1e-9)
            << video.aspect.num << ":" << video.aspect.den;
        if (container == "webm") continue;

        // Each frame lasts a refresh of a mode the program shows, to a tick, but for a few that
        // switch the mode in their course.
        const double tick = av_q2d(video.time_base);
        auto lasts = [&](size_t i, double period) {
            return std::abs(video.seconds(i + 1) - video.seconds(i) - period) <= tick * 1.001;
        };
        int switching = 0;
        for (size_t i = 0; i + 1 < video.pts.size(); ++i)
            if (!lasts(i, kTextPeriod) && !lasts(i, period_of_mode(r.width, r.height))) ++switching;
        EXPECT_LE(switching, 4);

        for (size_t s = 0; s < r.shots.size(); ++s) {
            SCOPED_TRACE("the screenshot at " + std::to_string(r.shots[s]) + " s, " +
                         std::to_string(shots[s].width) + " x " + std::to_string(shots[s].height));
            const std::vector<size_t> frames = frames_shown_at(video, r.shots[s]);
            ASSERT_FALSE(frames.empty());
            // A frame between two of the same length lasts its mode's refresh.
            const size_t i = frames.back();
            const double period = period_of_mode(shots[s].width, shots[s].height);
            if (i > 0 && i + 2 < video.pts.size() &&
                lasts(i - 1, video.seconds(i + 2) - video.seconds(i + 1))) {
                EXPECT_TRUE(lasts(i, period)) << video.seconds(i + 1) - video.seconds(i);
            }
            // The Matroska's picture exactly, the MP4's close.
            const std::vector<uint8_t> expected = as_video_picture(shots[s], width, height);
            double best = 0;
            for (size_t frame : frames) best = std::max(best, psnr(video.rgb[frame], expected));
            if (container == "mkv")
                EXPECT_EQ(best, INFINITY);
            else
                EXPECT_GE(best, 40.0);
        }
    }
}

const Recording kRecordings[] = {
    {"RotoxThreeSeconds",
     "rotox",
     "--duration 3s",
     {0.1, 0.25, 0.5, 1.0, 1.7, 2.5, 2.9},
     320,
     240,
     2},
    // Escape: the fade-out, the exit and the text screen left.
    {"RotoxFadingOutAfterEscape",
     "rotox",
     "--duration 3s --key esc@1.5s",
     {0.3, 1.4, 1.6, 1.7, 1.8, 2.5, 2.9},
     320,
     240,
     2},
    {"Roto13ThreeSeconds", "roto13", "--duration 3s", {0.1, 0.3, 0.6, 1.2, 2.0, 2.9}, 320, 200, 2},
    {"Roto13AtScaleFour", "roto13", "--duration 2s", {0.2, 1.5}, 320, 200, 4},
};

INSTANTIATE_TEST_SUITE_P(Videos, VideoRecordings, testing::ValuesIn(kRecordings),
                         [](const testing::TestParamInfo<Recording>& info) {
                             return info.param.name;
                         });

// The files in `dir` whose names end in ".part".
std::vector<std::string> partial_files(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".part") names.push_back(entry.path().filename());
    return names;
}

struct Failure {
    std::string name;
    std::string script;
    std::string message;  // in the run's standard error
    std::string file;     // not made
};

void PrintTo(const Failure& failure, std::ostream* out) {
    *out << failure.name;
}

class VideoFailures : public testing::TestWithParam<Failure> {};

TEST_P(VideoFailures, GiveStatusTwoWithAMessageAndLeaveNoFile) {
    const Failure& f = GetParam();
    test_files::TempDir dir("video_failure");
    const ShellRun run = shell(dir.path(), f.script);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(f.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir.path() / f.file));
    EXPECT_EQ(partial_files(dir.path()), std::vector<std::string>{});
}

const Failure kFailures[] = {
    // 100 KiB: the lossless video outgrows it within its first frames, the H.264 one in the
    // course of the run.
    {"AFileSizeLimitOnTheLosslessVideo",
     "(ulimit -f 100; $BUILD/rotox --headless --duration 5s --video uf.mkv)\n",
     "--video uf.mkv: cannot write the video: File too large", "uf.mkv"},
    {"AFileSizeLimitOnTheMp4",
     "(ulimit -f 100; $BUILD/rotox --headless --duration 5s --video uf.mp4)\n",
     "--video uf.mp4: cannot write the video: File too large", "uf.mp4"},
    // Refused before the run.
    {"ADirectoryThatIsNotThere", "$BUILD/roto13 --headless --duration 5s --video no/v.webm\n",
     "--video no/v.webm: the directory no does not exist", "no"},
    // FFmpeg's libraries are loaded only for a video: one that cannot be loaded fails the video,
    // and (as no other library of the program needs it) nothing else.
    {"FfmpegCannotBeLoaded",
     "mkdir fake && : >fake/libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR) +
         "\nLD_LIBRARY_PATH=fake $BUILD/rotox --headless --duration 1s --video v.mp4\n",
     "--video v.mp4: the video needs FFmpeg's libavutil.so." +
         std::to_string(LIBAVUTIL_VERSION_MAJOR) + ": ",
     "v.mp4"},
};

INSTANTIATE_TEST_SUITE_P(Videos, VideoFailures, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<Failure>& info) {
                             return info.param.name;
                         });

}  // namespace
