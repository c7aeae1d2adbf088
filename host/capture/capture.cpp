/*
 * Writes PNG pictures and records animated GIFs with frames prepared on several threads.
 * add_sample copies a frame into a canvas and merges equal ones; flush_pending turns a finished
 * picture into a Job, which a worker passes to make_frame. Jobs may finish in any order, but
 * write_done writes them from the front of in_flight_, so the file keeps the order of the samples.
 * mutex_ guards the queues, the counters and write_error_, while error_ is used by the recording's
 * caller, which collects worker errors in write_ready. close() must drain the jobs and stop the
 * workers before it ends and commits the file. PictureFiles offers these writers, and the video
 * recorder, through one interface.
 */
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
    // A null palette marks the pixels as RGB, three bytes each.
    const files::PngPicture picture{width, height, rgb, nullptr};
    std::string why;
    if (files::write_png_file(file, picture, why)) return true;
    error = file + ": " + why;
    return false;
}

// Beyond the frame's own check, each line's palette number must name an existing palette, because
// the conversion to RGB looks colours up through it. With 2 palettes, a line numbered 2 is
// refused.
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

constexpr size_t kStreamBuffer = size_t{1} << 20;

}  // namespace

// Workers write through gif_, so they must be joined before giflib frees it. No commit happens
// here: a recording is put in place only by close().
GifRecorder::~GifRecorder() {
    stop_workers();
    if (gif_) {
        int code = 0;
        EGifCloseFile(as_gif(gif_), &code);
    }
}

// With threads_ at 0 no worker is made, and flush_pending then does the work in the caller's
// thread. stopping_ needs no lock here because it is set before the threads start.
void GifRecorder::start_workers() {
    stopping_ = false;
    for (int i = 0; i < threads_; ++i) workers_.emplace_back([this] { work(); });
}

// Workers leave only when the queue is empty, so jobs already queued are still made before join
// returns. Calling it again with no workers is harmless.
void GifRecorder::stop_workers() {
    {
        // Setting the flag under the lock prevents a lost wake-up: a worker cannot test the
        // condition, miss the change and then go to sleep.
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
            // Other threads see this count only while the worker sleeps, since the lock is given
            // up just inside the wait. flush_pending uses it to decide whether to wake one.
            ++waiting_;
            work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            --waiting_;
            // An empty queue after the wait means that stopping_ ended it.
            if (queue_.empty()) return;
            job = queue_.front();
            queue_.pop_front();
        }
        // Runs without the lock, which is what lets several frames be made at once.
        make_frame(*job);
        std::unique_lock lock(mutex_);
        job->done = true;
        write_done(lock);
    }
}

bool GifRecorder::open(const std::string& file, int width, int height, int sample_cs,
                       std::string& error) {
    // An empty numbered_dir_ is how commit() knows to use the plain name.
    numbered_dir_.reset();
    return open_file(file, width, height, sample_cs, error);
}

bool GifRecorder::open_numbered(const std::filesystem::path& dir, const std::string& prefix,
                                int width, int height, int sample_cs, std::string& error) {
    // The number found here is provisional, as another program may take it during the recording;
    // commit() settles the final name.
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

// giflib's output callback, also called directly by write_job. UserData is the recorder given to
// EGifOpen. A short count tells giflib that the write failed.
int GifRecorder::write_bytes(void* gif, const uint8_t* bytes, int count) {
    auto* self = static_cast<GifRecorder*>(as_gif(gif)->UserData);
    const size_t written = std::fwrite(bytes, 1, static_cast<size_t>(count), self->out_.stream());
    // Keeps the first system error, which is closest to the cause. EIO stands in when errno is 0,
    // so that a failure is not recorded as none.
    if (written != static_cast<size_t>(count) && self->write_errno_ == 0)
        self->write_errno_ = errno ? errno : EIO;
    return static_cast<int>(written);
}

// The system's reason, such as a full disk, is preferred; giflib's own code says only that a write
// failed.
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
    // A frame's data goes out in one write, and the file in few large ones.
    stream_buffer_.resize(kStreamBuffer);
    // setvbuf has to come before the first output on the stream, and the buffer has to stay in
    // place for as long as the stream uses it, which is why it is a member.
    std::setvbuf(out_.stream(), stream_buffer_.data(), _IOFBF, stream_buffer_.size());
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
    // Delays of 0 or 1 hundredths are raised to 2, as many viewers play such short delays far
    // slower than asked.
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
    pending_ = new_canvas();
    // A canvas from the pool may hold an old picture, so it is cleared.
    pending_->clear(width, height);
    sample_ = new_canvas();
    // With no written picture, the first job gets a null `previous`.
    written_.reset();
    writing_ = false;
    write_error_.clear();
    pending_samples_ = 0;
    frames_written_ = 0;
    // Started last: the header is written by this thread alone, and a failed header leaves no
    // threads behind.
    start_workers();
    return true;
}

