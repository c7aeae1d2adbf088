/*
 * Wraps files::OutputFile so that a failure text names the file in printable form, and tells
 * whether an input and an output are the same file.
 */
#include "tools/rawimage/output_file.h"

#include <filesystem>
#include <system_error>

#include "tools/rawimage/input_file.h"

namespace rawimage {

namespace fs = std::filesystem;

bool open_output(files::OutputFile& out, const std::string& name, std::string& error) {
    std::string why;
    if (out.open(name, why)) return true;
    error = printable_name(name) + ": " + why;
    return false;
}

bool commit_output(files::OutputFile& out, const std::string& name, std::string& error) {
    std::string why;
    if (out.commit(why)) return true;
    error = printable_name(name) + ": " + why + " (an old file of that name is left as it was)";
    return false;
}

// Asks the file system first, which sees through links when both files exist; otherwise the
// resolved paths are compared. A path that cannot be resolved counts as different.
bool same_file(const std::string& input, const std::string& output) {
    std::error_code ec;
    if (fs::equivalent(input, output, ec) && !ec) return true;
    ec.clear();
    const fs::path a = fs::weakly_canonical(input, ec);
    if (ec) return false;
    const fs::path b = fs::weakly_canonical(output, ec);
    return !ec && a == b;
}

}  // namespace rawimage
