// The picture files of a run: PNG screenshots and an animated GIF of what the display showed (the
// video is video.h's), each written whole or not at all (a temporary beside the file, renamed
// over it when whole).
#pragma once

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files/output_file.h"
#include "host/runner.h"
#include "vpc/frame.h"
#include "vpc/time.h"

namespace host {

// Writes `rgb` (width x height x 3 bytes) as an 8-bit RGB PNG with no time stamp, so the same
// picture gives the same bytes. On failure returns false with `error` naming the file and the
// reason.
bool write_png(const std::string& file, int width, int height, const uint8_t* rgb,
               std::string& error);
bool write_png(const std::string& file, const vpc::Frame& frame, std::string& error);

// The image data of a GIF frame for `count` colour indices, each below 1 << `bits` (2 to 8):
// the LZW minimum code size, the codes in sub-blocks of at most 255 bytes and the empty block
// that ends them, appended to `out`. The same bytes as giflib's encoder gives.
void gif_image_data(const uint8_t* indices, size_t count, int bits, std::vector<uint8_t>& out);

// An animated GIF written as the run goes: each frame is a sample of the display, shown for
// `sample_cs` hundredths of a second; equal consecutive samples become one frame with a longer
// delay. The first frame covers the whole picture; each later one only the smallest rectangle
// holding every pixel that changed since the frame before, drawn over it (nothing is disposed).
// A frame that changes nothing (a delay longer than one frame can carry) is a single unchanged
// pixel. Each frame has a local colour table made from its rectangle's colours in the order they
// first appear (exact when there are 256 or fewer, always so under one palette; otherwise
// giflib's median-cut quantiser picks 256). Samples are compared by their indices and palettes;
// the rectangle, the colours and the image data of each frame are made on worker threads. Frames of
// another size than the GIF's are scaled to it, nearest pixel, as a monitor shows every mode on the
// same screen. The frames' image data is encoded on worker threads and written in order: the bytes
// do not depend on their number.
class GifRecorder : public FrameRecording {
  public:
    GifRecorder() = default;
    ~GifRecorder() override;
    GifRecorder(const GifRecorder&) = delete;
    GifRecorder& operator=(const GifRecorder&) = delete;

    // Workers encoding the frames (0: each on the calling thread); before open.
    void set_encoder_threads(int threads) { threads_ = std::max(threads, 0); }

    bool open(const std::string& file, int width, int height, int sample_cs, std::string& error);
    // Records into the first of PREFIX-001.gif, PREFIX-002.gif, ... in `dir` not taken now; file()
    // names it. The recording never replaces a file: one made under that name before close()
    // makes it take the next free number, which file() then names.
    bool open_numbered(const std::filesystem::path& dir, const std::string& prefix, int width,
                       int height, int sample_cs, std::string& error);
    const std::string& file() const override { return file_; }
    bool is_open() const { return gif_ != nullptr; }
    // One sample of the display.
    bool add_sample(const vpc::Frame& frame) override;
    // Writes the last frame and the trailer. Returns false with `error` on a write failure (of
    // this call or an earlier add_sample).
    bool close(std::string& error) override;

