#include "host/capture/capture.h"

#include <gif_lib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "files/output_file.h"
#include "files/png_file.h"
#include "host/capture/video.h"

namespace host {

// ---- PNG ----------------------------------------------------------------------------------------

bool write_png(const std::string& file, int width, int height, const uint8_t* rgb,
               std::string& error) {
    const files::PngPicture picture{width, height, rgb, nullptr};
    std::string why;
    if (files::write_png_file(file, picture, why)) return true;
    error = file + ": " + why;
    return false;
}

bool write_png(const std::string& file, const vpc::Frame& frame, std::string& error) {
    bool valid = frame.has_picture();
    for (size_t y = 0; valid && y < frame.line_palette.size(); ++y)
        valid = frame.line_palette[y] < frame.palettes.size();
    if (!valid) {
        error = file + ": the frame's picture does not match its size";
        return false;
    }
    return write_png(file, frame.width, frame.height, frame.to_rgb().data(), error);
}

// ---- GIF ----------------------------------------------------------------------------------------

namespace {

GifFileType* as_gif(void* gif) {
    return static_cast<GifFileType*>(gif);
}

std::string gif_failure(int code) {
    const char* text = GifErrorString(code);
    return text ? text : "giflib error " + std::to_string(code);
}

// The longest delay one GIF frame can carry (a 16-bit count of hundredths).
constexpr long kMaxDelayCs = 65535;

}  // namespace

GifRecorder::~GifRecorder() {
    stop_workers();
    if (gif_) {
        int code = 0;
        EGifCloseFile(as_gif(gif_), &code);
    }
}

void GifRecorder::Canvas::clear(int canvas_width, int height) {
    width = canvas_width;
    index.assign(static_cast<size_t>(width) * height, 0);
    line_palette.assign(static_cast<size_t>(height), 0);
    palettes.assign(1, vpc::Palette{});
}

// Which entries of two palettes show the same colour (all of them when the palettes are
// equal), looked up once for each pair of palettes met.
class GifRecorder::PaletteMatch {
  public:
    PaletteMatch(const Canvas& a, const Canvas& b)
        : a_(a), b_(b), known_(a.palettes.size() * b.palettes.size()) {}
    // Entry i of the one palette for each i, and whether they are all alike.
    const std::array<bool, 256>& entries(uint16_t pa, uint16_t pb, bool& all) {
        Known& known = known_[size_t{pa} * b_.palettes.size() + pb];
        if (!known.made) {
            const vpc::Palette& x = a_.palettes[pa];
            const vpc::Palette& y = b_.palettes[pb];
            known.all = true;
            for (int i = 0; i < 256; ++i) known.all = (known.same[i] = x[i] == y[i]) && known.all;
            known.made = true;
        }
        all = known.all;
        return known.same;
    }

  private:
    struct Known {
        bool made = false, all = false;
        std::array<bool, 256> same{};
    };
    const Canvas& a_;
    const Canvas& b_;
    std::vector<Known> known_;
};

bool GifRecorder::Canvas::same_row(const Canvas& other, int y, PaletteMatch& match) const {
    const uint16_t pa = line_palette[static_cast<size_t>(y)];
    const uint16_t pb = other.line_palette[static_cast<size_t>(y)];
    bool all = false;
    const std::array<bool, 256>& same = match.entries(pa, pb, all);
    const uint8_t* a = &index[static_cast<size_t>(y) * width];
    const uint8_t* b = &other.index[static_cast<size_t>(y) * width];
    const bool same_indices = std::memcmp(a, b, static_cast<size_t>(width)) == 0;
    if (same_indices && all) return true;
    if (same_indices) {
        for (int x = 0; x < width; ++x)
            if (!same[a[x]]) return false;
        return true;
    }
    // Other indices may still show the same colours.
    const vpc::Palette& mine = palettes[pa];
    const vpc::Palette& theirs = other.palettes[pb];
    for (int x = 0; x < width; ++x)
        if ((a[x] != b[x] || !same[a[x]]) && mine[a[x]] != theirs[b[x]]) return false;
    return true;
}

bool GifRecorder::Canvas::same_picture(const Canvas& other) const {
    PaletteMatch match(*this, other);
    const int height = static_cast<int>(line_palette.size());
    for (int y = 0; y < height; ++y)
        if (!same_row(other, y, match)) return false;
    return true;
}

void GifRecorder::start_workers() {
    stopping_ = false;
    for (int i = 0; i < threads_; ++i) workers_.emplace_back([this] { work(); });
}

void GifRecorder::stop_workers() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
    queue_.clear();
    in_flight_.clear();
}

