// ROTOX.COM and ROTO13.COM in DOSBox, an independent PC, checked against the host build's
// headless runs of the same programs: the pictures while they run, the keys that end them, the
// text screen and exit status they leave, and the message when the image file is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "dosbox_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dos_test::built;
using dos_test::DosBox;
using dos_test::DosBoxConfig;
using dos_test::Picture;
using dos_test::TempDir;

// The fixed cycle count of the dosbox.conf that the build puts beside the programs, at which
// rotox must draw a frame on every retrace tick; 0 (and a failure) when it has none.
int shipped_cycles() {
    std::ifstream conf(built("dos/dosbox.conf"));
    std::string line;
    while (std::getline(conf, line))
        if (line.rfind("cycles=fixed ", 0) == 0) return std::stoi(line.substr(13));
    ADD_FAILURE() << "no \"cycles=fixed N\" line in " << built("dos/dosbox.conf");
    return 0;
}

// DOSBox 0.74 shows the unchained 256-colour mode one pixel to the left of where the registers
// put it (its mode 13h picture is in place): its column x is the host's column x + 1.
constexpr int kDosBoxPlanarShift = 1;

// Whether DOSBox's picture is the host's frame, both as 6-bit DAC values, with DOSBox's columns
// moved by `shift`; the columns that come in at the edge must be black.
bool same_picture(const Picture& dosbox, const Picture& host, int shift) {
    if (dosbox.width != host.width || dosbox.height != host.height) return false;
    std::vector<uint8_t> a = dosbox.dac_values();
    std::vector<uint8_t> b = host.dac_values();
    for (int y = 0; y < host.height; ++y)
        for (int x = 0; x < host.width; ++x)
            for (int c = 0; c < 3; ++c) {
                int hx = x + shift;
                uint8_t expected = hx < host.width ? b[(y * host.width + hx) * 3 + c] : 0;
                if (a[(y * host.width + x) * 3 + c] != expected) return false;
            }
    return true;
}

// The status a DOS program left, from the "if errorlevel" lines the autoexec echoes after it.
const char* const kStatusLines[] = {"if errorlevel 1 echo status at least 1",
                                    "if errorlevel 2 echo status at least 2",
                                    "if errorlevel 3 echo status at least 3"};
int status_from(const std::vector<std::string>& screen) {
    int status = 0;
    for (const std::string& line : screen)
        for (int n = 1; n <= 3; ++n)
            if (line.rfind("status at least " + std::to_string(n), 0) == 0)
                status = std::max(status, n);
    return status;
}

std::string trim(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

int lit_pixels(const Picture& picture) {
    int lit = 0;
    for (size_t i = 0; i + 2 < picture.rgb.size(); i += 3)
        if (picture.rgb[i] | picture.rgb[i + 1] | picture.rgb[i + 2]) ++lit;
    return lit;
}

// The mean 6-bit DAC component over the picture, 0 (black) to 63 (white).
double mean_dac_value(const Picture& picture) {
    double sum = 0;
    for (uint8_t value : picture.dac_values()) sum += value;
    return picture.rgb.empty() ? 0 : sum / static_cast<double>(picture.rgb.size());
}

// Screenshots until one is `width` x `height` with more than `lit` pixels lit (a slow host may
// still be in the fades or the loading), at most five, a second apart; the last one taken.
std::optional<fs::path> running_screenshot(DosBox& dosbox, int width, int height, int lit) {
    std::optional<fs::path> shot;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(1s);
        shot = dosbox.screenshot(5s);
        if (!shot) return shot;
        std::string error;
        std::optional<Picture> picture = dos_test::read_png(*shot, error);
        if (picture && picture->width == width && picture->height == height &&
            lit_pixels(*picture) > lit)
            break;
    }
    return shot;
}

// The video mode line that TEXTDUMP.COM writes after the screen, "MODE=03".
std::string mode_of(const std::vector<std::string>& dump) {
    for (const std::string& line : dump)
        if (line.rfind("MODE=", 0) == 0) return line.substr(5);
    return "";
}