// Copies the frame as palette indices with a palette number per line, so no colours are converted
// here. A frame of another size is scaled by picking the nearest earlier pixel, which keeps the
// indices valid; blending them would give unrelated colours.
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
    // take_sample indexes the lines and pixels without tests of its own, so a bad frame has to be
    // stopped here.
    bool valid = frame.has_picture();
    for (size_t y = 0; valid && y < frame.line_palette.size(); ++y)
        valid = frame.line_palette[y] < frame.palettes.size();
    if (!valid) {
        error_ = file_ + ": a frame's picture does not match its size";
        return false;
    }
    take_sample(frame, *sample_);
    // Merged only if the longer delay still fits. At 5 hundredths a sample, 13107 samples make
    // exactly 65535, and the next equal one starts a new frame.
    if (pending_samples_ > 0 && sample_->same_picture(*pending_, differed_row_) &&
        (pending_samples_ + 1) * sample_cs_ <= kMaxDelayCs) {
        ++pending_samples_;
        return true;
    }
    if (pending_samples_ > 0 && !flush_pending()) return false;
    pending_ = std::move(sample_);
    // A fresh canvas is needed because the old one is now pending_ and will later be shared with
    // jobs, which read it on other threads.
    sample_ = new_canvas();
    pending_samples_ = 1;
    return true;
}

// Takes a canvas from the pool, or makes one when the pool is empty. Its old content is still
// there, so callers have to fill or clear it. The pool's separate mutex lets a canvas be given
// back even by a thread holding mutex_.
std::shared_ptr<GifRecorder::Canvas> GifRecorder::new_canvas() {
    std::unique_ptr<Canvas> canvas;
    {
        std::lock_guard lock(pool_->mutex);
        if (!pool_->free.empty()) {
            canvas = std::move(pool_->free.back());
            pool_->free.pop_back();
        }
    }
    if (!canvas) canvas = std::make_unique<Canvas>();
    // Given back whole to the pool by whichever thread lets it go last, its buffers kept.
    return {canvas.release(), [pool = pool_](Canvas* done) {
                std::lock_guard lock(pool->mutex);
                pool->free.emplace_back(done);
            }};
}

// Reuses a written job so that its buffers keep their memory. `error` and `done` are reset here,
// while flush_pending replaces the pictures and the control bytes.
std::shared_ptr<GifRecorder::Job> GifRecorder::new_job() {
    std::shared_ptr<Job> job;
    {
        std::lock_guard lock(mutex_);
        if (free_jobs_.empty()) return std::make_shared<Job>();
        job = std::move(free_jobs_.back());
        free_jobs_.pop_back();
    }
    job->error.clear();
    job->done = false;
    return job;
}

// Hands the pending picture over as a job and returns, usually before it is written. The result
// covers errors known by now; later ones surface in a following call or in close().
bool GifRecorder::flush_pending() {
    std::shared_ptr<Job> job = new_job();
    // The canvas is shared by this job, written_ and then the next job as its `previous`, so it
    // must not be changed from here on. Because a job holds both pictures, it does not depend on
    // another job's result and can be made in any order.
    job->picture = pending_;
    job->previous = std::move(written_);
    written_ = std::move(pending_);

    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_DO_NOT;
    control.UserInputFlag = false;
    // Three equal samples of 4 hundredths give a delay of 12. add_sample has kept the product
    // within 16 bits.
    control.DelayTime = static_cast<int>(pending_samples_ * sample_cs_);
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    EGifGCBToExtension(&control, job->control.data());

    // Counts frames handed over, not yet written; close() needs it only to tell whether there was
    // one.
    ++frames_written_;
    pending_samples_ = 0;

    if (workers_.empty()) {
        make_frame(*job);
        std::unique_lock lock(mutex_);
        job->done = true;
        in_flight_.push_back(job);
        write_done(lock);
    } else {
        // With 4 threads of which 2 sleep, a queue of 2 wakes nobody, while a third job wakes one.
        // With all 4 asleep, the first job already does.
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            // The position in in_flight_ fixes the job's place in the file, whichever worker
            // finishes first.
            in_flight_.push_back(job);
            queue_.push_back(job);
            // The workers awake take the jobs waiting as they finish their own: one asleep is
            // woken only for more jobs than they are.
            wake = waiting_ > 0 && queue_.size() > static_cast<size_t>(threads_ - waiting_);
        }
        if (wake) work_ready_.notify_one();
    }
    return write_ready(false);
}

// Called and left with the lock held. One thread writes at a time; another that finds writing_ set
// may leave, because the writer looks at the front again under the lock before it stops. If jobs 2
// and 3 finish before job 1, nothing is written until 1 is done, and then all three go out in
// order.
void GifRecorder::write_done(std::unique_lock<std::mutex>& lock) {
    if (writing_) return;
    writing_ = true;
    while (!in_flight_.empty() && in_flight_.front()->done) {
        std::shared_ptr<Job> job = std::move(in_flight_.front());
        in_flight_.pop_front();
        const bool failed = !write_error_.empty();
        // Writing happens unlocked so that samples can be queued and frames made meanwhile. The
        // job has already left in_flight_, so writing_ is the only sign that it is unfinished.
        lock.unlock();
        std::string error;
        // After a first error the remaining jobs are still taken off the list but not written, so
        // that threads waiting in write_ready are released.
        if (!failed && !job->error.empty()) error = file_ + ": " + job->error;
        if (!failed && error.empty()) error = write_job(*job);
        lock.lock();
        if (write_error_.empty()) write_error_ = std::move(error);
        free_jobs_.push_back(std::move(job));
    }
    writing_ = false;
    work_done_.notify_all();
}