void GifRecorder::work() {
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(mutex_);
            work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            job = queue_.front();
            queue_.pop_front();
        }
        make_frame(*job);
        {
            std::lock_guard lock(mutex_);
            job->done = true;
        }
        work_done_.notify_all();
    }
}

bool GifRecorder::open(const std::string& file, int width, int height, int sample_cs,
                       std::string& error) {
    numbered_dir_.reset();
    return open_file(file, width, height, sample_cs, error);
}

bool GifRecorder::open_numbered(const std::filesystem::path& dir, const std::string& prefix,
                                int width, int height, int sample_cs, std::string& error) {
    const std::optional<std::filesystem::path> free =
        files::first_free_numbered(dir, prefix, "gif");
    if (!free) {
        error = (dir / (prefix + "-NNN.gif")).string() + ": every number is taken";
        return false;
    }
    numbered_dir_ = dir;
    numbered_prefix_ = prefix;
    return open_file(free->string(), width, height, sample_cs, error);
}

int GifRecorder::write_bytes(void* gif, const uint8_t* bytes, int count) {
    auto* self = static_cast<GifRecorder*>(as_gif(gif)->UserData);
    const size_t written = std::fwrite(bytes, 1, static_cast<size_t>(count), self->out_.stream());
    if (written != static_cast<size_t>(count) && self->write_errno_ == 0)
        self->write_errno_ = errno ? errno : EIO;
    return static_cast<int>(written);
}

std::string GifRecorder::write_failure(int gif_error) const {
    return file_ + ": cannot write the GIF: " +
           (write_errno_ ? std::strerror(write_errno_) : gif_failure(gif_error));
}

bool GifRecorder::open_file(const std::string& file, int width, int height, int sample_cs,
                            std::string& error) {
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535) {
        error =
            file + ": a GIF cannot be " + std::to_string(width) + " x " + std::to_string(height);
        return false;
    }
    std::string why;
    if (!out_.open(file, why)) {
        error = file + ": " + why;
        return false;
    }
    write_errno_ = 0;
    int code = 0;
    GifFileType* gif = EGifOpen(
        this,
        [](GifFileType* g, const GifByteType* bytes, int count) {
            return write_bytes(g, bytes, count);
        },
        &code);
    if (!gif) {
        out_.discard();
        error = file + ": cannot create the file: " + gif_failure(code);
        return false;
    }
    gif_ = gif;
    file_ = file;
    width_ = width;
    height_ = height;
    sample_cs_ = std::max(sample_cs, 2);
    EGifSetGifVersion(gif, true);
    // No global colour table: every frame brings its own.
    if (EGifPutScreenDesc(gif, width, height, 8, 0, nullptr) == GIF_ERROR) {
        error = write_failure(gif->Error);
        return false;
    }
    // The NETSCAPE2.0 application extension: loop for ever.
    static const GifByteType kApplication[] = {'N', 'E', 'T', 'S', 'C', 'A',
                                               'P', 'E', '2', '.', '0'};
    static const GifByteType kLoop[] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(gif, sizeof kApplication, kApplication) == GIF_ERROR ||
        EGifPutExtensionBlock(gif, sizeof kLoop, kLoop) == GIF_ERROR ||
        EGifPutExtensionTrailer(gif) == GIF_ERROR) {
        error = write_failure(gif->Error);
        return false;
    }
    pending_.clear(width, height);
    written_.reset();
    pending_samples_ = 0;
    frames_written_ = 0;
    start_workers();
    return true;
}

