// Output files written whole or not at all, for the host executables and the tools alike.
//
// A file is written into a temporary beside its target, NAME.XXXXXX.part, then flushed, synced
// and renamed over the target, so the target always holds one writer's whole output: an old file
// stays as it was until then, and of two writers naming one file the last rename wins whole. A
// process killed outright leaves at most its .part file.
//
// Only a regular file (or a name that does not exist yet) is an output. A FIFO, a device, a
// socket or a directory is refused before anything is created, and is never opened; so is a
// symbolic link that leads nowhere (dangling, or a loop), as cp refuses to write through one. A
// link to a regular file keeps working: the file it leads to is replaced, the link stays.
//
// The reasons these functions give leave the name out: the caller says which file or option.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace files {

// What a file of that mode is, for a message: "a directory", "a FIFO (named pipe)", ...
const char* kind_of_file(unsigned mode);

// Why `name` cannot be an output, checked without opening what it names; empty when it can.
std::string output_refusal(const std::string& name);

class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // an uncommitted temporary is removed

    // Checks the name and creates the temporary beside the file it will replace. The temporary
    // has the mode the target has (a new file: 0666 less the umask).
    bool open(const std::string& name, std::string& why);
    bool is_open() const { return stream_ != nullptr; }
    std::FILE* stream() { return stream_; }
    const std::string& temporary() const { return temporary_; }

    // Flushes and syncs the temporary, then puts it in the target's place.
    bool commit(std::string& why);
    // The same into the first of DIR/PREFIX-001.EXT, -002, ... that does not exist, never
    // replacing a file (one made meanwhile is passed over). `placed` is the name it took.
    bool commit_numbered(const std::filesystem::path& dir, const std::string& prefix,
                         const std::string& extension, std::string& placed, std::string& why);
    // Drops the temporary; the target stays as it was.
    void discard();

  private:
    bool finish_writing(std::string& why);
    void forget_temporary();

    std::string target_;     // where the file goes: a symbolic link's target
    std::string temporary_;  // empty once renamed or removed
    std::FILE* stream_ = nullptr;
    int slot_ = -1;  // in the table a signal handler removes temporaries from
};

// The first of DIR/PREFIX-001.EXT, -002, ... that does not exist now (nothing when all 9,999 do),
// for saying where a numbered output will go before it is written.
std::optional<std::filesystem::path> first_free_numbered(const std::filesystem::path& dir,
                                                         const std::string& prefix,
                                                         const std::string& extension);

// Removes every temporary of this process not yet committed or discarded. Only async-signal-safe
// calls: for a signal handler that ends the process.
void remove_temporaries() noexcept;

}  // namespace files