void copy_into(const fs::path& dir, const std::vector<fs::path>& files) {
    for (const fs::path& file : files)
        fs::copy_file(file, dir / file.filename(), fs::copy_options::overwrite_existing);
}

// The demo picture under the name the program opens.
void make_image(const fs::path& file) {
    dos_test::Completed made = dos_test::run({built("rawimage").string(), "demo", file.string()});
    ASSERT_EQ(made.status, 0) << made.err;
}

// Host screenshots of `program` every `step_ms` from 100 ms (a frame has been shown by then) to
// `until_ms`, by time, and then `end_key` to end the run.
std::map<int, Picture> host_frames(const std::string& program, const fs::path& dir,
                                   const fs::path& out, int until_ms, int step_ms,
                                   const std::string& end_key,
                                   const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv = {built(program).string(),
                                     "--headless",
                                     "--dir",
                                     dir.string(),
                                     "--duration",
                                     std::to_string(until_ms + 5000) + "ms",
                                     "--key",
                                     end_key + "@" + std::to_string(until_ms + 10) + "ms"};
    argv.insert(argv.end(), options.begin(), options.end());
    for (int t = 100; t <= until_ms; t += step_ms)
        argv.push_back("--screenshot=" + (out / (std::to_string(t) + ".png")).string() + "@" +
                       std::to_string(t) + "ms");
    dos_test::Completed host = dos_test::run(argv);
    EXPECT_EQ(host.status, 0) << host.err;
    std::map<int, Picture> frames;
    for (int t = 100; t <= until_ms; t += step_ms) {
        fs::path file = out / (std::to_string(t) + ".png");
        if (!fs::exists(file)) continue;  // no frame completed yet
        std::string error;
        std::optional<Picture> picture = dos_test::read_png(file, error);
        if (!picture) {
            ADD_FAILURE() << error;
            break;
        }
        frames[t] = *picture;
    }
    return frames;
}

class DosBoxRun : public ::testing::Test {
  protected:
    void SetUp() override {
        drive_c_ = scratch_.path() / "c";
        fs::create_directory(drive_c_);
        copy_into(drive_c_, {built("dos/TEXTDUMP.COM")});
    }

    DosBoxConfig config(std::vector<std::string> commands) {
        DosBoxConfig c;
        c.drive_c = drive_c_;
        c.captures = scratch_.path() / "captures";
        c.cycles = shipped_cycles();
        c.commands = std::move(commands);
        return c;
    }

    TempDir scratch_{"dosbox-test"};
    fs::path drive_c_;
};

// ---- The missing image file -------------------------------------------------------------------

struct MissingFileCase {
    const char* program;  // the host executable's name; the DOS one is its upper case .COM
};
void PrintTo(const MissingFileCase& c, std::ostream* out) {
    *out << c.program;
}

class MissingImageFile : public DosBoxRun, public ::testing::WithParamInterface<MissingFileCase> {};

TEST_P(MissingImageFile, GivesTheHostsMessageAndStatus) {
    std::string program = GetParam().program;
    std::string com = program;
    std::transform(com.begin(), com.end(), com.begin(), ::toupper);
    com += ".COM";
    copy_into(drive_c_, {built("dos/" + com)});

    fs::path empty = scratch_.path() / "empty";
    fs::create_directory(empty);
    dos_test::Completed host = dos_test::run(
        {built(program).string(), "--headless", "--dir", empty.string(), "--duration", "5s"});
    ASSERT_NE(host.status, 0) << "the host run had no image file and still succeeded";
    std::string message = trim(host.err);
    ASSERT_FALSE(message.empty()) << "the host run gave no message";

    std::vector<std::string> commands = {com};
    commands.insert(commands.end(), std::begin(kStatusLines), std::end(kStatusLines));
    commands.push_back("TEXTDUMP.COM AFTER.TXT");
    DosBox dosbox(config(commands), scratch_.path() / "dosbox.conf", "", 30);
    ASSERT_EQ(dosbox.wait(), 0) << dosbox.log();

    std::vector<std::string> screen = dos_test::read_text_lines(drive_c_ / "AFTER.TXT");
    ASSERT_FALSE(screen.empty()) << "TEXTDUMP.COM wrote no screen; DOSBox said:\n" << dosbox.log();
    std::vector<std::string> rows;
    for (const std::string& line : screen) rows.push_back(trim(line));
    EXPECT_NE(std::find(rows.begin(), rows.end(), message), rows.end())
        << "the host's message \"" << message << "\" is not on the DOS screen";
    EXPECT_EQ(status_from(rows), host.status);
    EXPECT_EQ(mode_of(rows), "03");
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, MissingImageFile,
                         ::testing::Values(MissingFileCase{"rotox"}, MissingFileCase{"roto13"}),
                         [](const auto& info) { return std::string(info.param.program); });

