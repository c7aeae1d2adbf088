/*
 * Writes pictures to disk in two formats and picks the frames that go into them. The two write_png
 * functions end in one libpng writer, whose errors come back by longjmp. FrameSampler holds the
 * last completed frame and hands it to callbacks whose times have passed, so a request is answered
 * when a later frame or finish() proves no better frame can come. GifRecorder keeps one pending
 * picture, counts equal samples into its delay, and writes it through flush_pending when a
 * different picture arrives or at close(). A recorder must be opened before samples are added, and
 * the first error it stores stops later samples and is what close() reports.
 */
#include "host/capture.h"

#include <gif_lib.h>
#include <png.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <unordered_map>

#include "vpc/scheduler.h"

namespace host {

// A frame with start 100 and period 20 completes at 120, the same instant at which its successor
// starts.
vpc::Time completion_time(const vpc::Frame& frame) {
    return frame.start + frame.period;
}

// ---- PNG ----------------------------------------------------------------------------------------

namespace {

// Reached from libpng's error callback through its error pointer. It must live in write_png's own
// stack frame, since a longjmp is valid only while the function that called setjmp is still
// running.
struct PngFailure {
    char message[200];
    std::jmp_buf jump;
};

// libpng requires that an error handler does not return, hence the longjmp. The text is copied
// first, cut to 199 characters plus the terminator, so it can be read after the jump without
// relying on libpng's storage.
void png_failed(png_structp png, png_const_charp message) {
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    std::snprintf(failure->message, sizeof failure->message, "%s", message);
    std::longjmp(failure->jump, 1);
}

// An empty handler keeps libpng from printing warnings to stderr; the write simply goes on.
void png_warned(png_structp, png_const_charp) {}

}  // namespace

// Errors after setjmp land in one branch that releases libpng's structures and the stream. `out`,
// `png` and `info` are set before setjmp and not reassigned afterwards, so their values are still
// defined after the jump.
bool write_png(const std::string& file, int width, int height, const uint8_t* rgb,
               std::string& error) {
    if (width <= 0 || height <= 0) {
        error = file + ": no picture to write (" + std::to_string(width) + " x " +
                std::to_string(height) + ")";
        return false;
    }
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) {
        error = file + ": cannot create the file: " + std::strerror(errno);
        return false;
    }
    PngFailure failure{};
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, png_failed, png_warned);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        // Also correct when `png` itself is null. No info struct exists on this path, so none is
        // passed.
        png_destroy_write_struct(&png, nullptr);
        std::fclose(out);
        error = file + ": libpng could not start";
        return false;
    }
    // setjmp returns 0 on the first pass and 1 when png_failed jumps back. It has to precede the
    // libpng calls below, because an error raised before it would jump to an unset buffer.
    if (setjmp(failure.jump)) {
        png_destroy_write_struct(&png, &info);
        std::fclose(out);
        error = file + ": cannot write the PNG: " + failure.message;
        return false;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows are packed without padding: at width 640, row 2 starts at byte 2 x 640 x 3 = 3840. The
    // cast makes the product size_t, so a large picture does not overflow int.
    for (int y = 0; y < height; ++y) png_write_row(png, rgb + static_cast<size_t>(y) * width * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only now, so a full disk can first show here and the
    // result has to be checked.
    if (std::fclose(out) != 0) {
        error = file + ": cannot write the file: " + std::strerror(errno);
        return false;
    }
    return true;
}

// The size check keeps the row loop from reading past the frame's buffer. An empty frame of 0 x 0
// passes it and is refused by the other overload.
bool write_png(const std::string& file, const vpc::Frame& frame, std::string& error) {
    if (frame.rgb.size() != static_cast<size_t>(frame.width) * frame.height * 3) {
        error = file + ": the frame's picture does not match its size";
        return false;
    }
    return write_png(file, frame.width, frame.height, frame.rgb.data(), error);
}

// ---- Sampling -----------------------------------------------------------------------------------

void FrameSampler::add_timeline(vpc::Time first, vpc::Time period, Take take) {
    requests_.push_back({first, std::max<vpc::Time>(period, 1), std::move(take)});
}

void FrameSampler::add_time(vpc::Time at, Take take) {
    requests_.push_back({at, 0, std::move(take)});
}

// Answers the requests due by `limit` with the frame held now, or nullptr before the first one.
// Requests are served one after another, so times rise within a timeline but not across different
// requests. A callback must not add requests, since growing the vector would invalidate `request`.
void FrameSampler::take_before(vpc::Time limit, bool inclusive) {
    const vpc::Frame* frame = have_frame_ ? &last_ : nullptr;
    for (size_t i = 0; i < requests_.size();) {
        Request& request = requests_[i];
        bool due = inclusive ? request.at <= limit : request.at < limit;
        if (!due) {
            ++i;
        } else if (request.period > 0) {
            // The index stays put, so the same timeline is tested again until it passes the limit.
            // With at = 0, period 50 and limit 120 it gives 0, 50 and 100, and then waits at 150.
            request.take(frame, request.at);
            request.at += request.period;
        } else {
            request.take(frame, request.at);
            // Erasing moves the next request into slot i, so the index must not advance here.
            requests_.erase(requests_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

// The old frame answers the waiting times before it is replaced. The limit is exclusive because a
// request at exactly the new completion time belongs to the new frame. With completions at 100 and
// 120, a request for 110 gets the first frame now, while one for 120 waits for the following call
// and gets the second.
void FrameSampler::frame_completed(const vpc::Frame& frame) {
    take_before(completion_time(frame), false);
    last_ = frame;
    have_frame_ = true;
}

void FrameSampler::finish(vpc::Time end) {
    // Inclusive, because a frame completing exactly at `end` has already been stored and no later
    // one is awaited. Requests beyond `end` stay in the list.
    take_before(end, true);
}

vpc::Time FrameSampler::next_time() const {
    vpc::Time next = vpc::Scheduler::kNever;
    for (const Request& request : requests_) next = std::min(next, request.at);
    return next;
}

// ---- GIF ----------------------------------------------------------------------------------------

namespace {

GifFileType* as_gif(void* gif) {
    return static_cast<GifFileType*>(gif);
}

// GifErrorString returns null for codes it does not know, so the number is reported instead.
std::string gif_failure(int code) {
    const char* text = GifErrorString(code);
    return text ? text : "giflib error " + std::to_string(code);
}

// The longest delay one GIF frame can carry (a 16-bit count of hundredths).
constexpr long kMaxDelayCs = 65535;

}  // namespace

// Closes a recording for which close() was not called. The pending picture is not written in that
// case.
GifRecorder::~GifRecorder() {
    if (gif_) {
        int code = 0;
        EGifCloseFile(as_gif(gif_), &code);
    }
}

bool GifRecorder::open(const std::string& file, int width, int height, int sample_cs,
                       std::string& error) {
    return open_file(file, width, height, sample_cs, false, error);
}

// Tries to create the names in turn, and moves on only when the failure was an existing file.
// Another failure, such as a missing directory, ends the search with its own error. Numbers have
// at least three digits: 7 gives 007, and 1000 gives 1000.
bool GifRecorder::open_numbered(const std::filesystem::path& dir, const std::string& prefix,
                                int width, int height, int sample_cs, std::string& error) {
    for (int n = 1; n < 10000; ++n) {
        char name[64];
        std::snprintf(name, sizeof name, "%s-%03d.gif", prefix.c_str(), n);
        const std::string file = (dir / name).string();
        if (open_file(file, width, height, sample_cs, true, error)) return true;
        if (!error_exists_) return false;
    }
    error = (dir / (prefix + "-NNN.gif")).string() + ": every number is taken";
    return false;
}

bool GifRecorder::open_file(const std::string& file, int width, int height, int sample_cs,
                            bool exclusive, std::string& error) {
    // Cleared first so that a refusal for size is not mistaken by open_numbered for a name already
    // taken.
    error_exists_ = false;
    // GIF stores its width and height in 16 bits.
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535) {
        error =
            file + ": a GIF cannot be " + std::to_string(width) + " x " + std::to_string(height);
        return false;
    }
    // Created as any other file the user makes (giflib's own open gives it mode 0600).
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC), 0666);
    if (fd < 0) {
        // O_EXCL makes the existence test and the creation one step, so two programs cannot both
        // claim a name. EEXIST is what sends open_numbered to the next number.
        error_exists_ = errno == EEXIST;
        error = file + ": cannot create the file: " + std::strerror(errno);
        return false;
    }
    int code = 0;
    // Once this succeeds the descriptor belongs to giflib, and EGifCloseFile closes it.
    GifFileType* gif = EGifOpenFileHandle(fd, &code);
    if (!gif) {
        ::close(fd);
        error = file + ": cannot create the file: " + gif_failure(code);
        return false;
    }
    gif_ = gif;
    file_ = file;
    width_ = width;
    height_ = height;
    // Delays of 0 or 1 hundredths are raised to 2, as many viewers play such short delays far
    // slower than asked.
    sample_cs_ = std::max(sample_cs, 2);
    // `true` selects GIF89a, the version that has the extensions used for looping and for delays.
    EGifSetGifVersion(gif, true);
    // No global colour table: every frame brings its own.
    if (EGifPutScreenDesc(gif, width, height, 8, 0, nullptr) == GIF_ERROR) {
        error = file + ": cannot write the GIF: " + gif_failure(gif->Error);
        return false;
    }
    // The NETSCAPE2.0 application extension: loop for ever.
    static const GifByteType kApplication[] = {'N', 'E', 'T', 'S', 'C', 'A',
                                               'P', 'E', '2', '.', '0'};
    // 1 is the sub-block's id; the two bytes after it are the repeat count, low byte first, where
    // 0 means no end.
    static const GifByteType kLoop[] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(gif, sizeof kApplication, kApplication) == GIF_ERROR ||
        EGifPutExtensionBlock(gif, sizeof kLoop, kLoop) == GIF_ERROR ||
        EGifPutExtensionTrailer(gif) == GIF_ERROR) {
        error = file + ": cannot write the GIF: " + gif_failure(gif->Error);
        return false;
    }
    pending_.assign(static_cast<size_t>(width) * height * 3, 0);
    written_.assign(pending_.size(), 0);
    pending_samples_ = 0;
    return true;
}

// Merges the sample into the pending picture or starts a new one. The write happens a picture
// late, because a delay is known only once the picture changes. After a failure `error_` stays set
// and further samples are refused.
bool GifRecorder::add_sample(const vpc::Frame& frame) {
    if (!gif_ || !error_.empty()) return false;
    if (frame.width <= 0 || frame.height <= 0 ||
        frame.rgb.size() != static_cast<size_t>(frame.width) * frame.height * 3) {
        error_ = file_ + ": a frame's picture does not match its size";
        return false;
    }
    const std::vector<uint8_t>* picture = &frame.rgb;
    if (frame.width != width_ || frame.height != height_) {
        scaled_.resize(pending_.size());
        for (int y = 0; y < height_; ++y) {
            int sy = static_cast<int>(static_cast<int64_t>(y) * frame.height / height_);
            for (int x = 0; x < width_; ++x) {
                int sx = static_cast<int>(static_cast<int64_t>(x) * frame.width / width_);
                std::memcpy(&scaled_[(static_cast<size_t>(y) * width_ + x) * 3],
                            &frame.rgb[(static_cast<size_t>(sy) * frame.width + sx) * 3], 3);
            }
        }
        picture = &scaled_;
    }
    // A sample is merged only if the longer delay still fits. At 2 hundredths a sample, 32767
    // samples make 65534; one more would make 65536, so an equal picture then starts a new frame.
    if (pending_samples_ > 0 && *picture == pending_ &&
        (pending_samples_ + 1) * sample_cs_ <= kMaxDelayCs) {
        ++pending_samples_;
        return true;
    }
    // The old picture has to be written before the next line overwrites it.
    if (pending_samples_ > 0 && !flush_pending()) return false;
    pending_ = *picture;
    pending_samples_ = 1;
    return true;
}

// Finds the changed rectangle by comparing pending_ with written_, builds its colour table and
// writes delay, descriptor and rows. The frame count and the two pictures change only after the
// writes succeed.
bool GifRecorder::flush_pending() {
    GifFileType* gif = as_gif(gif_);
    const size_t row_bytes = static_cast<size_t>(width_) * 3;

    // The rectangle to write: the whole picture at first, then what changed since the frame
    // before (the earlier frames stay underneath).
    int left = 0, top = 0, right = width_, bottom = height_;  // right and bottom exclusive
    if (frames_written_ > 0) {
        // Starts from an inside-out rectangle so that the first changed row sets each side.
        // Changes at x = 10 in row 4 and x = 30 in row 7 give left 10, right 31, top 4, bottom 8:
        // 21 x 4 pixels.
        left = width_;
        right = 0;
        top = -1;
        for (int y = 0; y < height_; ++y) {
            const uint8_t* now = pending_.data() + static_cast<size_t>(y) * row_bytes;
            const uint8_t* before = written_.data() + static_cast<size_t>(y) * row_bytes;
            if (std::memcmp(now, before, row_bytes) == 0) continue;
            if (top < 0) top = y;
            bottom = y + 1;
            // The row is known to differ, so both scans below stop at a changed pixel without
            // testing the row's ends.
            int x = 0;
            while (std::memcmp(now + x * 3, before + x * 3, 3) == 0) ++x;
            left = std::min(left, x);
            x = width_ - 1;
            while (std::memcmp(now + x * 3, before + x * 3, 3) == 0) --x;
            right = std::max(right, x + 1);
        }
        // Nothing changed (a delay longer than one frame carries): one unchanged pixel.
        if (top < 0) {
            left = top = 0;
            right = bottom = 1;
        }
    }
    const int rect_width = right - left, rect_height = bottom - top;
    const size_t pixels = static_cast<size_t>(rect_width) * rect_height;
    // Maps a position in the rectangle to its pixel in the full picture. With left 10, top 4 and
    // width 21, i = 25 is row 5, column 14.
    auto pixel = [&](size_t i) {
        size_t y = static_cast<size_t>(top) + i / static_cast<size_t>(rect_width);
        size_t x = static_cast<size_t>(left) + i % static_cast<size_t>(rect_width);
        return pending_.data() + y * row_bytes + x * 3;
    };

    // The rectangle's own colours, in the order they first appear.
    std::unordered_map<uint32_t, uint8_t> index_of;
    std::vector<GifColorType> colours;
    std::vector<GifByteType> indices(pixels);
    bool exact = true;
    for (size_t i = 0; i < pixels && exact; ++i) {
        const uint8_t* p = pixel(i);
        uint32_t key = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
        auto found = index_of.find(key);
        if (found == index_of.end()) {
            // Tested before adding, so indices stop at 255 and fit a byte. The 257th colour ends
            // the exact attempt, and the quantiser then refills `indices` from the start.
            if (colours.size() == 256) {
                exact = false;
                break;
            }
            found = index_of.emplace(key, static_cast<uint8_t>(colours.size())).first;
            colours.push_back({p[0], p[1], p[2]});
        }
        indices[i] = found->second;
    }
    // GIF colour tables have a power of two entries, at least 2. Five colours give a table of 8,
    // with the last three padded black and not referenced.
    int table_size = 2;
    if (exact) {
        while (table_size < static_cast<int>(colours.size())) table_size *= 2;
        colours.resize(static_cast<size_t>(table_size), GifColorType{0, 0, 0});
    } else {
        // GifQuantizeBuffer takes the three channels as separate planes.
        std::vector<GifByteType> red(pixels), green(pixels), blue(pixels);
        for (size_t i = 0; i < pixels; ++i) {
            const uint8_t* p = pixel(i);
            red[i] = p[0];
            green[i] = p[1];
            blue[i] = p[2];
        }
        table_size = 256;
        colours.assign(256, GifColorType{0, 0, 0});
        if (GifQuantizeBuffer(static_cast<unsigned>(rect_width), static_cast<unsigned>(rect_height),
                              &table_size, red.data(), green.data(), blue.data(), indices.data(),
                              colours.data()) == GIF_ERROR) {
            error_ = file_ + ": cannot reduce a frame to 256 colours";
            return false;
        }
        // The quantiser may report fewer colours than asked for, but the table must keep a size
        // that is a power of two.
        table_size = 256;
    }

    GraphicsControlBlock control{};
    // Leaving each frame in place is what allows the next one to carry just its changed rectangle.
    control.DisposalMode = DISPOSE_DO_NOT;
    control.UserInputFlag = false;
    control.DelayTime = static_cast<int>(pending_samples_ * sample_cs_);
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);

    ColorMapObject* map = GifMakeMapObject(table_size, colours.data());
    // The control extension applies to the image that follows it, so it has to be written before
    // the descriptor.
    bool ok = map && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) != GIF_ERROR &&
              EGifPutImageDesc(gif, left, top, rect_width, rect_height, false, map) != GIF_ERROR;
    for (int y = 0; ok && y < rect_height; ++y)
        ok = EGifPutLine(gif, indices.data() + static_cast<size_t>(y) * rect_width, rect_width) !=
             GIF_ERROR;
    // giflib made its own copy of the table for the descriptor, so this one can go whether or not
    // the writes succeeded.
    GifFreeMapObject(map);
    if (!ok) {
        error_ = file_ + ": cannot write the GIF: " + gif_failure(gif->Error);
        return false;
    }
    ++frames_written_;
    pending_samples_ = 0;
    // written_ takes the new picture without copying. pending_ gets the older buffer, whose stale
    // content does not matter because pending_samples_ is 0 until it is filled again.
    written_.swap(pending_);
    return true;
}

// On a recorder that is not open, this just returns the stored result, so a second call is
// harmless.
bool GifRecorder::close(std::string& error) {
    if (!gif_) {
        error = error_;
        return error_.empty();
    }
    // A run that showed no frame still gives a decodable GIF: one black frame.
    if (error_.empty() && pending_samples_ == 0 && frames_written_ == 0) {
        std::fill(pending_.begin(), pending_.end(), 0);
        pending_samples_ = 1;
    }
    // The return value is not needed: a failure is in error_, which is tested below.
    if (error_.empty() && pending_samples_ > 0) flush_pending();
    int code = 0;
    // Closing writes the trailer and can fail by itself. An earlier error is kept, since it is
    // nearer to the cause.
    if (EGifCloseFile(as_gif(gif_), &code) == GIF_ERROR && error_.empty())
        error_ = file_ + ": cannot finish the GIF: " + gif_failure(code);
    gif_ = nullptr;
    error = error_;
    return error_.empty();
}

}  // namespace host
