// A video file of every display refresh, encoded with FFmpeg's libraries: H.264 in MP4, VP9 in
// WebM or lossless FFV1 in Matroska, chosen by the file's name, written whole or not at all (a
// temporary beside the file, renamed over it when whole).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "files/output_file.h"
#include "host/runner.h"
#include "vpc/frame.h"
#include "vpc/time.h"

namespace host {

enum class VideoContainer {
    kMp4,   // H.264 (libx264), yuv420p
    kWebm,  // VP9 (libvpx-vp9), yuv420p
    kMkv,   // FFV1 in bgr0: every frame decodes to the colours shown
};

// The container a file's name asks for, by its extension in any case; nothing for another one.
std::optional<VideoContainer> video_container(const std::string& file);

// The ticks the timestamps are counted in, per second: the VGA's 25.175 MHz dot clock. A
// refresh lasts a whole number of dots, so in a mode on that clock (both programs' graphics
// modes) every frame's duration is exact; the text mode's 28.322 MHz refreshes are within a
// tick. The MP4 keeps these ticks as its track's timescale; Matroska keeps milliseconds.
inline constexpr int kVideoTicksPerSecond = 25'175'000;

// The recording. The picture keeps one size for the whole file, as the GIF does: the program's
// own graphics mode, each of its pixels a `scale` x `scale` block, so that the program's frames
// are exact (with an even scale, each 2 x 2 block of 4:2:0 chroma lies within one pixel), shown
// at 4:3 through the sample aspect ratio (5:6 for 320 x 200, square for 320 x 240). Frames of
// another mode (the text screen before and after the program) are scaled into that picture,
// nearest pixel. Each frame is stamped with its start less `origin` (a first frame that starts
// before `origin` moves it back to that start: no time is negative), so the frame rate follows
// the display's, and changes within the file at a mode switch.
class VideoRecorder : public VideoRecording {
  public:
    VideoRecorder();
    ~VideoRecorder() override;
    VideoRecorder(const VideoRecorder&) = delete;
    VideoRecorder& operator=(const VideoRecorder&) = delete;

    // `width` x `height`: the program's mode (0 x 0: that of the first frame).
    bool open(const std::string& file, int width, int height, int scale, vpc::Time origin,
              std::string& error);
    // Records into the first of PREFIX-001.mp4, PREFIX-002.mp4, ... in `dir` not taken now;
    // file() names it. One made under that name before close() makes it take the next free
    // number, which file() then names.
    bool open_numbered(const std::filesystem::path& dir, const std::string& prefix, int width,
                       int height, int scale, vpc::Time origin, std::string& error);
    const std::string& file() const override { return file_; }
    bool is_open() const { return out_.is_open(); }
    // One refresh. False once the file cannot be written (close() then says why).
    bool add_frame(const vpc::Frame& frame) override;
    // Encodes what is left, finishes the container and puts the file in place; false with
    // `error` on a failure (of this call or an earlier add_frame).
    bool close(std::string& error) override;

  private:
    struct Encoder;  // FFmpeg's contexts, kept out of this header

    bool open_file(const std::string& file, int width, int height, int scale, vpc::Time origin,
                   std::string& error);
    bool start_encoder(int width, int height);
    bool start_stream();
    void fail(const std::string& what, int av_error);
    void commit();

    files::OutputFile out_;
    std::unique_ptr<Encoder> encoder_;
    std::string file_;
    std::optional<std::filesystem::path> numbered_dir_;  // PREFIX-NNN.mp4 there
    std::string numbered_prefix_;
    VideoContainer container_ = VideoContainer::kMp4;
    int scale_ = 2;
    vpc::Time origin_ = 0;
    bool have_frame_ = false;
    std::string error_;
};

}  // namespace host