void GifRecorder::take_sample(const vpc::Frame& frame, Canvas& into) const {
    const size_t pixels = static_cast<size_t>(width_) * height_;
    into.palettes = frame.palettes;
    if (frame.width == width_ && frame.height == height_) {
        into.index = frame.index;
        into.line_palette = frame.line_palette;
    } else {
        into.index.resize(pixels);
        into.line_palette.resize(static_cast<size_t>(height_));
        for (int y = 0; y < height_; ++y) {
            int sy = static_cast<int>(static_cast<int64_t>(y) * frame.height / height_);
            into.line_palette[static_cast<size_t>(y)] = frame.line_palette[static_cast<size_t>(sy)];
            const uint8_t* from = &frame.index[static_cast<size_t>(sy) * frame.width];
            uint8_t* to = &into.index[static_cast<size_t>(y) * width_];
            for (int x = 0; x < width_; ++x)
                to[x] = from[static_cast<int64_t>(x) * frame.width / width_];
        }
    }
    into.width = width_;
}

bool GifRecorder::add_sample(const vpc::Frame& frame) {
    if (!gif_ || !error_.empty()) return false;
    bool valid = frame.has_picture();
    for (size_t y = 0; valid && y < frame.line_palette.size(); ++y)
        valid = frame.line_palette[y] < frame.palettes.size();
    if (!valid) {
        error_ = file_ + ": a frame's picture does not match its size";
        return false;
    }
    take_sample(frame, sample_);
    if (pending_samples_ > 0 && sample_.same_picture(pending_) &&
        (pending_samples_ + 1) * sample_cs_ <= kMaxDelayCs) {
        ++pending_samples_;
        return true;
    }
    if (pending_samples_ > 0 && !flush_pending()) return false;
    std::swap(pending_, sample_);
    pending_samples_ = 1;
    return true;
}

// The rectangle to write: the whole picture at first, then what changed since the frame before
// (the earlier frames stay underneath).
void GifRecorder::changed_rectangle(Job& job) {
    const Canvas& picture = *job.picture;
    const int width = picture.width, height = static_cast<int>(picture.line_palette.size());
    int left = 0, top = 0, right = width, bottom = height;  // right and bottom exclusive
    if (job.previous) {
        const Canvas& before = *job.previous;
        left = width;
        right = 0;
        top = -1;
        auto same = [&](int x, int y) {
            const uint8_t* a = picture.colour(x, y);
            const uint8_t* b = before.colour(x, y);
            return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
        };
        PaletteMatch match(picture, before);
        for (int y = 0; y < height; ++y) {
            if (picture.same_row(before, y, match)) continue;
            if (top < 0) top = y;
            bottom = y + 1;
            int x = 0;
            while (same(x, y)) ++x;
            left = std::min(left, x);
            x = width - 1;
            while (same(x, y)) --x;
            right = std::max(right, x + 1);
        }
        // Nothing changed (a delay longer than one frame carries): one unchanged pixel.
        if (top < 0) {
            left = top = 0;
            right = bottom = 1;
        }
    }
    job.left = left, job.top = top, job.width = right - left, job.height = bottom - top;
}

// The rectangle's own colours, in the order they first appear: looked up once for each DAC entry
// of each palette met, then by index. False when there are more than 256.
bool GifRecorder::exact_colours(Job& job) {
    const Canvas& picture = *job.picture;
    std::vector<int16_t> slot(picture.palettes.size() * 256, -1);
    std::unordered_map<uint32_t, uint8_t> index_of;
    std::vector<uint8_t>& colours = job.colours;
    size_t i = 0;
    for (int y = job.top; y < job.top + job.height; ++y) {
        const uint16_t id = picture.line_palette[static_cast<size_t>(y)];
        const vpc::Palette& palette = picture.palettes[id];
        int16_t* slot_of = &slot[size_t{id} * 256];
        const uint8_t* in = &picture.index[static_cast<size_t>(y) * picture.width + job.left];
        for (int x = 0; x < job.width; ++x) {
            int16_t at = slot_of[in[x]];
            if (at < 0) {
                const auto& c = palette[in[x]];
                uint32_t key = (uint32_t{c[0]} << 16) | (uint32_t{c[1]} << 8) | c[2];
                auto found = index_of.find(key);
                if (found == index_of.end()) {
                    if (colours.size() == 256 * 3) return false;
                    found = index_of.emplace(key, static_cast<uint8_t>(colours.size() / 3)).first;
                    colours.insert(colours.end(), c.begin(), c.end());
                }
                at = slot_of[in[x]] = found->second;
            }
            job.indices[i++] = static_cast<uint8_t>(at);
        }
    }
    int table_size = 2;
    while (table_size * 3 < static_cast<int>(colours.size())) table_size *= 2;
    colours.resize(static_cast<size_t>(table_size) * 3, 0);
    return true;
}

