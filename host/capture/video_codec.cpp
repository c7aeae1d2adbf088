#include "host/capture/video_codec.h"
#include "host/capture/ffmpeg_library.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <array>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace host {

namespace {

// FFmpeg's own messages stay off the terminal: the last error it logged is kept for the message
// that names the file.
std::mutex log_mutex;
std::string last_logged_error;

void keep_errors(void*, int level, const char* format, va_list arguments) {
    if (level > AV_LOG_ERROR) return;
    std::array<char, 512> line{};
    std::vsnprintf(line.data(), line.size(), format, arguments);
    std::string text = line.data();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    std::lock_guard lock(log_mutex);
    last_logged_error = text;
}

}  // namespace

std::string take_logged_error() {
    std::lock_guard lock(log_mutex);
    std::string text;
    text.swap(last_logged_error);
    return text;
}

std::string av_error_text(int code) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    ff().av_strerror(code, text.data(), text.size());
    return text.data();
}

void keep_ffmpeg_errors() {
    ff().av_log_set_callback(keep_errors);
}

const char* encoder_name(VideoContainer container) {
    switch (container) {
        case VideoContainer::kMp4:
            return "libx264";
        case VideoContainer::kWebm:
            return "libvpx-vp9";
        case VideoContainer::kMkv:
            break;
    }
    return "ffv1";
}

void set_codec_options(VideoContainer container, AVCodecContext& c, AVDictionary** options) {
    switch (container) {
        case VideoContainer::kMp4:
            c.pix_fmt = AV_PIX_FMT_YUV420P;
            // The rotating textures are all fine detail: tuned for fidelity (no psycho-visual
            // shaping) at a low constant rate factor, they come out above 40 dB; the preset
            // keeps the encoder several times faster than the display refreshes.
            ff().av_dict_set(options, "preset", "faster", 0);
            ff().av_dict_set(options, "tune", "psnr", 0);
            ff().av_dict_set(options, "crf", "10", 0);
            break;
        case VideoContainer::kWebm:
            c.pix_fmt = AV_PIX_FMT_YUV420P;
            // libvpx's slower modes take longer than the display shows.
            ff().av_dict_set(options, "deadline", "realtime", 0);
            ff().av_dict_set(options, "cpu-used", "8", 0);
            ff().av_dict_set(options, "row-mt", "1", 0);
            ff().av_dict_set(options, "crf", "24", 0);
            ff().av_dict_set(options, "b", "0", 0);
            break;
        case VideoContainer::kMkv:
            c.pix_fmt = AV_PIX_FMT_0RGB32;  // bgr0 on a little-endian host
            // Version 3: slices, coded in parallel; the range coder takes a third less room
            // than Golomb-Rice codes.
            ff().av_dict_set(options, "level", "3", 0);
            ff().av_dict_set(options, "slices", "16", 0);
            ff().av_dict_set(options, "slicecrc", "0", 0);
            ff().av_dict_set(options, "coder", "range_def", 0);
            ff().av_dict_set(options, "context", "1", 0);
            break;
    }
}

}  // namespace host
