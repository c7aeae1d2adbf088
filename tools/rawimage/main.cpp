// rawimage: the image files of the two programs. Each subcommand lives in a file of its own and
// adds itself to the tool through its add_*_command().
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <exception>
#include <new>

#include "files/output_file.h"
#include "tools/rawimage/convert.h"
#include "tools/rawimage/demo.h"
#include "tools/rawimage/input_file.h"
#include "tools/rawimage/show.h"

namespace {

// An interrupted tool leaves no temporary behind: it removes what it was writing, then ends as
// the signal would have ended it.
extern "C" void remove_and_end(int signal) {
    files::remove_temporaries();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

int main(int argc, char** argv) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, remove_and_end);
    CLI::App tool{
        "Makes and previews the raw image files (32-byte header, 768-byte palette, "
        "256 x 256 texels) that roto13 and rotox read.",
        "rawimage"};
    tool.require_subcommand(1, 1);
    int status = 0;
    rawimage::add_demo_command(tool, status);
    rawimage::add_show_command(tool, status);
    rawimage::add_convert_command(tool, status);
    // Past a file size limit a write fails (EFBIG) and is reported, the temporary removed,
    // instead of the signal ending the tool there.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        tool.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return tool.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "rawimage: %s\nRun with --help for the commands.\n", e.what());
        return 2;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "rawimage: out of memory\n");
        return 4;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rawimage: %s\n", rawimage::printable(e.what()).c_str());
        return 4;
    } catch (...) {
        std::fprintf(stderr, "rawimage: failed for a reason unknown\n");
        return 4;
    }
    return status;
}
