// FFmpeg's libraries, loaded when the first video starts instead of with the executable: with the
// codecs they bring (x264, libvpx, dav1d, aom, rav1e...) they would be most of its start, some
// 40 ms of the processor's time at every run, for a recording most runs never make.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/rational.h>
#include <libswscale/swscale.h>
}

#include <string>

namespace host::ffmpeg {

// Every function the video takes from the libraries.
#define HOST_FFMPEG_FUNCTIONS(X)       \
    X(av_dict_free)                    \
    X(av_dict_set)                     \
    X(av_frame_alloc)                  \
    X(av_frame_free)                   \
    X(av_frame_get_buffer)             \
    X(av_frame_make_writable)          \
    X(av_free)                         \
    X(av_freep)                        \
    X(av_interleaved_write_frame)      \
    X(av_log_set_callback)             \
    X(av_malloc)                       \
    X(av_packet_alloc)                 \
    X(av_packet_free)                  \
    X(av_packet_rescale_ts)            \
    X(av_reduce)                       \
    X(av_rescale_rnd)                  \
    X(av_strerror)                     \
    X(av_write_trailer)                \
    X(avcodec_alloc_context3)          \
    X(avcodec_find_encoder_by_name)    \
    X(avcodec_free_context)            \
    X(avcodec_open2)                   \
    X(avcodec_parameters_from_context) \
    X(avcodec_receive_packet)          \
    X(avcodec_send_frame)              \
    X(avformat_alloc_output_context2)  \
    X(avformat_free_context)           \
    X(avformat_new_stream)             \
    X(avformat_write_header)           \
    X(avio_alloc_context)              \
    X(avio_context_free)               \
    X(avio_flush)                      \
    X(avio_open2)                      \
    X(sws_freeContext)                 \
    X(sws_getContext)                  \
    X(sws_scale)

// The functions, as the libraries of the version the program was built with hold them.
struct Library {
#define HOST_FFMPEG_POINTER(name) decltype(&::name) name = nullptr;
    HOST_FFMPEG_FUNCTIONS(HOST_FFMPEG_POINTER)
#undef HOST_FFMPEG_POINTER
};

// Loads the libraries at the first call (once, whichever thread asks); false with `error`
// naming the library or function that could not be found.
bool load(std::string& error);
// The functions, once load() has succeeded.
const Library& library();

}  // namespace host::ffmpeg

namespace host {

// The loaded functions, as ff().avcodec_open2(...).
inline const ffmpeg::Library& ff() {
    return ffmpeg::library();
}

}  // namespace host
