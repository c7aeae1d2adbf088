/*
 * Turns emulated display refreshes into an encoded video through FFmpeg. Opening validates the
 * request, opens a temporary output and wires its stream to a muxer, while the encoder starts at
 * once if the mode is known and otherwise at the first usable frame. Each frame then has its
 * palettes converted, its pixels mapped into one reused picture, and that picture encoded into
 * packets that go to the muxer. Closing drains the encoder, finishes the container and only then
 * commits the temporary. The first failure is kept in `error_`, which stops later frames and makes
 * closing discard the output.
 */
#include "host/capture/video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "host/capture/ffmpeg_library.h"
#include "host/capture/video_codec.h"

namespace host {

namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
// above 127 become where char is signed.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A picture whose rows all have their palettes.
bool picture_whole(const vpc::Frame& frame) {
    if (!frame.has_picture()) return false;
    // convert() indexes the converted palettes by these numbers without a check, so a number past
    // the end has to be caught here. add_frame() skips such a frame without treating it as an
    // error.
    for (uint16_t palette : frame.line_palette)
        if (palette >= frame.palettes.size()) return false;
    return true;
}

constexpr AVRational kTicks{1, kVideoTicksPerSecond};

// Emulated time as ticks, to the nearest.
int64_t ticks(vpc::Time time) {
    // av_rescale_rnd keeps the intermediate product from overflowing 64 bits, and halves round
    // away from zero. Half a second gives 12,587,500 ticks.
    return ff().av_rescale_rnd(time, kVideoTicksPerSecond, vpc::kSecond, AV_ROUND_NEAR_INF);
}

// A palette is its 256 colours' 768 bytes: a 16 x 16 RGB picture for libswscale.
static_assert(sizeof(vpc::Palette) == 256 * 3);

// The 256 colours of a palette in YUV (BT.601, limited range), as libswscale converts them.
struct YuvPalette {
    alignas(32) std::array<uint8_t, 256> y, u, v;
};

}  // namespace

std::optional<VideoContainer> video_container(const std::string& file) {
    // Only the ending counts and case is ignored, so "Clip.MP4" is an MP4 while "clip.mp4.tmp"
    // gives nothing.
    const std::string name = lower(file);
    if (name.ends_with(".mp4")) return VideoContainer::kMp4;
    if (name.ends_with(".webm")) return VideoContainer::kWebm;
    if (name.ends_with(".mkv")) return VideoContainer::kMkv;
    return std::nullopt;
}

// The muxer writes through an AVIOContext into the temporary file (seeking back for the
// index); the encoder takes the frames, converted into `picture`.
struct VideoRecorder::Encoder {
    // Borrowed from the recorder's output file: the destructor below leaves it open.
    std::FILE* file = nullptr;  // the temporary, unbuffered: the AVIOContext buffers
    std::string temporary;
    int write_errno = 0;  // why the first failed write failed

    AVFormatContext* format = nullptr;
    // Also reachable as format->pb, but owned here and freed separately from the format context.
    AVIOContext* io = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* picture = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* colours = nullptr;  // a palette's 16 x 16 RGB picture to YUV 4:4:4

    int mode_width = 0, mode_height = 0;  // the program's mode
    int width = 0, height = 0;            // the picture's
    // INT64_MIN means that no picture has been sent yet. add_frame() uses this to keep timestamps
    // strictly increasing, close() to tell whether a black frame is needed.
    int64_t last_pts = INT64_MIN;
    // An encoder may delay and reorder its output, so a packet is matched to its frame by
    // timestamp and not by the order in which frames went in.
    std::map<int64_t, int64_t> durations;  // by pts, of the frames the encoder holds

    // For each of the picture's columns and rows, the frame's it shows (for frames of
    // mapped_width x mapped_height).
    int mapped_width = 0, mapped_height = 0;
    std::vector<int> columns, rows;
    // The last frame's palettes and what they became.
    std::vector<vpc::Palette> palettes;
    // Only one of `yuv` and `rgb32` is filled, depending on the codec's pixel format. Both are
    // indexed like the frame's palettes.
    std::vector<YuvPalette> yuv;
    std::vector<std::array<uint32_t, 256>> rgb32;  // 0x00RRGGBB
    size_t converted = 0;                          // of those