// Limits the memory held by waiting frames and passes worker errors on to the caller. With `all`
// it waits until nothing is queued or being written.
bool GifRecorder::write_ready(bool all) {
    // A few frames per worker may wait; beyond that the caller waits for the oldest.
    const size_t most = all ? 0 : 4 * static_cast<size_t>(std::max(threads_, 1));
    std::unique_lock lock(mutex_);
    // With 8 threads up to 32 jobs may wait. For a limit of 0 an empty list is not enough, as the
    // last job leaves it before it is written; hence the test of writing_.
    work_done_.wait(lock, [&] { return in_flight_.size() <= most && (most > 0 || !writing_); });
    if (error_.empty()) error_ = write_error_;
    return error_.empty();
}

// Runs in whichever thread holds the writing role, so giflib's state is touched by one thread at a
// time. Returns an empty string on success.
std::string GifRecorder::write_job(const Job& job) {
    GifFileType* gif = as_gif(gif_);
    // The colours are packed as three bytes each. GifMakeMapObject accepts only a power of two and
    // returns null otherwise, which ends here as a failed write.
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
    // giflib has written the code size; the sub-blocks follow in one write, then giflib ends
    // them with the empty one.
    const size_t blocks = job.data.size() - 2;
    ok = ok && (blocks == 0 || write_bytes(gif, &job.data[1], static_cast<int>(blocks)) ==
                                   static_cast<int>(blocks));
    // A null block makes giflib write the terminator and regard the image as complete, so that it
    // accepts the next one.
    ok = ok && EGifPutCodeNext(gif, nullptr) != GIF_ERROR;
    return ok ? std::string() : write_failure(gif->Error);
}

bool GifRecorder::close(std::string& error) {
    if (!gif_) {
        error = error_;
        return error_.empty();
    }
    // A run that showed no frame still gives a decodable GIF: one black frame.
    if (error_.empty() && pending_samples_ == 0 && frames_written_ == 0) {
        // No frame was flushed, so pending_ still holds the canvas made when the file was opened.
        pending_->clear(width_, height_);
        pending_samples_ = 1;
    }
    if (error_.empty() && pending_samples_ > 0) flush_pending();
    // Waits even after an error, because gif_ may not be freed while a worker is writing through
    // it.
    write_ready(true);
    stop_workers();
    int code = 0;
    // Writes the trailer through write_bytes, so it has to come before the commit closes off the
    // output.
    if (EGifCloseFile(as_gif(gif_), &code) == GIF_ERROR && error_.empty())
        error_ = file_ + ": cannot finish the GIF: " + gif_failure(code);
    gif_ = nullptr;
    if (error_.empty()) commit();
    // Covers a failed commit as well as an earlier error, so no partial recording takes the
    // requested name.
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

// Adapts the writers here to the FileEncoders interface, so callers need neither giflib nor the
// recorder types.
class PictureFiles : public FileEncoders {
  public:
    bool write_png(const std::string& file, int width, int height, const uint8_t* rgb,
                   std::string& error) override {
        // Qualified with the namespace, because the member of the same name hides the free
        // function.
        return host::write_png(file, width, height, rgb, error);
    }
    std::unique_ptr<FrameRecording> open_gif(const std::string& file, bool numbered, int width,
                                             int height, int sample_cs,
                                             std::string& error) override {
        auto gif = std::make_unique<GifRecorder>();
        const std::filesystem::path where(file);
        // For a numbered recording `file` is a directory and a prefix: "clips/run" is split into
        // "clips" and "run".
        const bool opened = numbered
                                ? gif->open_numbered(where.parent_path(), where.filename().string(),
                                                     width, height, sample_cs, error)
                                : gif->open(file, width, height, sample_cs, error);
        // The recorder is destroyed on return, and `error` already holds the reason.
        if (!opened) return nullptr;
        return gif;
    }
    std::unique_ptr<VideoRecording> open_video(const std::string& file, bool numbered, int width,
                                               int height, int scale, vpc::Time origin,
                                               std::string& error) override {
        auto video = std::make_unique<VideoRecorder>();
        const std::filesystem::path where(file);
        // The same split into directory and prefix as for GIFs, with a scale and a time origin in
        // place of the sample length.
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
    // Built on the first call, which C++ makes thread-safe, and kept until the program ends, so
    // the reference stays valid.
    static PictureFiles files;
    return files;
}

}  // namespace host