  private:
    class PaletteMatch;
    // The canvas-sized picture of a sample: the DAC indices and the palettes of its rows.
    struct Canvas {
        int width = 0;
        std::vector<uint8_t> index;
        std::vector<uint16_t> line_palette;
        std::vector<vpc::Palette> palettes;
        void clear(int width, int height);
        const uint8_t* colour(int x, int y) const {
            return palettes[line_palette[static_cast<size_t>(y)]]
                           [index[static_cast<size_t>(y) * width + x]]
                               .data();
        }
        // Whether row y shows the same colours as the other canvas's row y.
        bool same_row(const Canvas& other, int y, PaletteMatch& match) const;
        // Row `differed` is looked at first, and is the row that differed when they differ: a
        // picture in motion most likely moves again where it moved last.
        bool same_picture(const Canvas& other, int& differed) const;
    };
    // A frame on its way to the file, made on a worker from its picture and the one before:
    // known but for its rectangle, colours and image data until `done`.
    struct Job {
        std::shared_ptr<const Canvas> picture, previous;  // previous: none for the first frame
        std::array<uint8_t, 4> control{};                 // the graphic control extension's data
        int left = 0, top = 0, width = 0, height = 0;
        std::vector<uint8_t> colours;  // the local table, 3 bytes an entry
        std::vector<uint8_t> indices;
        std::vector<int16_t> entry_slot;  // exact_colours': each palette entry's table index
        int bits = 2;
        std::vector<uint8_t> data;  // gif_image_data's bytes
        std::string error;          // why it could not be made
        bool done = false;
    };
    // A job for the next frame: one written before, its buffers kept, or a new one.
    std::shared_ptr<Job> new_job();
    // What a worker makes of a job: everything but its place in the file.
    static void make_frame(Job& job);
    // The canvases let go, their buffers kept for the samples to come.
    struct CanvasPool {
        std::mutex mutex;
        std::vector<std::unique_ptr<Canvas>> free;
    };
    std::shared_ptr<Canvas> new_canvas();

    bool open_file(const std::string& file, int width, int height, int sample_cs,
                   std::string& error);
    // giflib's output: into the temporary file.
    static int write_bytes(void* gif, const uint8_t* bytes, int count);
    std::string write_failure(int gif_error) const;
    // Puts the finished file in its place.
    void commit();
    void take_sample(const vpc::Frame& frame, Canvas& into) const;
    bool flush_pending();
    // With the lock held: writes the frames done at the front of those in flight, in order,
    // unless another thread is writing them; the lock is let go while they are written.
    void write_done(std::unique_lock<std::mutex>& lock);
    static void changed_rectangle(Job& job);
    static bool exact_colours(Job& job);
    static bool quantised_colours(Job& job);
    // Waits while too many frames are in flight; with `all`, until every one is written. False
    // once a frame could not be made or written.
    bool write_ready(bool all);
    // Empty, or why the frame could not be written.
    std::string write_job(const Job& job);
    void start_workers();
    void stop_workers();
    void work();

    std::vector<char> stream_buffer_;  // out_'s, outliving its stream
    files::OutputFile out_;
    void* gif_ = nullptr;  // GifFileType, writing into out_
    std::string file_;
    std::optional<std::filesystem::path> numbered_dir_;  // PREFIX-NNN.gif there
    std::string numbered_prefix_;
    int write_errno_ = 0;  // why the first failed write failed
    int width_ = 0, height_ = 0, sample_cs_ = 2;
    std::shared_ptr<CanvasPool> pool_ = std::make_shared<CanvasPool>();
    std::shared_ptr<Canvas> pending_;        // the picture not yet written
    std::shared_ptr<Canvas> sample_;         // the sample being compared with it
    std::shared_ptr<const Canvas> written_;  // the picture of the last frame handed on
    long pending_samples_ = 0;
    int differed_row_ = 0;  // where the last two different samples differed
    int frames_written_ = 0;
    std::string error_;

    int threads_ = static_cast<int>(std::min(8u, std::thread::hardware_concurrency()));
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable work_ready_, work_done_;
    std::deque<std::shared_ptr<Job>> queue_;       // waiting for a worker
    std::deque<std::shared_ptr<Job>> in_flight_;   // every frame not yet written, in order
    std::vector<std::shared_ptr<Job>> free_jobs_;  // written, for frames to come
    int waiting_ = 0;                              // workers waiting for a job
    bool writing_ = false;                         // a thread is writing frames
    std::string write_error_;  // why a frame could not be made or written; none after it is
    bool stopping_ = false;
};

// The executables' encoders of the run's picture files.
FileEncoders& picture_files();

}  // namespace host