    // Also runs on a half-built encoder, so members may still be null. The I/O buffer is freed
    // through io->buffer because libavformat may have replaced the one first allocated, and before
    // the context that holds the pointer to it.
    ~Encoder() {
        ff().av_packet_free(&packet);
        ff().av_frame_free(&picture);
        ff().avcodec_free_context(&codec);
        if (format) ff().avformat_free_context(format);
        if (io) ff().av_freep(&io->buffer);
        ff().avio_context_free(&io);
        ff().sws_freeContext(colours);
    }

    // The muxer's write callback. A short write counts as a failure.
    static int write(void* opaque, uint8_t* bytes, int count) {
        auto* self = static_cast<Encoder*>(opaque);
        errno = 0;
        if (std::fwrite(bytes, 1, static_cast<size_t>(count), self->file) ==
            static_cast<size_t>(count))
            return count;
        // The first errno is kept because later failures may be mere consequences, and fail()
        // reports it in preference to FFmpeg's code. EIO stands in when fwrite fails without
        // setting errno.
        if (self->write_errno == 0) self->write_errno = errno ? errno : EIO;
        return AVERROR(self->write_errno);
    }

    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<Encoder*>(opaque);
        // AVSEEK_SIZE is a question, not a move: it wants the file's size and must leave the
        // position alone. The stream is unbuffered, so fstat already counts every byte that
        // write() has passed on.
        if (whence & AVSEEK_SIZE) {
            struct stat status {};
            if (fstat(fileno(self->file), &status) != 0) return AVERROR(errno);
            return status.st_size;
        }
        // AVSEEK_FORCE is a hint mixed into `whence`. It has to go before fseeko, which accepts
        // only the plain SEEK_ values.
        whence &= ~AVSEEK_FORCE;
        if (fseeko(self->file, static_cast<off_t>(offset), whence) != 0) return AVERROR(errno);
        return ftello(self->file);
    }

    // The MP4 muxer moves its index to the front (faststart) by reading the file back: the
    // temporary, opened again for reading.
    static int open_for_reading(AVFormatContext* format, AVIOContext** io, const char*, int flags,
                                AVDictionary** options) {
        // Only reading is allowed through this hook; the container's own output goes through `io`.
        if ((flags & AVIO_FLAG_WRITE) != 0) return AVERROR(EPERM);
        const auto* self = static_cast<const Encoder*>(format->opaque);
        // The "file:" prefix keeps a path containing a colon from being taken for a protocol name.
        // This second handle sees the data because the writing stream holds no buffer of its own.
        return ff().avio_open2(io, ("file:" + self->temporary).c_str(), AVIO_FLAG_READ,
                               &format->interrupt_callback, options);
    }

    // Builds the nearest-pixel tables that convert() reads. With a 640 wide picture, a 320 wide
    // frame gives columns 0, 0, 1, 1, and so on; a 720 wide one maps column 7 to 7 and column 8 to
    // 9, dropping frame column 8. The division rounds down, so an entry stays below the frame's
    // size.
    void map_frame(int frame_width, int frame_height) {
        // The picture's size is fixed once the encoder starts, so the tables depend only on the
        // frame's size and are rebuilt only at a mode switch.
        if (frame_width == mapped_width && frame_height == mapped_height) return;
        mapped_width = frame_width;
        mapped_height = frame_height;
        columns.resize(static_cast<size_t>(width));
        rows.resize(static_cast<size_t>(height));
        for (int x = 0; x < width; ++x)
            columns[static_cast<size_t>(x)] =
                static_cast<int>(static_cast<int64_t>(x) * frame_width / width);
        for (int y = 0; y < height; ++y)
            rows[static_cast<size_t>(y)] =
                static_cast<int>(static_cast<int64_t>(y) * frame_height / height);
    }

    // The frame's palettes in the picture's colours, converted where they changed.
    void convert_palettes(const vpc::Frame& frame) {
        const bool planar = codec->pix_fmt == AV_PIX_FMT_YUV420P;
        const size_t count = frame.palettes.size();
        if (planar)
            yuv.resize(count);
        else
            rgb32.resize(count);
        palettes.resize(count);
        for (size_t i = 0; i < count; ++i) {
            const vpc::Palette& palette = frame.palettes[i];
            // The `i < converted` test covers slots that resize() has just added. They hold zeros,
            // so a new all-black palette would compare equal and be skipped, leaving its YUV
            // entries at 0 instead of limited-range black.
            if (i < converted && palettes[i] == palette) continue;
            palettes[i] = palette;
            if (planar) {
                // The 256 colours are passed as 16 rows of 16 pixels, 48 bytes a row. Output is
                // 4:4:4, so entry i of each plane belongs to colour i.
                const uint8_t* source[1] = {palette.data()->data()};
                const int source_stride[1] = {16 * 3};
                YuvPalette& out = yuv[i];
                uint8_t* planes[3] = {out.y.data(), out.u.data(), out.v.data()};
                const int strides[3] = {16, 16, 16};
                ff().sws_scale(colours, source, source_stride, 0, 16, planes, strides);
            } else {
                // Red goes in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: (255, 128, 0)
                // becomes 0x00FF8000.
                for (size_t k = 0; k < 256; ++k)
                    rgb32[i][k] = (uint32_t{palette[k][0]} << 16) | (uint32_t{palette[k][1]} << 8) |
                                  uint32_t{palette[k][2]};
            }
        }
        // If the count shrinks, the dropped slots stop counting as converted, so they are done
        // afresh when it grows again.
        converted = count;
    }

    // The frame, scaled into `picture`: a row or a chroma row that maps onto the same frame rows
    // as the one above it is a copy of it.
    void convert(const vpc::Frame& frame) {
        // The tables and palettes must be up to date before any pixel is read, since the loops
        // below rely on both without checking.
        map_frame(frame.width, frame.height);
        convert_palettes(frame);
        auto source_row = [&](int y) {
            return &frame.index[static_cast<size_t>(y) * static_cast<size_t>(frame.width)];
        };
        auto palette_of = [&](int y) { return frame.line_palette[static_cast<size_t>(y)]; };
        if (codec->pix_fmt != AV_PIX_FMT_YUV420P) {
            for (int y = 0; y < height; ++y) {
                // Rows are stepped by linesize, in bytes, because FFmpeg may pad a row beyond its
                // width * 4 bytes.
                auto* out = reinterpret_cast<uint32_t*>(picture->data[0] +
                                                        ptrdiff_t{y} * picture->linesize[0]);
                const int sy = rows[static_cast<size_t>(y)];
                // The same frame row means the same pixels and the same palette, so the finished
                // row above can be copied. At scale 2 this covers every second row of a frame in
                // the program's mode.
                if (y > 0 && sy == rows[static_cast<size_t>(y) - 1]) {
                    std::memcpy(out, reinterpret_cast<uint8_t*>(out) - picture->linesize[0],
                                static_cast<size_t>(width) * 4);
                    continue;
                }
                const uint8_t* in = source_row(sy);
                const auto& colour = rgb32[palette_of(sy)];
                for (int x = 0; x < width; ++x)
                    out[x] = colour[in[columns[static_cast<size_t>(x)]]];
            }
            return;
        }
        for (int y = 0; y < height; ++y) {
            uint8_t* out = picture->data[0] + ptrdiff_t{y} * picture->linesize[0];
            const int sy = rows[static_cast<size_t>(y)];
            if (y > 0 && sy == rows[static_cast<size_t>(y) - 1]) {
                std::memcpy(out, out - picture->linesize[0], static_cast<size_t>(width));
                continue;
            }
            const uint8_t* in = source_row(sy);
            const auto& luma = yuv[palette_of(sy)].y;
            for (int x = 0; x < width; ++x) out[x] = luma[in[columns[static_cast<size_t>(x)]]];
        }
        // Each chroma sample is the mean of its 2 x 2 pixels: within one frame pixel when the
        // frame is the program's mode and the scale even, so exactly that pixel's.
        const int chroma_width = (width + 1) / 2, chroma_height = (height + 1) / 2;
        // Colours are averaged after the palette lookup, since averaging palette indices would
        // mean nothing.
        for (int cy = 0; cy < chroma_height; ++cy) {
            const int y0 = rows[static_cast<size_t>(2 * cy)];
            // With an odd height the last chroma row has only one picture row, which is then
            // paired with itself. The columns are clamped in the same way below.
            const int y1 = rows[static_cast<size_t>(std::min(2 * cy + 1, height - 1))];
            uint8_t* out_u = picture->data[1] + ptrdiff_t{cy} * picture->linesize[1];
            uint8_t* out_v = picture->data[2] + ptrdiff_t{cy} * picture->linesize[2];
            // Both source rows must match those of the chroma row above, as the two may come from
            // different frame rows with different palettes.
            if (cy > 0 && y0 == rows[static_cast<size_t>(2 * cy - 2)] &&
                y1 == rows[static_cast<size_t>(2 * cy - 1)]) {
                std::memcpy(out_u, out_u - picture->linesize[1], static_cast<size_t>(chroma_width));
                std::memcpy(out_v, out_v - picture->linesize[2], static_cast<size_t>(chroma_width));
                continue;
            }
            const uint8_t *in0 = source_row(y0), *in1 = source_row(y1);
            const YuvPalette &p0 = yuv[palette_of(y0)], &p1 = yuv[palette_of(y1)];
            for (int cx = 0; cx < chroma_width; ++cx) {
                const int x0 = columns[static_cast<size_t>(2 * cx)];
                const int x1 = columns[static_cast<size_t>(std::min(2 * cx + 1, width - 1))];
                const uint8_t a = in0[x0], b = in0[x1], c = in1[x0], d = in1[x1];
                // Adding 2 before the shift rounds to nearest: 100, 100, 101 and 101 sum to 402,
                // and 404 >> 2 is 101. The sum is computed as int, so it cannot overflow.
                out_u[cx] = static_cast<uint8_t>((p0.u[a] + p0.u[b] + p1.u[c] + p1.u[d] + 2) >> 2);
                out_v[cx] = static_cast<uint8_t>((p0.v[a] + p0.v[b] + p1.v[c] + p1.v[d] + 2) >> 2);
            }
        }
    }

    // Encodes `frame` (nullptr: what the encoder still holds) and writes the packets it gives;
    // false with the FFmpeg error in `code`.
    bool encode(const AVFrame* frame, int& code) {
        // Taking out every ready packet after each send leaves the encoder able to accept the next
        // frame. After nullptr it accepts no more frames, so that call has to be the last.
        code = ff().avcodec_send_frame(codec, frame);
        if (code < 0) return false;
        for (;;) {
            code = ff().avcodec_receive_packet(codec, packet);
            // EAGAIN means that the encoder wants another frame, AVERROR_EOF that it is fully
            // drained. Both end the loop as a success.
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) {
                code = 0;
                return true;
            }
            if (code < 0) return false;
            // This lookup has to come before the rescaling below, because the keys are in the
            // codec's ticks. Erasing the entry keeps the map down to frames still inside the
            // encoder.
            if (auto found = durations.find(packet->pts); found != durations.end()) {
                packet->duration = found->second;
                durations.erase(found);
            }
            packet->stream_index = stream->index;
            // The muxer may have changed the stream's time base when the header was written, so
            // the packet's timestamps and duration are converted to whatever it is now.
            ff().av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            // The muxer takes over the packet's reference and leaves the packet blank, so the same
            // one can be filled again in the next round.
            code = ff().av_interleaved_write_frame(format, packet);
            if (code < 0) return false;
        }
    }

    void black() {
        if (codec->pix_fmt == AV_PIX_FMT_YUV420P) {
            const int heights[3] = {height, (height + 1) / 2, (height + 1) / 2};
            // Limited-range black is luma 16 with neutral chroma 128; zeros in all three planes
            // would show as green.
            const uint8_t values[3] = {16, 128, 128};
            for (int plane = 0; plane < 3; ++plane)
                std::memset(picture->data[plane], values[plane],
                            static_cast<size_t>(picture->linesize[plane]) *
                                static_cast<size_t>(heights[plane]));
        } else {
            std::memset(picture->data[0], 0,
                        static_cast<size_t>(picture->linesize[0]) * static_cast<size_t>(height));
        }
    }
};

