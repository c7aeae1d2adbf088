// What the video recorder asks of FFmpeg beside the frames: each container's encoder and its
// settings, and FFmpeg's messages kept off the terminal.
#pragma once

#include <string>

#include "host/capture/video.h"

struct AVCodecContext;
struct AVDictionary;

namespace host {

// The encoder of the container's codec: "libx264", "libvpx-vp9", "ffv1".
const char* encoder_name(VideoContainer container);
// The codec's pixel format in `c`, and its settings in `options`.
void set_codec_options(VideoContainer container, AVCodecContext& c, AVDictionary** options);

// FFmpeg's log, from now on: nothing printed, the last error kept.
void keep_ffmpeg_errors();
// The last error FFmpeg logged since the last call ("" when none).
std::string take_logged_error();
// FFmpeg's words for an error code.
std::string av_error_text(int code);

}  // namespace host
