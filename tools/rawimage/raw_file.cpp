#include "tools/rawimage/raw_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace rawimage {

bool write_raw(const std::string& file, const RawImage& image, std::string& error) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) {
        error = file + ": cannot create the file: " + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(image.header.data(), 1, kHeaderBytes, out) == kHeaderBytes &&
              std::fwrite(image.palette.data(), 1, kPaletteBytes, out) == kPaletteBytes &&
              std::fwrite(image.texels.data(), 1, kTexelBytes, out) == kTexelBytes;
    if (std::fclose(out) != 0) ok = false;
    if (!ok) error = file + ": cannot write the file: " + std::strerror(errno);
    return ok;
}

bool read_raw(const std::string& file, RawImage& image, std::string& error) {
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (!in) {
        error = file + ": cannot open the file: " + std::strerror(errno);
        return false;
    }
    size_t got = std::fread(image.header.data(), 1, kHeaderBytes, in);
    if (got == kHeaderBytes) got += std::fread(image.palette.data(), 1, kPaletteBytes, in);
    if (got == kHeaderBytes + kPaletteBytes)
        got += std::fread(image.texels.data(), 1, kTexelBytes, in);
    bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) {
        error = file + ": cannot read the file";
        return false;
    }
    if (got != kFileBytes) {
        error = file + ": " + std::to_string(got) +
                " bytes; an image file has 66336 (32-byte header, 768-byte palette, 65536 texels)";
        return false;
    }
    return true;
}

}  // namespace rawimage