VideoRecorder::VideoRecorder() = default;
// Defined here, where Encoder is complete, because unique_ptr needs the full type to delete it.
VideoRecorder::~VideoRecorder() = default;

bool VideoRecorder::open(const std::string& file, int width, int height, int scale,
                         vpc::Time origin, std::string& error) {
    // Forgets the directory of an earlier numbered recording, so that commit() uses the name given
    // here.
    numbered_dir_.reset();
    return open_file(file, width, height, scale, origin, error);
}

bool VideoRecorder::open_numbered(const std::filesystem::path& dir, const std::string& prefix,
                                  int width, int height, int scale, vpc::Time origin,
                                  std::string& error) {
    // This finds a free number but does not hold it; commit() deals with a name that has been
    // taken by the time of closing.
    const std::optional<std::filesystem::path> free =
        files::first_free_numbered(dir, prefix, "mp4");
    if (!free) {
        error = (dir / (prefix + "-NNN.mp4")).string() + ": every number is taken";
        return false;
    }
    numbered_dir_ = dir;
    numbered_prefix_ = prefix;
    return open_file(free->string(), width, height, scale, origin, error);
}

bool VideoRecorder::open_file(const std::string& file, int width, int height, int scale,
                              vpc::Time origin, std::string& error) {
    const std::optional<VideoContainer> container = video_container(file);
    if (!container) {
        error = file + ": not a video file's name (.mp4, .webm or .mkv)";
        return false;
    }
    // MP4 and WebM store one chroma sample per 2 x 2 pixels and so accept only scales 2, 4, 6 and
    // 8. Matroska keeps full colour and takes 1 to 8.
    const bool subsampled = *container != VideoContainer::kMkv;
    if (scale < 1 || scale > 8 || (subsampled && scale % 2 != 0) || width < 0 || height < 0 ||
        width > 4096 || height > 4096) {
        error = file + ": a video cannot have " + std::to_string(width) + " x " +
                std::to_string(height) + " pixels of " + std::to_string(scale) + " x " +
                std::to_string(scale);
        return false;
    }
    std::string unloaded;
    // The library has to be loaded before the first call through ff(), and the name and size
    // checks come earlier so that a bad request fails without it.
    if (!ffmpeg::load(unloaded)) {
        error = file + ": " + unloaded;
        return false;
    }
    keep_ffmpeg_errors();
    std::string why;
    // Once this succeeds there is a temporary to clean up, so each failure further down discards
    // it before returning.
    if (!out_.open(file, why)) {
        error = file + ": " + why;
        return false;
    }
    file_ = file;
    container_ = *container;
    scale_ = scale;
    origin_ = origin;
    have_frame_ = false;
    error_.clear();
    encoder_ = std::make_unique<Encoder>();
    Encoder& e = *encoder_;
    e.file = out_.stream();
    e.temporary = out_.temporary();
    // setvbuf is only valid before any other operation on the stream, so this precedes the first
    // write.
    std::setvbuf(e.file, nullptr, _IONBF, 0);

    const char* muxer = container_ == VideoContainer::kMp4    ? "mp4"
                        : container_ == VideoContainer::kWebm ? "webm"
                                                              : "matroska";
    int code = ff().avformat_alloc_output_context2(&e.format, nullptr, muxer, file.c_str());
    if (code < 0 || !e.format) {
        fail("start the video", code);
        error = error_;
        out_.discard();
        return false;
    }
    constexpr int kBufferBytes = 1 << 16;
    // The buffer must come from av_malloc, as libavformat may free or reallocate it.
    auto* buffer = static_cast<uint8_t*>(ff().av_malloc(kBufferBytes));
    e.io = buffer ? ff().avio_alloc_context(buffer, kBufferBytes, 1, &e, nullptr, &Encoder::write,
                                            &Encoder::seek)
                  : nullptr;
    if (!e.io) {
        // The buffer passes to the I/O context only when that is created, so here it is still
        // ours. av_free accepts null, which covers a failed av_malloc.
        ff().av_free(buffer);
        fail("start the video", AVERROR(ENOMEM));
        error = error_;
        out_.discard();
        return false;
    }
    e.format->pb = e.io;
    // Tells libavformat that `pb` belongs to the caller, so it does not close it.
    e.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    e.format->opaque = &e;
    e.format->io_open = &Encoder::open_for_reading;
    // With a 0 x 0 mode nothing is started yet: add_frame() takes the size from the first whole
    // frame, or close() falls back to 320 x 200.
    if (width > 0 && height > 0 && !start_encoder(width, height)) {
        error = error_;
        out_.discard();
        return false;
    }
    return true;
}

