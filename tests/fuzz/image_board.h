// A booted virtual PC whose drive C: holds one picture file, for the image loading harnesses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "pc/host/pc_host.h"
#include "test_files.h"
#include "vpc/board.h"
#include "vpc/dos.h"
#include "vpc/machine.h"

namespace fuzz {

// What the palette and texture hold before a load, so that bytes the reads do not reach are
// told from bytes they leave zero.
inline uint8_t before_palette(size_t i) {
    return static_cast<uint8_t>(i * 7 + 3);
}
inline uint8_t before_texel(size_t i) {
    return static_cast<uint8_t>(i * 13 + (i >> 8) + 5);
}
// A palette of 768 bytes and a texture of 65,536 as they are before a load.
inline void fill_before(uint8_t* palette, uint8_t* texture) {
    for (size_t i = 0; i < 768; ++i) palette[i] = before_palette(i);
    for (size_t i = 0; i < 65536; ++i) texture[i] = before_texel(i);
}

[[noreturn]] inline void fault(const char* harness, const char* what,
                               const std::string& detail = {}) {
    std::fprintf(stderr, "%s: %s\n%s\n", harness, what, detail.c_str());
    std::abort();
}

// What the file offers a run of reads: each takes what is left of its count, as DOS's does.
class FileModel {
  public:
    FileModel(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    void read(uint8_t* into, size_t count) {
        size_t got = std::min(count, size_ - at_);
        std::copy(data_ + at_, data_ + at_ + got, into);
        at_ += got;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// One board for the whole run (booting it costs far more than a load): the file is written anew
// for every input, and the harnesses check that each load leaves no file open, the only state a
// load could carry into the next.
class ImageBoard {
  public:
    ImageBoard(const char* harness, const char* file_name)
        : harness_(harness), file_(dir().path() / file_name) {
        vpc::BoardConfig config;
        config.dos_directory = dir().path();
        config.dos_output = [this](int handle, std::string_view bytes) {
            if (handle == 2) errors_ += bytes;
        };
        board_ = std::make_unique<vpc::Board>(config);
        board_->boot();
        pc_host::attach(&board_->machine());
    }

    // The picture file for the next load.
    void put(const uint8_t* data, size_t size) {
        std::FILE* out = std::fopen(file_.c_str(), "wb");
        if (!out || std::fwrite(data, 1, size, out) != size || std::fclose(out) != 0)
            fault(harness_, "cannot write the picture file");
        errors_.clear();
    }

    vpc::Board& board() { return *board_; }

    // Runs the program's `load_image`: it returns, leaves no file open and says nothing on
    // standard error.
    void load(void (*load_image)()) {
        try {
            load_image();
        } catch (const vpc::ProgramExit&) {
            fault(harness_, "the program ended while loading", errors_);
        }
        if (board_->dos().open_files() != 0) fault(harness_, "the file stayed open");
        if (!errors_.empty()) fault(harness_, "standard error", errors_);
    }

    // The program's palette (768 bytes) and texture (65,536) as the reads deliver the file.
    void expect(const uint8_t* palette, const uint8_t* texture, const uint8_t* want_palette,
                const uint8_t* want_texture) {
        if (std::memcmp(palette, want_palette, 768) != 0)
            fault(harness_, "the palette is not what the file holds");
        if (std::memcmp(texture, want_texture, 65536) != 0)
            fault(harness_, "the texture is not what the file holds");
    }

  private:
    // Made before the board, so removed after it at the end of the run.
    static test_files::TempDir& dir() {
        static test_files::TempDir d("image_fuzz");
        return d;
    }

    const char* harness_;
    std::filesystem::path file_;
    std::unique_ptr<vpc::Board> board_;
    std::string errors_;
};

}  // namespace fuzz
