// The command line: times read exactly and refused for the right reason, every bad option named
// with what is wrong, outputs checked before the run, and the help without the parser's tags.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/options.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

using vpc::kMillisecond;
using vpc::kNanosecond;
using vpc::kSecond;

// Each row is checked twice, for the value and for the reason. Times count picoseconds, so "1.5s"
// is 1'500'000'000'000 and "1.000000000001s" is one more than kSecond.
TEST(ParseTime, ReadsExactlyAndSaysWhyItRefuses) {
    struct Case {
        const char* text;
        std::optional<vpc::Time> time;
        // An accepted row has "" here and is compared too, so a parse that succeeds but leaves a
        // reason behind fails the test.
        const char* why;  // when refused
    };
    // The limit itself passes and the smallest step beyond it does not: 86400s is taken,
    // 86400.000000000001s refused. 10000000s would be 10^19 picoseconds, past the largest signed
    // 64-bit number (about 9.22 * 10^18), and the 23-digit row does not fit in 64 bits even as
    // seconds; both must still be reported as over the limit, not wrapped into some smaller time.
    // Zero is the one value that needs no unit, however it is written.
    const Case cases[] = {
        {"10s", 10 * kSecond, ""},
        {"250ms", 250 * kMillisecond, ""},
        {"1.5s", 1'500'000'000'000, ""},
        {".5s", 500'000'000'000, ""},
        {"1.5us", 1'500'000, ""},
        {"3ns", 3 * kNanosecond, ""},
        {"1.000000000001s", kSecond + 1, ""},
        {"2.500ms", 2'500'000'000, ""},
        {"0", 0, ""},
        {"000", 0, ""},
        {"0.0", 0, ""},
        {"0ms", 0, ""},
        {"86400s", 86'400'000'000'000'000, ""},
        {"86400000ms", 86'400'000'000'000'000, ""},
        {"86400.000000000001s", std::nullopt, "more than the limit of 86400 s (24 hours)"},
        {"86400001ms", std::nullopt, "more than the limit of 86400 s (24 hours)"},
        {"10000000s", std::nullopt, "more than the limit of 86400 s (24 hours)"},
        {"99999999999999999999999s", std::nullopt, "more than the limit of 86400 s (24 hours)"},
        {"10", std::nullopt, "give a unit, like 10s or 10ms"},
        {"0.5", std::nullopt, "give a unit, like 0.5s or 0.5ms"},
        {"1.0000000000001s", std::nullopt,
         "'1.0000000000001s' is finer than a picosecond, the clock's step"},
        {"s", std::nullopt, "'s' is not a time (like 10s, 250ms, 1.5s)"},
        {"5.s", std::nullopt, "'5.s' is not a time (like 10s, 250ms, 1.5s)"},
        {"-1s", std::nullopt, "'-1s' is not a time (like 10s, 250ms, 1.5s)"},
        {"1 s", std::nullopt, "'1 s' is not a time (like 10s, 250ms, 1.5s)"},
        {"1e3s", std::nullopt, "'1e3s' is not a time (like 10s, 250ms, 1.5s)"},
        {"10m", std::nullopt, "'10m' is not a time (like 10s, 250ms, 1.5s)"},
        {"", std::nullopt, "'' is not a time (like 10s, 250ms, 1.5s)"},
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so a reason left by one row cannot satisfy the next.
        std::string why;
        EXPECT_EQ(host::parse_time(c.text, &why), c.time) << c.text;
        EXPECT_EQ(why, c.why) << c.text;
    }
}

// What parse_options gave: the options, or the status and what it wrote.
struct Parsed {
    // Empty both after a bad option and after --help; only the status tells these apart, 2 for the
    // first and 0 for the second.
    std::optional<host::Options> options;
    int status = -1;  // untouched when the options are taken
    // Kept apart because the help belongs in the first and complaints in the second; the help test
    // requires the second to stay empty.
    std::string out, messages;
};

// Takes over the stream and closes it, which also deletes a file made by tmpfile. The rewind is
// needed twice over: the position stands after the last byte written, and C allows reading after
// writing on one stream only once it has been repositioned.
std::string read_stream(std::FILE* file) {
    std::rewind(file);
    std::string text;
    // The character is held in an int so that a 0xFF byte is not mistaken for EOF.
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

// Runs the parser in this process as main would, with the program's name as argv[0], so argc is
// one more than the number of arguments. The pointers lead into the caller's strings, which
// outlive the call.
Parsed parse(const std::string& program, const std::vector<std::string>& args) {
    std::vector<const char*> argv{program.c_str()};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    std::FILE* out = std::tmpfile();
    std::FILE* messages = std::tmpfile();
    Parsed parsed;
    // The status is passed in holding -1 and is written through the reference, so a value still at
    // -1 afterwards means the parser did not set one.
    parsed.options = host::parse_options(program, static_cast<int>(argv.size()), argv.data(),
                                         parsed.status, out, messages);
    parsed.out = read_stream(out);
    parsed.messages = read_stream(messages);
    return parsed;
}

// Relative names are the user's: each test runs in a scratch directory of its own.
class OptionsTest : public ::testing::Test {
  protected:
    // The directory left here is remembered first, since the current path belongs to the whole
    // process and later tests would otherwise inherit the scratch one.
    void SetUp() override {
        home = fs::current_path();
        fs::current_path(scratch.path());
    }
    // Runs before the fixture's members are destroyed, so the process has already left the scratch
    // directory when its owner goes.
    void TearDown() override { fs::current_path(home); }

    test_files::TempDir scratch{"options"};
    fs::path home;
};

// Equal to the starting value of Parsed::status: a row that expects it expects the parser to leave
// the status alone and return options.
constexpr int kAccepted = -1;

// All rows share one directory prepared up front, and each is parsed on its own. The comparison is
// with the whole message, so a second complaint or a changed word fails as surely as a missing
// one.
TEST_F(OptionsTest, EachBadOptionIsNamedWithWhatIsWrong) {
    // A temporary stream creates the empty file and closes it by the end of the statement. This
    // one stands where a directory is wanted, as in afile/e.png and --dir afile.
    std::ofstream("afile");
    std::ofstream("made.gif");
    // Two names for one file with nothing in common as paths. The row that pairs them passes only
    // if the clash check looks at which file a name leads to and does not just compare the names.
    fs::create_hard_link("made.gif", "linked.gif");
    // Its name ends in .png, so the row that uses it gets past the check of the ending and has to
    // be refused for being a directory.
    fs::create_directory("shot.png");
    fs::create_directory("sub");
    // A value that starts with a dash is taken only when joined by an equals sign, as in --dir=-x;
    // in --dir --key the second word counts as the next option and the directory as missing.
    fs::create_directory("-x");
    fs::create_directory("locked");
    // Replaces the whole mode, leaving the owner read and search but no write, so that a new file
    // cannot be created inside.
    fs::permissions("locked", fs::perms::owner_read | fs::perms::owner_exec);
    const bool locked_refuses = access("locked", W_OK) != 0;  // not for root

    struct Case {
        std::vector<std::string> args;
        int status;
        // Empty means that nothing at all may be written to the messages, not even the prefix.
        std::string message;  // the whole of it, after "rotox: "
    };
    const std::string limit = "more than the limit of 86400 s (24 hours)";
    const std::string not_png = " does not end in .png (screenshots are PNG files)";
    // In a clash the options are named in a fixed order of kinds: a timeline typed before a
    // screenshot is still reported after it. Two screenshots keep their typed order. 9223372 s is
    // just under what a signed 64-bit count of picoseconds can hold, so that row must be stopped
    // by the limit itself. --help wins over the missing value of --dir before it and gives status
    // 0.
    std::vector<Case> cases = {
        // times
        {{"--duration", "10000000s"}, 2, "--duration 10000000s: " + limit},
        {{"--key", "esc@9223372s"}, 2, "--key esc@9223372s: " + limit},
        {{"--screenshot", "a.png@86400.5s"}, 2, "--screenshot a.png@86400.5s: " + limit},
        {{"--duration", "10"}, 2, "--duration 10: give a unit, like 10s or 10ms"},
        {{"--key", "esc@2"}, 2, "--key esc@2: give a unit, like 2s or 2ms"},
        {{"--screenshot", "a.png@0.5"},
         2,
         "--screenshot a.png@0.5: give a unit, like 0.5s or 0.5ms"},
        {{"--duration", "soon"},
         2,
         "--duration soon: 'soon' is not a time (like 10s, 250ms, 1.5s)"},
        {{"--key", "esc@1x"}, 2, "--key esc@1x: '1x' is not a time (like 10s, 250ms, 1.5s)"},
        {{"--duration", "86400s", "--key", "esc@0", "--screenshot", "a.png@0"}, kAccepted, ""},
        // keys
        {{"--key", "pgdn@1s"},
         2,
         "--key pgdn@1s: unknown key 'pgdn'; keys: " + host::key_names_help()},
        {{"--key", "esc"}, 2, "--key esc: expected KEY@TIME, like esc@2s"},
        {{"--key", "ESC@2s"}, kAccepted, ""},
        // screenshots
        {{"--screenshot", "shot"}, 2, "--screenshot shot: expected FILE@TIME, like shot.png@1s"},
        {{"--screenshot", "f.jpg@1s"}, 2, "--screenshot f.jpg@1s: f.jpg" + not_png},
        {{"--screenshot", "png@1s"}, 2, "--screenshot png@1s: png" + not_png},
        {{"--screenshot", "nodir/e.png@1s"},
         2,
         "--screenshot nodir/e.png@1s: the directory nodir does not exist"},
        {{"--screenshot", "afile/e.png@1s"},
         2,
         "--screenshot afile/e.png@1s: afile is not a directory"},
        {{"--screenshot", "shot.png@1s"}, 2, "--screenshot shot.png@1s: shot.png is a directory"},
        {{"--screenshot", "sub/A.PNG@1s", "--screenshot=b.Png@2s"}, kAccepted, ""},
        // timelines: the same form as screenshots
        {{"--timeline", "t"}, 2, "--timeline t: expected FILE@TIME, like timeline.png@2s"},
        {{"--timeline", "t.gif@1s"},
         2,
         "--timeline t.gif@1s: t.gif does not end in .png (timelines are PNG files)"},
        {{"--timeline", "t.png@1"}, 2, "--timeline t.png@1: give a unit, like 1s or 1ms"},
        {{"--timeline", "nodir/t.png@1s"},
         2,
         "--timeline nodir/t.png@1s: the directory nodir does not exist"},
        {{"--timeline"}, 2, "--timeline: needs FILE@TIME, like timeline.png@2s"},
        {{"--timeline", "a.png@1s", "--screenshot", "a.png@2s"},
         2,
         "--screenshot a.png@2s and --timeline a.png@1s: both write the same file"},
        {{"--timeline", "t.png@1s", "--timeline=u.PNG@2s"}, kAccepted, ""},
        // outputs that clash
        {{"--screenshot", "same.png@0.5s", "--gif", "same.png"},
         2,
         "--screenshot same.png@0.5s and --gif same.png: both write the same file"},
        {{"--gif", "x", "--trace", "x"}, 2, "--gif x and --trace x: both write the same file"},
        {{"--screenshot", "a.png@1s", "--screenshot", "./a.png@2s"},
         2,
         "--screenshot a.png@1s and --screenshot ./a.png@2s: both write the same file"},
        {{"--screenshot", "sub/../a.png@1s", "--trace", "a.png"},
         2,
         "--screenshot sub/../a.png@1s and --trace a.png: both write the same file"},
        {{"--gif", "made.gif", "--trace", "linked.gif"},
         2,
         "--gif made.gif and --trace linked.gif: both write the same file"},
        {{"--gif", "a.gif", "--trace", "sub/a.gif", "--screenshot", "a.gif.png@1s"}, kAccepted, ""},
        {{"--gif", "nodir/run.gif"}, 2, "--gif nodir/run.gif: the directory nodir does not exist"},
        // values missing or empty
        {{"--dir", "--key", "esc@1s"}, 2, "--dir: needs a directory name"},
        {{"--gif"}, 2, "--gif: needs a file name"},
        {{"--key", "--headless"}, 2, "--key: needs KEY@TIME, like esc@2s"},
        {{"--dir", ""}, 2, "--dir: the directory name is empty"},
        {{"--trace", ""}, 2, "--trace: the file name is empty"},
        {{"--gif="}, 2, "--gif: the file name is empty"},
        {{"--gif", "a.gif", "--gif", "b.gif"},
         2,
         "--gif: given more than once (only --key, --screenshot and --timeline repeat)"},
        // other values
        {{"--scale", "abc"}, 2, "--scale abc: not a whole number from 1 to 8"},
        {{"--scale", "0"}, 2, "--scale 0: not a whole number from 1 to 8"},
        {{"--scale", "9"}, 2, "--scale 9: not a whole number from 1 to 8"},
        {{"--scale", "-1"}, 2, "--scale -1: not a whole number from 1 to 8"},
        {{"--scale", "2.5"}, 2, "--scale 2.5: not a whole number from 1 to 8"},
        {{"--dir", "nodir"}, 2, "--dir nodir: does not exist"},
        {{"--dir", "afile"}, 2, "--dir afile: not a directory"},
        {{"--dir=-x"}, kAccepted, ""},
        {{"--cpu", "z80"},
         2,
         "--cpu z80: unknown processor; presets: 386sx-16, 386dx-33, 486dx2-66, pentium-133"},
        {{"--cpu", "486DX2-66", "--scale", "8"}, kAccepted, ""},
        {{"--frobnicate"},
         2,
         "The following argument was not expected: --frobnicate\nRun with --help for the options."},
        {{"--dir", "--help"}, 0, ""},
    };
    // Root may write whatever the mode says, and there the refusal could not happen; the row is
    // added only when the system really denies the access.
    if (locked_refuses)
        cases.push_back({{"--gif", "locked/run.gif"},
                         2,
                         "--gif locked/run.gif: cannot write in the directory locked: Permission "
                         "denied"});
    for (const Case& c : cases) {
        // The arguments joined by spaces, printed on failure to tell which row it was.
        std::string line;
        for (const std::string& arg : c.args) line += arg + " ";
        Parsed parsed = parse("rotox", c.args);
        EXPECT_EQ(parsed.status, c.status) << line;
        EXPECT_EQ(parsed.options.has_value(), c.status == kAccepted) << line;
        EXPECT_EQ(parsed.messages, c.message.empty() ? "" : "rotox: " + c.message + "\n") << line;
    }
    // Gives the owner full access again, so that the mode does not stand in the way when the
    // scratch directory is cleared.
    fs::permissions("locked", fs::perms::owner_all);
}

// Mixes separate values with joined ones and upper case with lower, to show which spellings are
// kept and which are turned into the known form. A second parse without arguments then pins the
// defaults.
TEST_F(OptionsTest, TakenOptionsHoldWhatWasTyped) {
    Parsed parsed = parse(
        "roto13",
        {"--headless",   "--duration", "1.5s",       "--key",       "ESC@2s",  "--key=f12@250ms",
         "--screenshot", "Shot.PNG@0", "--timeline", "t.png@1.5s",  "--gif",   "run.gif",
         "--dir",        ".",          "--cpu",      "Pentium-133", "--trace", "ports.txt",
         "--stats",      "--scale",    "3",          "--fullscreen"});
    // An assertion that stops the test, because the next line dereferences the optional; the
    // parser's message shows why it was empty.
    ASSERT_TRUE(parsed.options) << parsed.messages;
    const host::Options& o = *parsed.options;
    EXPECT_TRUE(o.headless);
    EXPECT_EQ(o.duration, 1'500'000'000'000);
    // The size must hold before the elements are indexed. Keys stay in the order typed, not in
    // order of time: the one at 2 s comes before the one at 250 ms.
    ASSERT_EQ(o.keys.size(), 2u);
    EXPECT_EQ(o.keys[0].name, "ESC");
    // The make code of Esc in scan code set 1; 0x58 below is that of F12. The name keeps its typed
    // capitals although the lookup ignores case.
    EXPECT_EQ(o.keys[0].code.make, 0x01);
    EXPECT_EQ(o.keys[0].at, 2 * kSecond);
    EXPECT_EQ(o.keys[1].code.make, 0x58);
    EXPECT_EQ(o.keys[1].at, 250 * kMillisecond);
    ASSERT_EQ(o.screenshots.size(), 1u);
    EXPECT_EQ(o.screenshots[0].file, "Shot.PNG");
    EXPECT_EQ(o.screenshots[0].at, 0);
    // The time is kept as typed beside the parsed number, so "0" and "1.5s" can be given back
    // unchanged.
    EXPECT_EQ(o.screenshots[0].time_text, "0");
    ASSERT_EQ(o.timelines.size(), 1u);
    EXPECT_EQ(o.timelines[0].file, "t.png");
    EXPECT_EQ(o.timelines[0].at, 1'500'000'000'000);
    EXPECT_EQ(o.timelines[0].time_text, "1.5s");
    EXPECT_EQ(o.gif, "run.gif");
    EXPECT_EQ(o.dir, fs::path("."));
    // Typed as Pentium-133: here the preset's own spelling is stored, unlike the key and file
    // names.
    EXPECT_EQ(o.costs.name, "pentium-133");
    EXPECT_EQ(o.trace, "ports.txt");
    EXPECT_TRUE(o.stats);
    EXPECT_EQ(o.scale, 3);
    EXPECT_TRUE(o.fullscreen);

    // Unset is distinct from zero for the duration and the directory. A scale of 0 lies outside
    // the accepted 1 to 8, so it can only mean that none was given.
    Parsed bare = parse("roto13", {});
    ASSERT_TRUE(bare.options);
    EXPECT_FALSE(bare.options->duration);
    EXPECT_FALSE(bare.options->dir);
    EXPECT_EQ(bare.options->costs.name, "486dx2-66");
    EXPECT_EQ(bare.options->scale, 0);
}

// Looks for fragments of the help and for fragments that must not be there, once for each program
// name, since the name passed as argv[0] decides which text is shown.
TEST(OptionsHelp, ShowsPlainFormsAndWhatTheOptionsDoNotSay) {
    struct Case {
        std::string program;
        std::vector<std::string> lines;   // each found in the help
        std::vector<std::string> absent;  // the other program's
    };
    // The space after each form matters: it fails if anything, such as a type tag, is attached to
    // the placeholder. Line breaks inside a fragment pin where the help wraps, so rewording a
    // paragraph may mean changing these too.
    const std::vector<std::string> common = {
        "--duration TIME ",
        "--key KEY@TIME ",
        "--screenshot FILE@TIME ",
        "--timeline FILE@TIME ",
        "--gif FILE ",
        "--dir DIR ",
        "--cpu PRESET ",
        "--trace FILE ",
        "--scale N ",
        "A bare 0\nneeds no unit",
        "at most 86400 s (24 hours)",
        "129, 130, 143 after SIGHUP,\nSIGINT, SIGTERM, whatever else happened",
        "124 the time limit",
        "2 a bad option, or an output\n(a file, or the final text screen) that could not be "
        "written, over the program's\n"
        "status and 124; 3 a machine fault",
        "written to NAME.XXXXXX.part beside it and renamed over NAME once\nwhole",
    };
    // Each program's name is on the other's list of absent texts, so one help may not mention the
    // other program even in passing.
    const Case cases[] = {
        {"rotox",
         {"Escape ends rotox", "frames drawn in columns 1-5 and retrace ticks in columns 41-45",
          "the program's own key (Escape) is pressed at 10 s", "rotox-NNN.png"},
         {"Any key ends", "(space)", "roto13"}},
        {"roto13",
         {"Any key ends roto13", "the program's own key (space) is pressed at 10 s",
          "roto13-NNN.png"},
         {"Escape ends", "(Escape)", "columns 41-45", "rotox"}},
    };
    for (const Case& c : cases) {
        Parsed parsed = parse(c.program, {"--help"});
        EXPECT_EQ(parsed.status, 0);
        EXPECT_EQ(parsed.messages, "");
        // A copy, so that one program's own lines are not carried over to the next.
        std::vector<std::string> lines = common;
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        for (const std::string& line : lines)
            EXPECT_NE(parsed.out.find(line), std::string::npos) << c.program << ": " << line;
        // Type names, the range and the default value in the shapes the parser would add by
        // itself; the help has to do without them for both programs.
        std::vector<std::string> absent = {"TEXT", ":INT", "[1 - 8]", "=486dx2-66"};
        absent.insert(absent.end(), c.absent.begin(), c.absent.end());
        for (const std::string& text : absent)
            EXPECT_EQ(parsed.out.find(text), std::string::npos) << c.program << ": " << text;
    }
}

}  // namespace