// Fixes the picture's size for the whole recording. It runs once per recording, and `e.codec`
// being set is what tells add_frame() and close() not to call it again.
bool VideoRecorder::start_encoder(int width, int height) {
    Encoder& e = *encoder_;
    e.mode_width = width;
    e.mode_height = height;
    e.width = width * scale_;
    e.height = height * scale_;
    const char* name = encoder_name(container_);
    const AVCodec* found = ff().avcodec_find_encoder_by_name(name);
    if (!found) {
        error_ = file_ + ": this build of FFmpeg has no " + name + " encoder";
        return false;
    }
    e.codec = ff().avcodec_alloc_context3(found);
    if (!e.codec) {
        fail("start the encoder", AVERROR(ENOMEM));
        return false;
    }
    AVCodecContext& c = *e.codec;
    c.width = e.width;
    c.height = e.height;
    // Shown at 4:3 whatever the mode's pixels.
    ff().av_reduce(&c.sample_aspect_ratio.num, &c.sample_aspect_ratio.den, int64_t{4} * height,
                   int64_t{3} * width, 1 << 16);
    c.time_base = kTicks;
    c.thread_count = 0;  // as many as the host has
    // Some containers keep the codec's headers once, in the file header, instead of in the
    // packets. The flag only takes effect if set before the codec is opened.
    if (e.format->oformat->flags & AVFMT_GLOBALHEADER) c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    // This also chooses the pixel format, which the test below and later convert() depend on.
    set_codec_options(container_, c, &options);
    if (c.pix_fmt == AV_PIX_FMT_YUV420P) {
        // These tags describe the conversion that the palettes go through, so a player undoes the
        // same one. Changing either alone would shift the colours.
        c.color_range = AVCOL_RANGE_MPEG;
        c.colorspace = AVCOL_SPC_SMPTE170M;
        e.colours = ff().sws_getContext(16, 16, AV_PIX_FMT_RGB24, 16, 16, AV_PIX_FMT_YUV444P,
                                        SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr,
                                        nullptr, nullptr);
        if (!e.colours) {
            ff().av_dict_free(&options);
            fail("start the colour conversion", AVERROR(ENOMEM));
            return false;
        }
    }
    int code = ff().avcodec_open2(e.codec, found, &options);
    // avcodec_open2 leaves the options it did not recognise in the dictionary, so it is freed on
    // success and failure alike.
    ff().av_dict_free(&options);
    if (code < 0) {
        fail(std::string("start the ") + name + " encoder", code);
        return false;
    }
    return start_stream();
}