// More than 256 colours: giflib's median-cut quantiser picks 256.
bool GifRecorder::quantised_colours(Job& job) {
    const Canvas& picture = *job.picture;
    const size_t pixels = job.indices.size();
    std::vector<GifByteType> red(pixels), green(pixels), blue(pixels);
    for (size_t k = 0; k < pixels; ++k) {
        const int y = job.top + static_cast<int>(k / static_cast<size_t>(job.width));
        const int x = job.left + static_cast<int>(k % static_cast<size_t>(job.width));
        const uint8_t* p = picture.colour(x, y);
        red[k] = p[0];
        green[k] = p[1];
        blue[k] = p[2];
    }
    int table_size = 256;
    std::vector<GifColorType> map(256, GifColorType{0, 0, 0});
    // giflib's quantiser sorts through a static of its own: one frame at a time.
    static std::mutex quantiser;
    std::lock_guard lock(quantiser);
    if (GifQuantizeBuffer(static_cast<unsigned>(job.width), static_cast<unsigned>(job.height),
                          &table_size, red.data(), green.data(), blue.data(), job.indices.data(),
                          map.data()) == GIF_ERROR) {
        job.error = "cannot reduce a frame to 256 colours";
        return false;
    }
    job.colours.resize(256 * 3);
    for (size_t k = 0; k < 256; ++k) {
        job.colours[k * 3] = map[k].Red;
        job.colours[k * 3 + 1] = map[k].Green;
        job.colours[k * 3 + 2] = map[k].Blue;
    }
    return true;
}

void GifRecorder::make_frame(Job& job) {
    changed_rectangle(job);
    job.indices.resize(static_cast<size_t>(job.width) * job.height);
    if (!exact_colours(job)) {
        job.colours.clear();
        if (!quantised_colours(job)) return;
    }
    const auto table_size = static_cast<unsigned>(job.colours.size() / 3);
    job.bits = std::max(2, static_cast<int>(std::bit_width(table_size)) - 1);
    gif_image_data(job.indices.data(), job.indices.size(), job.bits, job.data);
    // The pictures are no longer needed once the frame is made.
    job.picture.reset();
    job.previous.reset();
}

bool GifRecorder::flush_pending() {
    auto job = std::make_shared<Job>();
    auto picture = std::make_shared<Canvas>(std::move(pending_));
    job->picture = picture;
    job->previous = written_;
    written_ = picture;

    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_DO_NOT;
    control.UserInputFlag = false;
    control.DelayTime = static_cast<int>(pending_samples_ * sample_cs_);
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    EGifGCBToExtension(&control, job->control.data());

    ++frames_written_;
    pending_samples_ = 0;

    in_flight_.push_back(job);
    if (workers_.empty()) {
        make_frame(*job);
        job->done = true;
    } else {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(job);
        }
        work_ready_.notify_one();
    }
    return write_ready(false);
}

bool GifRecorder::write_ready(bool all) {
    // A few frames per worker may wait; beyond that the caller waits for the oldest.
    const size_t most = 4 * static_cast<size_t>(std::max(threads_, 1));
    while (!in_flight_.empty()) {
        std::shared_ptr<Job> job = in_flight_.front();
        {
            std::unique_lock lock(mutex_);
            if (!job->done) {
                if (!all && in_flight_.size() <= most) break;
                work_done_.wait(lock, [&] { return job->done; });
            }
        }
        in_flight_.pop_front();
        if (error_.empty() && !job->error.empty()) error_ = file_ + ": " + job->error;
        if (error_.empty()) write_job(*job);
    }
    return error_.empty();
}

