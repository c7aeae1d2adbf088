#include "host/run_outputs.h"

#include <cinttypes>
#include <limits>
#include <system_error>

#include "host/timeline_picture.h"
#include "vpc/machine.h"
#include "vpc/timeline.h"
#include "vpc/vga.h"

namespace host {

namespace {

// One port access per line: the virtual time in seconds (exact to the picosecond), where the
// beam was then as scan line and dot ("480:12", both counted from 0 at the first displayed one),
// the direction, the port and the value, in hexadecimal.
void trace_line(std::FILE* out, vpc::Time time, vpc::Vga::Beam beam, bool write, uint16_t port,
                uint16_t value, int bits) {
    std::fprintf(out, "%" PRId64 ".%012" PRId64 " %d:%d %s %04X %0*X\n", time / vpc::kSecond,
                 time % vpc::kSecond, beam.line, beam.dot,
                 write ? (bits == 16 ? "out16" : "out") : "in", port, bits == 16 ? 4 : 2, value);
}

// The standard output's own spelling for the trace.
constexpr const char* kStandardOutput = "-";

struct NamedOutput {
    std::string option;  // as typed: "--screenshot a.png@1s"
    std::string file;
    bool picture;  // needs an encoder
};

std::vector<NamedOutput> named_outputs(const Options& options) {
    std::vector<NamedOutput> outputs;
    for (const ScreenshotRequest& shot : options.screenshots)
        outputs.push_back({"--screenshot " + shot.file + "@" + shot.time_text, shot.file, true});
    for (const ScreenshotRequest& shot : options.timelines)
        outputs.push_back({"--timeline " + shot.file + "@" + shot.time_text, shot.file, true});
    if (!options.gif.empty()) outputs.push_back({"--gif " + options.gif, options.gif, true});
    if (!options.video.empty())
        outputs.push_back({"--video " + options.video, options.video, true});
    if (!options.trace.empty() && options.trace != kStandardOutput)
        outputs.push_back({"--trace " + options.trace, options.trace, false});
    return outputs;
}

}  // namespace

// ---- the check before the run

std::string output_problem(const Options& options, const FileEncoders* files) {
    // Screenshots and timelines that the run's own end would never reach.
    if (options.duration)
        for (const auto& [option, requests] : {std::pair{"--screenshot ", &options.screenshots},
                                               std::pair{"--timeline ", &options.timelines}})
            for (const ScreenshotRequest& shot : *requests)
                if (shot.at > *options.duration)
                    return option + shot.file + "@" + shot.time_text + ": later than --duration " +
                           format_time(*options.duration) + ", when the run stops";
    for (const NamedOutput& output : named_outputs(options)) {
        if (output.picture && !files) return output.option + ": this build writes no pictures";
        if (std::string why = files::output_refusal(output.file); !why.empty())
            return output.option + ": " + why;
    }
    return {};
}

// ---- the trace

bool TraceOutput::open(const std::string& name, std::FILE* standard_output, std::string& error) {
    name_ = name;
    if (name == kStandardOutput) {
        stream_ = standard_output;
        return true;
    }
    std::string why;
    if (!file_.open(name, why)) {
        error = "--trace " + name + ": " + why;
        return false;
    }
    stream_ = file_.stream();
    return true;
}

void TraceOutput::attach(vpc::Machine& machine, const vpc::Vga& vga) {
    if (!stream_) return;
    machine.set_port_trace(
        [this, &vga](vpc::Time time, bool write, uint16_t port, uint16_t value, int bits) {
            trace_line(stream_, time, vga.beam_at(time), write, port, value, bits);
            ++lines_;
        });
}

bool TraceOutput::finish(std::string& error) {
    if (!stream_) return true;
    std::string why;
    const bool whole = file_.is_open() ? file_.commit(why) : std::fflush(stream_) == 0;
    stream_ = nullptr;
    if (!whole) error = "--trace " + name_ + ": " + (why.empty() ? "cannot write the trace" : why);
    return whole;
}

void TraceOutput::discard() {
    if (file_.is_open()) file_.discard();
    stream_ = nullptr;
}

// ---- the GIF

bool GifCapture::open(const ProgramInfo& program, const Options& options, FileEncoders* files,
                      bool numbered, std::string& error) {
    if (options.gif.empty() && !numbered) return true;
    if (!files) {
        error = "this build writes no pictures";
        return false;
    }
    auto open = [&](const std::string& file, bool by_number) {
        recording_ = files->open_gif(file, by_number, program.gif_width, program.gif_height,
                                     kGifSampleCs, error);
        return recording_ != nullptr;
    };
    if (!options.gif.empty()) {
        if (open(options.gif, false)) return start_sampling();
        error = "--gif " + error;
        return false;
    }
    std::error_code ignored;
    const std::string prefix(program.name);
    const std::filesystem::path here = std::filesystem::current_path(ignored);
    if (open((here / prefix).string(), true)) return start_sampling();
    const std::string first_error = error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(ignored);
    if (!temp.empty() && temp != here && open((temp / prefix).string(), true))
        return start_sampling();
    error = first_error;
    return false;
}

bool GifCapture::start_sampling() {
    sampler_.add_timeline(0, kGifSamplePeriod, [this](const vpc::Frame* frame, vpc::Time) {
        if (frame) recording_->add_sample(*frame);
    });
    return true;
}

bool GifCapture::close(std::string& error) {
    if (!recording_) return true;
    if (recording_->close(error)) return true;
    error = "--gif " + error;
    return false;
}

// ---- the video

bool VideoCapture::open(const ProgramInfo& program, const Options& options, FileEncoders* files,
                        std::string& error) {
    if (options.video.empty()) return true;
    if (!files) {
        error = "--video " + options.video + ": this build writes no pictures";
        return false;
    }
    recording_ = files->open_video(options.video, false, program.gif_width, program.gif_height,
                                   options.video_scale, 0, error);
    if (recording_) return true;
    error = "--video " + error;
    return false;
}

bool VideoCapture::close(std::string& error) {
    if (!recording_) return true;
    const bool whole = recording_->close(error);
    recording_.reset();
    if (!whole) error = "--video " + error;
    return whole;
}

// ---- screenshots

Screenshots::Screenshots(std::string option, const std::vector<ScreenshotRequest>& requests,
                         Write write, Say say)
    : option_(std::move(option)),
      requests_(requests),
      taken_(requests.size()),
      write_(std::move(write)),
      say_(std::move(say)) {
    for (size_t i = 0; i < requests_.size(); ++i)
        sampler_.add_time(requests_[i].at,
                          [this, i](const vpc::Frame* frame, vpc::Time) { take(i, frame); });
}

void Screenshots::finish_all() {
    sampler_.finish(std::numeric_limits<vpc::Time>::max());
}

bool Screenshots::report(vpc::Time end) {
    for (size_t i = 0; i < requests_.size(); ++i)
        if (!taken_[i]) {
            say_(option_ + " " + what(i) + ": not taken; the run ended at " + format_time(end) +
                 " of emulated time");
            failed_ = true;
        }
    return !failed_;
}

std::string Screenshots::what(size_t i) const {
    return requests_[i].file + "@" + requests_[i].time_text;
}

void Screenshots::take(size_t i, const vpc::Frame* frame) {
    taken_[i] = true;
    std::string why;
    if (!frame) {
        say_(option_ + " " + what(i) + ": no frame had been completed by then");
        failed_ = true;
    } else if (!write_(requests_[i], *frame, why)) {
        say_(option_ + " " + why);
        failed_ = true;
    }
}

// ---- the timeline

TimelineCapture::TimelineCapture(const ProgramInfo& program, const Options& options,
                                 FileEncoders* files, Say say)
    : pictures_(
          "--timeline", options.timelines,
          [this, files, name = std::string(program.name), cpu = std::string(options.costs.name)](
              const ScreenshotRequest& shot, const vpc::Frame& frame, std::string& why) {
              const std::string title = name + ", --cpu " + cpu + ": frame " +
                                        std::to_string(frame.number) + ", the last completed by " +
                                        format_time(shot.at);
              const RgbImage picture = timeline_picture(frame, *timeline_, title);
              return files->write_png(shot.file, picture.width, picture.height, picture.rgb.data(),
                                      why);
          },
          std::move(say)),
      requests_(options.timelines) {}

TimelineCapture::~TimelineCapture() {
    if (shown_by_) shown_by_->attach_timeline(nullptr);
}

void TimelineCapture::attach(vpc::Machine& machine, vpc::Vga& vga, FrontEnd& front_end,
                             bool front_end_shows) {
    machine_ = &machine;
    if (requests_.empty() && !front_end_shows) return;
    timeline_ = std::make_unique<vpc::Timeline>(machine, vga);
    if (front_end_shows) {
        shown_by_ = &front_end;
        front_end.attach_timeline(timeline_.get());
    }
    for (const ScreenshotRequest& shot : requests_)
        machine.schedule(std::max<vpc::Time>(0, shot.at - kTimelineLookback), [this] {
            if (recording_ || program_ended_) return;
            timeline_->start();
            recording_ = true;
        });
}

void TimelineCapture::refresh_completed(const vpc::Frame& frame) {
    if (timeline_) timeline_->frame_completed(frame);
}

void TimelineCapture::picture_completed(const vpc::Frame& frame) {
    pictures_.frame_completed(frame);
    // The recording stops once no picture is due within the lookback.
    if (!recording_ ||
        (pictures_.waiting() && pictures_.next_time() - kTimelineLookback <= machine_->now()))
        return;
    timeline_->stop();
    recording_ = false;
}

void TimelineCapture::program_ended(vpc::Time end) {
    program_ended_ = true;
    if (timeline_) timeline_->end();
    pictures_.finish(end);
}

}  // namespace host