// The stream in the container, its header, and the picture the frames are converted into.
bool VideoRecorder::start_stream() {
    Encoder& e = *encoder_;
    AVCodecContext& c = *e.codec;
    int code = 0;
    e.stream = ff().avformat_new_stream(e.format, nullptr);
    if (!e.stream) {
        fail("start the video", AVERROR(ENOMEM));
        return false;
    }
    e.stream->time_base = kTicks;
    e.stream->sample_aspect_ratio = c.sample_aspect_ratio;
    // Has to follow avcodec_open2, which produces the codec headers copied here, and come before
    // the container's header is written.
    code = ff().avcodec_parameters_from_context(e.stream->codecpar, e.codec);
    if (code < 0) {
        fail("start the video", code);
        return false;
    }
    AVDictionary* muxing = nullptr;
    // This option makes the muxer read the file back while writing the trailer, through
    // open_for_reading().
    if (container_ == VideoContainer::kMp4) ff().av_dict_set(&muxing, "movflags", "+faststart", 0);
    code = ff().avformat_write_header(e.format, &muxing);
    ff().av_dict_free(&muxing);
    if (code < 0) {
        fail("write the video", code);
        return false;
    }
    e.picture = ff().av_frame_alloc();
    e.packet = ff().av_packet_alloc();
    if (!e.picture || !e.packet) {
        fail("start the video", AVERROR(ENOMEM));
        return false;
    }
    e.picture->format = c.pix_fmt;
    e.picture->width = e.width;
    e.picture->height = e.height;
    e.picture->sample_aspect_ratio = c.sample_aspect_ratio;
    e.picture->color_range = c.color_range;
    e.picture->colorspace = c.colorspace;
    // Allocates according to the format, width and height set above, so they have to come first.
    code = ff().av_frame_get_buffer(e.picture, 0);
    if (code < 0) {
        fail("start the video", code);
        return false;
    }
    return true;
}

