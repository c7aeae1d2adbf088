// The tool's input files, checked before anything is read in bulk: a regular file (not a
// directory, device or pipe), its first bytes, its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rawimage {

// Text safe for a terminal: bytes outside printable ASCII, and the backslash, as \xNN. Library
// messages may quote the file's bytes.
std::string printable(std::string_view text);
// A file name for a message: control bytes as \xNN, the rest (UTF-8 names) as it is.
std::string printable_name(std::string_view name);

// What picture format the bytes begin with ("a JPEG picture"), or nullptr. Enough bytes: 16.
const char* picture_format(const uint8_t* bytes, size_t size);
inline constexpr size_t kSignatureBytes = 16;

// An input file open for reading.
class InputFile {
  public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // Opens `name`, refusing what is not a regular file. `error` says why, naming the file.
    bool open(const std::string& name, std::string& error);
    uint64_t size() const { return size_; }
    // Up to `count` bytes from where the last read ended; fewer only at the end of the file.
    bool read(size_t count, std::vector<uint8_t>& bytes, std::string& error);

  private:
    std::string name_;
    int fd_ = -1;
    uint64_t size_ = 0;
};

}  // namespace rawimage
