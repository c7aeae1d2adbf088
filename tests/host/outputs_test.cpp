// The outputs of the real executables under the ways a run can go wrong for them: two runs naming
// one file, a FIFO or a device as the output, a full disk, a file size limit, signals early and
// late, SIGKILL, a standard output that takes nothing, and rawimage interrupted. Every file left
// is read back with giflib or libpng, or compared with the old file's bytes.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "png_file.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using test_files::read_bytes;
using test_files::read_text;

// What one script left behind, gathered after it ended so that checks can look at it together with
// the files in its directory.
struct ShellRun {
    // Stays -1 if the shell did not exit normally.
    int status = -1;  // the script's exit status
    std::string out, err;
    double seconds = 0;
};

// Runs `script` with bash in `dir`, with the executables' directory in BUILD; every command
// it starts is bounded by its own timeout, and the whole by another.
ShellRun shell(const fs::path& dir, const std::string& script) {
    // The script goes into a file, so its quotes and dollar signs reach bash untouched by the
    // shell that std::system starts. That file and the two captured streams lie in the same
    // directory as the outputs, and a check that lists the directory sees them as well.
    test_files::write_bytes(dir / "script.sh", {script.begin(), script.end()});
    // The path stands in single quotes, so it may hold spaces but no single quote. The outer
    // timeout sends SIGTERM after 120 s and SIGKILL 5 s later, in case the script itself hangs.
    const std::string command = "cd '" + dir.string() +
                                "' && BUILD='" BUILD_DIR
                                "' timeout -k 5 120 bash script.sh >stdout.txt 2>stderr.txt";
    const auto start = std::chrono::steady_clock::now();
    const int raw = std::system(command.c_str());
    ShellRun run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // std::system returns a wait status, not an exit code: the code must be taken out of it, and
    // only when the shell exited normally.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = read_text(dir / "stdout.txt");
    run.err = read_text(dir / "stderr.txt");
    return run;
}

// Whether giflib reads the whole file, its trailer included.
bool whole_gif(const fs::path& file) {
    // The old file's bytes already fail at the open, for want of a GIF header.
    int error = 0;
    GifFileType* gif = DGifOpenFileName(file.c_str(), &error);
    if (!gif) return false;
    // DGifSlurp reads record after record up to the trailer, so a file cut short gives an error
    // here even though its header was good. A GIF without a single image does not count as whole.
    const bool whole = DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0;
    DGifCloseFile(gif, &error);
    return whole;
}

// Reading the header proves little, so all the pixels are decoded: a file that breaks off in its
// image data passes the first call and fails the last.
bool whole_png(const fs::path& file) {
    png_image png{};
    // libpng's simplified interface requires the version to be set, and the rest of the structure
    // zero, before the first call.
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, file.c_str())) return false;
    // Must come before the buffer is sized, because PNG_IMAGE_SIZE depends on the format: 320 by
    // 200 pixels in RGB take 320 * 200 * 3 = 192,000 bytes.
    png.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(png));
    return png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr) != 0;
}