// ---- Whole runs in a window -------------------------------------------------------------------

class WindowedRun : public DosBoxRun {
  protected:
    void SetUp() override {
        DosBoxRun::SetUp();
        ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
    }

    dos_test::Xvfb xvfb_;
};

// The counters that rotox writes into the top row: columns 1 to 5 and 41 to 45.
bool read_counter(const std::string& row, size_t first, unsigned& value) {
    if (row.size() < first + 5) return false;
    value = 0;
    for (size_t i = first; i < first + 5; ++i) {
        if (row[i] < '0' || row[i] > '9') return false;
        value = value * 10 + static_cast<unsigned>(row[i] - '0');
    }
    return true;
}

TEST_F(WindowedRun, RotoxShowsTheHostsFramesFadesOutOnEscapeAndCountsEveryTick) {
    copy_into(drive_c_, {built("dos/ROTOX.COM")});
    ASSERT_NO_FATAL_FAILURE(make_image(drive_c_ / "TREL.RAW"));

    std::vector<std::string> commands = {"ROTOX.COM", "TEXTDUMP.COM AFTER.TXT"};
    commands.insert(commands.end(), std::begin(kStatusLines), std::end(kStatusLines));
    commands.push_back("TEXTDUMP.COM STATUS.TXT");
    DosBox dosbox(config(commands), scratch_.path() / "dosbox.conf", xvfb_.display(), 60);
    ASSERT_TRUE(dosbox.find_window(20s)) << "no DOSBox window on " << xvfb_.display() << ":\n"
                                         << dosbox.stop();
    ASSERT_TRUE(dosbox.wait_for_program("ROTOX", 20s))
        << "ROTOX.COM did not start; the title: " << dosbox.last_title();
    auto started = std::chrono::steady_clock::now();
    // Fade to black, loading, the first frame faded in: about two seconds of retraces.
    std::this_thread::sleep_for(3500ms);
    std::optional<fs::path> shot = running_screenshot(dosbox, 320, 240, 20000);
    auto shot_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - started)
                       .count();
    ASSERT_TRUE(shot) << "DOSBox wrote no screenshot";
    // Escape, and screenshots right behind it: they catch the fade to white.
    size_t before_escape = dosbox.screenshots().size();
    ASSERT_TRUE(dosbox.key_sequence({"Escape", "ctrl+F5", "ctrl+F5", "ctrl+F5"}));
    ASSERT_EQ(dosbox.wait(), 0) << "DOSBox did not end in time:\n" << dosbox.log();

    std::string error;
    std::optional<Picture> dos_picture = dos_test::read_png(*shot, error);
    ASSERT_TRUE(dos_picture) << error;
    ASSERT_EQ(dos_picture->width, 320);
    ASSERT_EQ(dos_picture->height, 240);
    // The two windows, 2 x 110 x 110 pixels, are on the screen (a black screen would equal the
    // host's black frames before the fade-in and prove nothing).
    EXPECT_GT(lit_pixels(*dos_picture), 20000) << "the screenshot " << *shot << " is dark";

    // The host's frames over the whole time DOSBox can have run by the screenshot, and beyond:
    // every retrace period (16.7 ms) sampled at least once.
    fs::path host_dir = scratch_.path() / "host";
    fs::create_directory(host_dir);
    fs::path image_dir = scratch_.path() / "image";
    fs::create_directory(image_dir);
    ASSERT_NO_FATAL_FAILURE(make_image(image_dir / "TREL.RAW"));
    std::map<int, Picture> frames =
        host_frames("rotox", image_dir, host_dir, static_cast<int>(shot_ms) + 3000, 8, "esc");
    int match = -1;
    for (const auto& [t, frame] : frames)
        if (same_picture(*dos_picture, frame, kDosBoxPlanarShift)) {
            match = t;
            break;
        }
    EXPECT_GE(match, 0) << "DOSBox's screenshot " << *shot << " equals no frame of the host's run ("
                        << frames.size() << " screenshots up to " << shot_ms + 3000 << " ms)";

    // The running frames have the picture's own brightness; the fade lifts every colour towards
    // white, so some screenshot after Escape is clearly brighter than the running one.
    std::vector<fs::path> all_shots = dosbox.screenshots();
    ASSERT_GT(all_shots.size(), before_escape) << "no screenshot after Escape";
    double running = mean_dac_value(*dos_picture);
    double brightest = 0;
    for (size_t i = before_escape; i < all_shots.size(); ++i) {
        std::optional<Picture> fading = dos_test::read_png(all_shots[i], error);
        ASSERT_TRUE(fading) << error;
        brightest = std::max(brightest, mean_dac_value(*fading));
    }
    EXPECT_GT(brightest, running + 6)
        << "no fade to white after Escape (mean DAC value " << running << " while running)";

    std::vector<std::string> after = dos_test::read_text_lines(drive_c_ / "AFTER.TXT");
    ASSERT_FALSE(after.empty()) << "TEXTDUMP.COM wrote no screen";
    EXPECT_EQ(mode_of(after), "03");
    unsigned frames_drawn = 0;
    unsigned ticks = 0;
    ASSERT_TRUE(read_counter(after[0], 1, frames_drawn)) << "top row: " << after[0];
    ASSERT_TRUE(read_counter(after[0], 41, ticks)) << "top row: " << after[0];
    EXPECT_EQ(after[0][0], ' ');
    EXPECT_EQ(after[0][40], ' ');
    // Well over a second of ticks at the retrace rate, and a frame drawn at every one of them.
    EXPECT_GT(ticks, 60u);
    EXPECT_LE(std::max(frames_drawn, ticks) - std::min(frames_drawn, ticks), 1u)
        << frames_drawn << " frames in " << ticks << " ticks";
    EXPECT_EQ(status_from(dos_test::read_text_lines(drive_c_ / "STATUS.TXT")), 0);
}

