// The tool's output files: written whole or not at all (files::OutputFile), with its messages
// naming the file.
#pragma once

#include <string>

#include "files/output_file.h"

namespace rawimage {

// Starts writing `name`; `error` names the file and says why not.
bool open_output(files::OutputFile& out, const std::string& name, std::string& error);
// Puts the whole file in place; a failure leaves an old file of that name as it was.
bool commit_output(files::OutputFile& out, const std::string& name, std::string& error);

// Whether `output` names the file `input` names (the same file by any path, or the same path
// though neither exists yet).
bool same_file(const std::string& input, const std::string& output);

}  // namespace rawimage