bool GifRecorder::write_job(const Job& job) {
    GifFileType* gif = as_gif(gif_);
    const int table_size = static_cast<int>(job.colours.size() / 3);
    ColorMapObject* map = GifMakeMapObject(table_size, nullptr);
    if (map)
        for (int k = 0; k < table_size; ++k)
            map->Colors[k] = {job.colours[static_cast<size_t>(k) * 3],
                              job.colours[static_cast<size_t>(k) * 3 + 1],
                              job.colours[static_cast<size_t>(k) * 3 + 2]};
    bool ok =
        map && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, job.control.data()) != GIF_ERROR &&
        EGifPutImageDesc(gif, job.left, job.top, job.width, job.height, false, map) != GIF_ERROR;
    GifFreeMapObject(map);
    // giflib has written the code size; the sub-blocks follow, then the empty one.
    for (size_t at = 1; ok && job.data[at] != 0; at += job.data[at] + size_t{1})
        ok = EGifPutCodeNext(gif, &job.data[at]) != GIF_ERROR;
    ok = ok && EGifPutCodeNext(gif, nullptr) != GIF_ERROR;
    if (!ok) error_ = write_failure(gif->Error);
    return ok;
}

bool GifRecorder::close(std::string& error) {
    if (!gif_) {
        error = error_;
        return error_.empty();
    }
    // A run that showed no frame still gives a decodable GIF: one black frame.
    if (error_.empty() && pending_samples_ == 0 && frames_written_ == 0) {
        pending_.clear(width_, height_);
        pending_samples_ = 1;
    }
    if (error_.empty() && pending_samples_ > 0) flush_pending();
    write_ready(true);
    stop_workers();
    int code = 0;
    if (EGifCloseFile(as_gif(gif_), &code) == GIF_ERROR && error_.empty())
        error_ = file_ + ": cannot finish the GIF: " + gif_failure(code);
    gif_ = nullptr;
    if (error_.empty()) commit();
    if (!error_.empty()) out_.discard();
    error = error_;
    return error_.empty();
}

void GifRecorder::commit() {
    std::string why, placed;
    if (!numbered_dir_) {
        if (!out_.commit(why)) error_ = file_ + ": " + why;
        return;
    }
    // A numbered recording never replaces a file: one made under its name meanwhile makes it
    // take the next free number.
    if (out_.commit_numbered(*numbered_dir_, numbered_prefix_, "gif", placed, why))
        file_ = placed;
    else
        error_ = file_ + ": " + why;
}

// ---- the executables' encoders ------------------------------------------------------------------

namespace {

class PictureFiles : public FileEncoders {
  public:
    bool write_png(const std::string& file, int width, int height, const uint8_t* rgb,
                   std::string& error) override {
        return host::write_png(file, width, height, rgb, error);
    }
    std::unique_ptr<FrameRecording> open_gif(const std::string& file, bool numbered, int width,
                                             int height, int sample_cs,
                                             std::string& error) override {
        auto gif = std::make_unique<GifRecorder>();
        const std::filesystem::path where(file);
        const bool opened = numbered
                                ? gif->open_numbered(where.parent_path(), where.filename().string(),
                                                     width, height, sample_cs, error)
                                : gif->open(file, width, height, sample_cs, error);
        if (!opened) return nullptr;
        return gif;
    }
    std::unique_ptr<VideoRecording> open_video(const std::string& file, bool numbered, int width,
                                               int height, int scale, vpc::Time origin,
                                               std::string& error) override {
        auto video = std::make_unique<VideoRecorder>();
        const std::filesystem::path where(file);
        const bool opened =
            numbered ? video->open_numbered(where.parent_path(), where.filename().string(), width,
                                            height, scale, origin, error)
                     : video->open(file, width, height, scale, origin, error);
        if (!opened) return nullptr;
        return video;
    }
};

}  // namespace

FileEncoders& picture_files() {
    static PictureFiles files;
    return files;
}

}  // namespace host