// roto13 draws straight into the visible screen, so a screenshot shows the frame being drawn
// over the one before, and a fast machine changes the memory while DOSBox (or the host) composes
// the picture band by band. On a slow machine, a few columns a retrace, each whole column of the
// 160 x 120 window is one that the host's slowest processor showed at the same place, all but
// the few that the drawing cut. Both runs go through the same frames; only their speeds differ.
constexpr int kRoto13Cycles = 1000;

// The program as built, which uses DOSBox's coprocessor, and the build that computes in
// software whatever it finds, as on a machine without one.
struct Roto13Case {
    const char* name;
    const char* com;  // under the build directory
};
void PrintTo(const Roto13Case& c, std::ostream* out) {
    *out << c.com;
}

class Roto13Run : public WindowedRun, public ::testing::WithParamInterface<Roto13Case> {};

TEST_P(Roto13Run, ShowsTheHostsColumnsAndEndsOnAKeyInTextMode) {
    copy_into(drive_c_, {built(GetParam().com)});
    ASSERT_NO_FATAL_FAILURE(make_image(drive_c_ / "TREL.RAW"));

    std::vector<std::string> commands = {"ROTO13.COM", "TEXTDUMP.COM AFTER.TXT"};
    commands.insert(commands.end(), std::begin(kStatusLines), std::end(kStatusLines));
    commands.push_back("TEXTDUMP.COM STATUS.TXT");
    DosBoxConfig slow = config(commands);
    slow.cycles = kRoto13Cycles;
    DosBox dosbox(slow, scratch_.path() / "dosbox.conf", xvfb_.display(), 60);
    ASSERT_TRUE(dosbox.find_window(20s)) << "no DOSBox window on " << xvfb_.display() << ":\n"
                                         << dosbox.stop();
    ASSERT_TRUE(dosbox.wait_for_program("ROTO13", 20s))
        << "ROTO13.COM did not start; the title: " << dosbox.last_title();
    auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2000ms);
    std::optional<fs::path> shot = running_screenshot(dosbox, 320, 200, 15000);
    auto shot_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - started)
                       .count();
    ASSERT_TRUE(shot) << "DOSBox wrote no screenshot";
    ASSERT_TRUE(dosbox.key("space"));
    ASSERT_EQ(dosbox.wait(), 0) << "DOSBox did not end in time:\n" << dosbox.log();

    std::string error;
    std::optional<Picture> dos_picture = dos_test::read_png(*shot, error);
    ASSERT_TRUE(dos_picture) << error;
    ASSERT_EQ(dos_picture->width, 320);
    ASSERT_EQ(dos_picture->height, 200);
    EXPECT_GT(lit_pixels(*dos_picture), 15000) << "the screenshot " << *shot << " is dark";

    fs::path host_dir = scratch_.path() / "host";
    fs::create_directory(host_dir);
    fs::path image_dir = scratch_.path() / "image";
    fs::create_directory(image_dir);
    ASSERT_NO_FATAL_FAILURE(make_image(image_dir / "trel.raw"));
    std::map<int, Picture> frames =
        host_frames("roto13", image_dir, host_dir, static_cast<int>(shot_ms) + 3000, 20, "space",
                    {"--cpu", "386sx-16"});
    ASSERT_FALSE(frames.empty());

    constexpr int kColumns = 160;
    constexpr int kRows = 120;
    auto column_of = [&](const std::vector<uint8_t>& dac, int x) {
        std::vector<uint8_t> column;
        for (int y = 0; y < kRows; ++y)
            for (int c = 0; c < 3; ++c) column.push_back(dac[(y * 320 + x) * 3 + c]);
        return column;
    };
    std::vector<std::set<std::vector<uint8_t>>> host_columns(kColumns);
    for (const auto& [t, frame] : frames) {
        ASSERT_EQ(frame.width, 320);
        ASSERT_EQ(frame.height, 200);
        std::vector<uint8_t> dac = frame.dac_values();
        for (int x = 0; x < kColumns; ++x) host_columns[x].insert(column_of(dac, x));
    }
    std::vector<uint8_t> dac = dos_picture->dac_values();
    int matched = 0;
    for (int x = 0; x < kColumns; ++x) matched += host_columns[x].count(column_of(dac, x)) ? 1 : 0;
    EXPECT_GE(matched, kColumns - 8) << "of the " << kColumns << " columns in " << *shot;
    // Outside the window the screen stays black.
    int lit = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            if ((x >= kColumns || y >= kRows) &&
                (dac[(y * 320 + x) * 3] | dac[(y * 320 + x) * 3 + 1] | dac[(y * 320 + x) * 3 + 2]))
                ++lit;
    EXPECT_EQ(lit, 0) << "pixels lit outside the window";

    std::vector<std::string> after = dos_test::read_text_lines(drive_c_ / "AFTER.TXT");
    ASSERT_FALSE(after.empty()) << "TEXTDUMP.COM wrote no screen";
    EXPECT_EQ(mode_of(after), "03");
    EXPECT_EQ(status_from(dos_test::read_text_lines(drive_c_ / "STATUS.TXT")), 0);
}

INSTANTIATE_TEST_SUITE_P(BothFloatingPointRoads, Roto13Run,
                         ::testing::Values(Roto13Case{"Coprocessor", "dos/ROTO13.COM"},
                                           Roto13Case{"Software", "dos/software-float/ROTO13.COM"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