void VideoRecorder::fail(const std::string& what, int av_error) {
    // Only the first failure is kept, as later ones tend to follow from it.
    if (!error_.empty()) return;
    const int write_errno = encoder_ ? encoder_->write_errno : 0;
    std::string why = write_errno ? std::strerror(write_errno) : av_error_text(av_error);
    // Taken even when it goes unused, so that an old message does not turn up in a later error.
    const std::string logged = take_logged_error();
    if (!write_errno && !logged.empty()) why += " (" + logged + ")";
    error_ = file_ + ": cannot " + what + ": " + why;
}

bool VideoRecorder::add_frame(const vpc::Frame& frame) {
    if (!error_.empty() || !encoder_) return false;
    // An incomplete frame is skipped and reported as success, so recording carries on.
    if (!picture_whole(frame)) return true;
    Encoder& e = *encoder_;
    if (!e.codec && !start_encoder(frame.width, frame.height)) return false;
    // Only the first frame may move the origin; moving it later would shift times already written.
    if (!have_frame_) origin_ = std::min(origin_, frame.start);
    have_frame_ = true;
    const int64_t pts = ticks(frame.start - origin_);
    if (pts <= e.last_pts) return true;  // not after the one before: no frame of its own
    // The end is rounded as a point in time, not the period as a length. When the next frame
    // starts exactly there, its pts equals this end, so rounding leaves no gaps or overlaps.
    const int64_t end = ticks(frame.start + frame.period - origin_);
    // The encoder may still hold a reference to the last picture's buffer. This gives `picture` a
    // buffer of its own in that case, so convert() does not overwrite a frame still waiting to be
    // encoded.
    int code = ff().av_frame_make_writable(e.picture);
    if (code < 0) {
        fail("encode the video", code);
        return false;
    }
    e.convert(frame);
    e.picture->pts = pts;
    e.last_pts = pts;
    // A very short period could round to no ticks at all, so a frame lasts at least one.
    e.durations[pts] = std::max<int64_t>(end - pts, 1);
    if (!e.encode(e.picture, code)) {
        fail("write the video", code);
        return false;
    }
    return true;
}