// Whether `text` is `digits` decimal digits (any number, at least one, when 0).
bool digits(std::string_view text, size_t count = 0) {
    // Empty text is refused even when any number of digits will do, so a missing number in a trace
    // line is not taken for a good one.
    if (text.empty() || (count && text.size() != count)) return false;
    return text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Accepts capitals only, and any length from one up; the caller checks the width of the port
// itself.
bool hex(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789ABCDEF") == std::string_view::npos;
}

// One line of the port trace: "S.PPPPPPPPPPPP LINE:DOT out|out16|in PORT VALUE".
bool trace_line(std::string_view line) {
    // For example, "0.000001000000 12:-5 out 03C9 3F" splits into five fields: the time with
    // twelve decimals, the position, the direction, the port and the value.
    std::vector<std::string_view> fields;
    // Splits at every single space. The last field ends at the end of the line, which puts start
    // one past it and ends the loop. Doubled or trailing spaces give empty fields, which spoil the
    // count.
    for (size_t start = 0, end; start <= line.size(); start = end + 1) {
        end = std::min(line.find(' ', start), line.size());
        fields.push_back(line.substr(start, end - start));
    }
    // Tested before anything is indexed below.
    if (fields.size() != 5) return false;
    const size_t dot = fields[0].find('.'), colon = fields[1].find(':');
    // Either half of the position may be negative; one leading minus is dropped, and a minus alone
    // leaves nothing and fails.
    auto number = [](std::string_view n) { return digits(n.starts_with('-') ? n.substr(1) : n); };
    return dot != std::string_view::npos && digits(fields[0].substr(0, dot)) &&
           digits(fields[0].substr(dot + 1), 12) && colon != std::string_view::npos &&
           number(fields[1].substr(0, colon)) && number(fields[1].substr(colon + 1)) &&
           (fields[2] == "out" || fields[2] == "out16" || fields[2] == "in") &&
           fields[3].size() == 4 && hex(fields[3]) && hex(fields[4]);
}

// Every line of the port trace whole.
bool whole_trace(const fs::path& file) {
    const std::string text = read_text(file);
    // A trace cut in the middle of a line lacks its final newline. An empty file is refused as
    // well, as it would otherwise pass without a line being looked at.
    if (text.empty() || text.back() != '\n') return false;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        if (!trace_line(std::string_view(text).substr(start, end - start))) return false;
    return true;
}

// The files in `dir` whose names end in ".part" (what a run leaves of an output it was
// writing when it was killed).
std::vector<std::string> partial_files(const fs::path& dir) {
    // Looks only in the directory itself and gives the names in no particular order, so callers
    // compare with an empty list or test each name by itself.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".part") names.push_back(entry.path().filename());
    return names;
}

// One way for a run to go wrong, as data: prepare a directory, run a script in it, look at what is
// left. A new case needs only another entry in the table.
struct Finding {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    std::string name;
    // What the directory holds before (an old file of an output's name).
    std::function<void(const fs::path& dir)> setup;
    // Run by bash with $BUILD set. Scripts print the exit statuses they care about with echo $?,
    // because the script's own status is only that of its last command.
    std::string script;
    std::function<void(const fs::path& dir, const ShellRun& run)> check;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Finding. It prints a readable name for the parameter in place of the raw bytes of the object.
void PrintTo(const Finding& finding, std::ostream* out) {
    *out << finding.name;
}

class Outputs : public testing::TestWithParam<Finding> {};

// An old file, to be found again byte for byte where a run may not replace it.
const std::vector<uint8_t> kOldBytes = {'o', 'l', 'd', '\n'};
// These four bytes are neither a GIF, a PNG nor a trace line, so an old file can never be mistaken
// for a new whole one.
void old_file(const fs::path& file) {
    test_files::write_bytes(file, kOldBytes);
}

// What the executables write for `arguments`, alone and untroubled, in a directory of its own.
std::vector<uint8_t> alone(const std::string& arguments, const std::string& file) {
    // `arguments` starts with the program's name, as it is put straight after $BUILD/. The
    // directory lasts until the return, after the bytes have been read.
    test_files::TempDir dir("outputs_alone");
    shell(dir.path(), "timeout -k 5 60 $BUILD/" + arguments);
    return read_bytes(dir.path() / file);
}

// Where setup is nullptr the run starts in an empty directory. Inside the scripts, 124 is the
// status of a run that reached its --duration, 2 that of a bad option or a failed output, and 128
// plus the signal's number that of a run stopped by a signal.
const Finding kFindings[] = {
    {"TwoRunsNamingOneGifLeaveOneWholeRunsGif", nullptr,
     // Each run takes a few tenths of a second: the second begins while the first is writing.
     "timeout -k 5 60 $BUILD/rotox --headless --duration 30s --gif same.gif & sleep 0.1\n"
     "timeout -k 5 60 $BUILD/rotox --headless --duration 30s --cpu 386sx-16 --gif same.gif\n"
     "echo $? >second; wait $!; echo $? >first\n",
     [](const fs::path& dir, const ShellRun&) {
         // The first run is in the background, so its status comes from wait; both must reach
         // their time limit undisturbed by the other.
         EXPECT_EQ(read_text(dir / "first"), "124\n");
         EXPECT_EQ(read_text(dir / "second"), "124\n");
         EXPECT_TRUE(whole_gif(dir / "same.gif"));
         const std::vector<uint8_t> got = read_bytes(dir / "same.gif");
         // Either run may finish last and keep the name, so both results are allowed, but a
         // mixture of the two is not. Comparing bytes works only as long as equal arguments give
         // equal files. The second reference run is made only if the first does not match.
         const bool one_of_them =
             got == alone("rotox --headless --duration 30s --gif a.gif", "a.gif") ||
             got == alone("rotox --headless --duration 30s --cpu 386sx-16 --gif a.gif", "a.gif");
         EXPECT_TRUE(one_of_them) << "same.gif is neither run's GIF";
         EXPECT_EQ(partial_files(dir), std::vector<std::string>{});
     }},
    {"TwoProgramsSharingOneTraceLeaveOneWholeTrace", nullptr,
     "timeout -k 5 60 $BUILD/rotox --headless --duration 1s --trace t.txt &\n"
     "timeout -k 5 60 $BUILD/roto13 --headless --duration 1s --trace t.txt; wait\n",
     [](const fs::path& dir, const ShellRun&) { EXPECT_TRUE(whole_trace(dir / "t.txt")); }},
    {"FifoOutputsAreRefusedAtOnceAndNeverOpened",
     [](const fs::path& dir) {
         // One FIFO for each kind of name; f.png serves both the screenshot and the timeline.
         for (const char* name : {"f.png", "f.gif", "f.txt"})
             ASSERT_EQ(mkfifo((dir / name).c_str(), 0644), 0);
     },
     // A FIFO opened for writing with no reader would hold the run until the timeout.
     "for option in '--screenshot f.png@0.5s' '--timeline f.png@0.5s' '--gif f.gif' "
     "'--trace f.txt'; do\n"
     "  timeout -k 5 10 $BUILD/rotox --headless --duration 1s $option; echo $?\n"
     "done\n",
     [](const fs::path& dir, const ShellRun& run) {
         EXPECT_EQ(run.out, "2\n2\n2\n2\n");
         // A single run stuck in an open would last until its own 10 s timeout, so a total under 4
         // s shows that none of the four waited.
         EXPECT_LT(run.seconds, 4.0);
         EXPECT_NE(run.err.find("--gif f.gif: a FIFO"), std::string::npos) << run.err;
         // The names must still be FIFOs: a rename over them would have turned them into regular
         // files.
         for (const char* name : {"f.png", "f.gif", "f.txt"})
             EXPECT_EQ(fs::status(dir / name).type(), fs::file_type::fifo) << name;
     }},
    {"DevicesDirectoriesAndDanglingLinksAreRefused",
     [](const fs::path& dir) {
         // The dangling link points into a directory that does not exist, and loop.gif points to
         // itself, so neither can be resolved to a file.
         fs::create_directory(dir / "shots");
         fs::create_symlink("nowhere/x.gif", dir / "dangling.gif");
         fs::create_symlink("loop.gif", dir / "loop.gif");
     },
     "for option in '--gif /dev/full' '--trace /dev/null' '--gif dangling.gif' '--gif loop.gif' "
     "'--trace shots'; do\n"
     "  timeout -k 5 10 $BUILD/rotox --headless --duration 2s $option; echo $?\n"
     "done\n",
     [](const fs::path& dir, const ShellRun& run) {
         EXPECT_EQ(run.out, "2\n2\n2\n2\n2\n");
         EXPECT_NE(run.err.find("--gif /dev/full: a character device"), std::string::npos)
             << run.err;
         EXPECT_NE(run.err.find("--gif dangling.gif: a symbolic link that leads nowhere"),
                   std::string::npos)
             << run.err;
         // symlink_status looks at the link itself; the plain status would follow it and find
         // nothing.
         EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "dangling.gif")));
         // The refused run must not create the link's missing directory either.
         EXPECT_FALSE(fs::exists(dir / "nowhere"));
     }},
    {"EmptyOutputNamesAreBadOptions", nullptr,
     "for option in '--gif=' '--trace=' '--screenshot=@1s' '--timeline=@1s'; do\n"
     "  timeout -k 5 10 $BUILD/rotox --headless --duration 1s $option; echo $?\n"
     "done\n",
     [](const fs::path&, const ShellRun& run) { EXPECT_EQ(run.out, "2\n2\n2\n2\n"); }},
    {"AFileSizeLimitIsAFailedOutputWithAMessage", nullptr,
     "(ulimit -f 100; timeout -k 5 60 $BUILD/rotox --headless --duration 5s --gif uf.gif)\n",
     [](const fs::path& dir, const ShellRun& run) {
         // The limit is set in a subshell and holds only there. Going over it raises SIGXFSZ,
         // which by default kills the process; status 2 with "File too large" therefore needs the
         // program to outlive the signal and report the failed write.
         EXPECT_EQ(run.status, 2) << run.err;
         EXPECT_NE(run.err.find("--gif uf.gif: cannot write"), std::string::npos) << run.err;
         EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
         // No old file existed, so after the failure there must be none under that name, whole or
         // in part.
         EXPECT_FALSE(fs::exists(dir / "uf.gif"));
         EXPECT_EQ(partial_files(dir), std::vector<std::string>{});
     }},
    {"AFailedScreenshotLeavesTheOldFileAndGivesTwoOverTheTimeLimit",
     [](const fs::path& dir) { old_file(dir / "s.png"); },
     // 4 KiB: the screenshot's PNG does not fit, as on a full disk.
     "(ulimit -f 8; timeout -k 5 60 $BUILD/rotox --headless --duration 2s "
     "--screenshot s.png@0.5s); echo $?; cp s.png after-failure.png\n"
     "timeout -k 5 60 $BUILD/rotox --headless --duration 2s --screenshot s.png@0.5s; echo $?\n",
     [](const fs::path& dir, const ShellRun& run) {
         // The first run both reaches its time limit and fails to write; 2 takes precedence over
         // 124. The second, without the size limit, gives the plain 124.
         EXPECT_EQ(run.out, "2\n124\n") << run.err;
         EXPECT_NE(run.err.find("--screenshot s.png: cannot write"), std::string::npos) << run.err;
         // Compared through a copy, since the second run has replaced s.png by the time the check
         // looks.
         EXPECT_EQ(read_bytes(dir / "after-failure.png"), kOldBytes);
         EXPECT_TRUE(whole_png(dir / "s.png"));
         EXPECT_EQ(partial_files(dir), std::vector<std::string>{});
     }},
    {"ASignalInTheFirstMillisecondsLeavesOldOrWholeOutputs",
     [](const fs::path& dir) {
         // Only the first runs can find these bytes. Once a run completes its outputs, the next
         // finds that run's files, which is why each copy may be either old or whole.
         old_file(dir / "a.gif");
         old_file(dir / "t.txt");
     },
     // 31 runs, each stopped after 0 to 15 ms, with the default action for every signal, as a
     // service manager starts a process.
     "for wait in $(seq 0 0.0005 0.015); do\n"
     "  env --default-signal $BUILD/roto13 --headless --duration 3600s --gif a.gif --trace t.txt "
     ">/dev/null &\n"
     "  sleep $wait; kill -HUP $!; wait $!; echo $?\n"
     "  cp a.gif a-$wait.gif; cp t.txt t-$wait.txt\n"
     "done\n",
     [](const fs::path& dir, const ShellRun& run) {
         // Counted so that the loop cannot pass by finding no copies: 0 to 0.015 in steps of
         // 0.0005 is 30 steps and so 31 waits.
         int runs = 0;
         for (const auto& entry : fs::directory_iterator(dir)) {
             const std::string name = entry.path().filename();
             if (!name.starts_with("a-")) continue;
             // Two characters go for "a-" and four for ".gif": "a-0.0005.gif" has 12, and the 6
             // from position 2 are "0.0005", which also name the matching trace.
             SCOPED_TRACE("stopped after " + name.substr(2, name.size() - 6) + " s");
             const fs::path trace = dir / ("t-" + name.substr(2, name.size() - 6) + ".txt");
             EXPECT_TRUE(read_bytes(entry.path()) == kOldBytes || whole_gif(entry.path()));
             EXPECT_TRUE(read_bytes(trace) == kOldBytes || whole_trace(trace));
             ++runs;
         }
         EXPECT_EQ(runs, 31);
         std::string statuses;
         // 129 is 128 plus SIGHUP's 1. The shell reports the same for a process that dies of the
         // signal before it can handle it, so the earliest kills fit as well.
         for (int i = 0; i < 31; ++i) statuses += "129\n";
         EXPECT_EQ(run.out, statuses);
         EXPECT_EQ(partial_files(dir), std::vector<std::string>{});
     }},
    {"SigkillLeavesTheOldFilesAndAPartFileNamedForThem",
     [](const fs::path& dir) {
         old_file(dir / "k.gif");
         old_file(dir / "k.txt");
     },
     "$BUILD/rotox --headless --duration 3600s --gif k.gif --trace k.txt & sleep 0.5\n"
     "kill -KILL $!; wait $!; echo $?\n",
     [](const fs::path& dir, const ShellRun& run) {
         // 128 plus SIGKILL's 9. The program is started without timeout in front, so that $! is
         // the program itself and the signal hits it directly.
         EXPECT_EQ(run.out, "137\n");
         EXPECT_EQ(read_bytes(dir / "k.gif"), kOldBytes);
         EXPECT_EQ(read_bytes(dir / "k.txt"), kOldBytes);
         const std::vector<std::string> left = partial_files(dir);
         // SIGKILL cannot be caught, so nothing is tidied up: one unfinished file stays for each
         // output. The length follows from the pattern: 6 for "k.gif.", 6 for the random part and
         // 5 for ".part" make 17.
         EXPECT_EQ(left.size(), 2u);
         // k.gif.XXXXXX.part, k.txt.XXXXXX.part
         for (const std::string& name : left)
             EXPECT_TRUE((name.starts_with("k.gif.") || name.starts_with("k.txt.")) &&
                         name.size() == 17 && name.ends_with(".part"))
                 << name;
     }},
    {"RawimageInterruptedBeforeItsRenameLeavesNoTemporary",
     [](const fs::path& dir) { old_file(dir / "TREL.RAW"); },
     // strace delivers SIGINT as the tool syncs its temporary, just before the rename.
     "timeout -k 5 60 strace -f -o /dev/null -e trace=fsync -e inject=fsync:signal=SIGINT "
     "$BUILD/rawimage demo TREL.RAW; echo $?\n"
     "ln -s nowhere dangling.raw; ln -s loop.raw loop.raw\n"
     "timeout -k 5 60 $BUILD/rawimage demo dangling.raw; echo $?\n"
     "timeout -k 5 60 $BUILD/rawimage demo loop.raw; echo $?\n",
     [](const fs::path& dir, const ShellRun& run) {
         // Only the first line is compared, the status of the interrupted run: 128 plus SIGINT's
         // 2. The two link runs after it are judged by their messages.
         EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "130") << run.err;
         EXPECT_EQ(read_bytes(dir / "TREL.RAW"), kOldBytes);
         // Any other name that contains TREL.RAW would be a temporary, whatever its ending;
         // collecting the names lets a failure show them.
         std::vector<std::string> others;
         for (const auto& entry : fs::directory_iterator(dir))
             if (entry.path().filename().string().find("TREL.RAW") != std::string::npos &&
                 entry.path().filename() != "TREL.RAW")
                 others.push_back(entry.path().filename());
         EXPECT_EQ(others, std::vector<std::string>{});
         EXPECT_NE(run.err.find("dangling.raw: a symbolic link that leads nowhere"),
                   std::string::npos)
             << run.err;
         // A loop has its own message, apart from the link whose target is missing.
         EXPECT_NE(run.err.find("loop.raw: a symbolic link in a loop"), std::string::npos)
             << run.err;
         EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "dangling.raw")));
         EXPECT_FALSE(fs::exists(dir / "nowhere"));
     }},
    {"TheDosLayerNeverOpensADeviceItIsGivenAsThePicture",
     [](const fs::path& dir) {
         // The picture's name in the --dir directory is a FIFO: opened plainly for reading, it
         // would block until some writer came.
         fs::create_directory(dir / "d");
         ASSERT_EQ(mkfifo((dir / "d" / "TREL.RAW").c_str(), 0644), 0);
     },
     "timeout -k 5 60 strace -f -o calls.txt -e trace=open,openat,openat2 "
     "$BUILD/rotox --headless --duration 0.5s --dir d\n",
     [](const fs::path& dir, const ShellRun&) {
         const std::string calls = read_text(dir / "calls.txt");
         size_t seen = 0;
         // Goes through each mention of the file in the strace log and cuts out the line around
         // it. On the first line rfind finds no newline, and npos + 1 wraps to 0, the start of the
         // text.
         for (size_t at = 0; (at = calls.find("TREL.RAW", at)) != std::string::npos; ++at) {
             const size_t start = calls.rfind('\n', at) + 1;
             const std::string line = calls.substr(start, calls.find('\n', at) - start);
             // O_PATH gives a descriptor that only refers to the file, enough to ask what it is,
             // without opening the FIFO or device itself.
             EXPECT_NE(line.find("O_PATH"), std::string::npos) << line;
             ++seen;
         }
         // Without this the loop would also pass if the file had never been looked for.
         EXPECT_GT(seen, 0u) << calls;
     }},
    {"AFinalScreenThatCannotBeWrittenIsSaidAndFails", nullptr,
     "timeout -k 5 60 $BUILD/rotox --headless --key esc@1s >/dev/full; echo $? >status\n",
     [](const fs::path& dir, const ShellRun& run) {
         // Read from a file of its own, as the run's standard output goes to /dev/full, where
         // every write fails for lack of space. Escape ends the program at 1 s, so the failure
         // comes from the final screen and not from a time limit.
         EXPECT_EQ(read_text(dir / "status"), "2\n");
         EXPECT_NE(run.err.find("cannot write the final text screen"), std::string::npos)
             << run.err;
     }},
};

// The directory is made afresh for each finding and lives until its check is done, so no case sees
// another's files.
TEST_P(Outputs, EndWholeOrNotAtAll) {
    const Finding& finding = GetParam();
    test_files::TempDir dir("outputs");
    // A std::function made from nullptr is empty, and calling it would throw.
    if (finding.setup) finding.setup(dir.path());
    const ShellRun run = shell(dir.path(), finding.script);
    finding.check(dir.path(), run);
}

// The table is defined above in the same file, so it is filled before ValuesIn copies it. The
// generator turns each entry's name into the end of the test's name, which lets a single finding
// be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Findings, Outputs, testing::ValuesIn(kFindings),
                         [](const testing::TestParamInfo<Finding>& info) {
                             return info.param.name;
                         });

}  // namespace
