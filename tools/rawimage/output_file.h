// The tool's output files, written whole or not at all: into a temporary file beside the target,
// synced, then renamed over it. A failed write leaves the old file as it was and no temporary.
#pragma once

#include <cstdio>
#include <string>

namespace rawimage {

class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // an uncommitted temporary is removed

    // Starts writing `name`; refuses a target that exists and is not a regular file.
    bool open(const std::string& name, std::string& error);
    std::FILE* stream() { return stream_; }
    // Flushes and syncs the temporary and puts it in the target's place.
    bool commit(std::string& error);

  private:
    void discard();

    std::string name_;       // as the user gave it, for messages
    std::string target_;     // where the file goes: a symbolic link's target
    std::string temporary_;  // empty once renamed or removed
    std::FILE* stream_ = nullptr;
};

// Whether `output` names the file `input` names (the same file by any path, or the same path
// though neither exists yet).
bool same_file(const std::string& input, const std::string& output);

}  // namespace rawimage