bool VideoRecorder::close(std::string& error) {
    // There is no encoder before a successful open or after an earlier close, so calling again
    // just repeats the last result.
    if (!encoder_) {
        error = error_;
        return error_.empty();
    }
    Encoder& e = *encoder_;
    // A run that showed no frame still gives a decodable video: one black frame.
    if (error_.empty() && !e.codec)
        start_encoder(e.mode_width > 0 ? e.mode_width : 320,
                      e.mode_height > 0 ? e.mode_height : 200);
    int code = 0;
    // Also true when the encoder was started but no frame reached it. The black frame lasts
    // 25,175,000 / 70 = 359,642 ticks, about 1/70 s.
    if (error_.empty() && e.last_pts == INT64_MIN) {
        code = ff().av_frame_make_writable(e.picture);
        if (code >= 0) {
            e.black();
            e.picture->pts = 0;
            e.last_pts = 0;
            e.durations[0] = kVideoTicksPerSecond / 70;
        }
        if (code < 0 || !e.encode(e.picture, code)) fail("write the video", code);
    }
    // The delayed packets have to be written before the trailer, which completes the container's
    // index.
    if (error_.empty() && !e.encode(nullptr, code)) fail("write the video", code);
    if (error_.empty() && (code = ff().av_write_trailer(e.format)) < 0)
        fail("finish the video", code);
    if (e.io) {
        // The last bytes may still sit in the I/O buffer, so a full disk may show up only now, in
        // io->error, after the trailer call has succeeded.
        ff().avio_flush(e.io);
        if (error_.empty() && e.io->error < 0) fail("write the video", e.io->error);
    }
    // The encoder writes through the output file's stream, so it goes before that file is
    // committed or discarded.
    encoder_.reset();
    if (error_.empty()) commit();
    // Tested again and not written as an else, because commit() itself can set `error_`.
    if (!error_.empty()) out_.discard();
    error = error_;
    return error_.empty();
}

void VideoRecorder::commit() {
    std::string why, placed;
    if (!numbered_dir_) {
        if (!out_.commit(why)) error_ = file_ + ": " + why;
        return;
    }
    // A numbered recording never replaces a file: one made under its name meanwhile makes it
    // take the next free number.
    if (out_.commit_numbered(*numbered_dir_, numbered_prefix_, "mp4", placed, why))
        file_ = placed;
    else
        error_ = file_ + ": " + why;
}

}  // namespace host
