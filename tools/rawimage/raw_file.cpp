/*
 * Writes and loads raw image files, and describes files of the wrong size. read_raw reads at most
 * one image's worth of bytes, turns away known picture formats and hands the rest to as_loaded,
 * which lays them out as the chosen program would have them in memory. size_note puts the same
 * layout rules into words from the size alone, so a change to as_loaded must be matched there.
 */
#include "tools/rawimage/raw_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tools/rawimage/input_file.h"
#include "tools/rawimage/output_file.h"

namespace rawimage {

namespace {

// One DOS read takes at most 65,535 bytes.
constexpr size_t kTexelsRead = kTexelBytes - 1;

std::string range(const char* what, size_t first, size_t last) {
    return first == last
               ? std::string(what) + " " + std::to_string(first)
               : std::string(what) + "s " + std::to_string(first) + " to " + std::to_string(last);
}

}  // namespace

// The three parts are written in file order with nothing between them. Nothing replaces an old
// file until commit_output, so a failed write just returns.
bool write_raw(const std::string& file, const RawImage& image, std::string& error) {
    files::OutputFile out;
    if (!open_output(out, file, error)) return false;
    std::FILE* stream = out.stream();
    if (std::fwrite(image.header.data(), 1, kHeaderBytes, stream) != kHeaderBytes ||
        std::fwrite(image.palette.data(), 1, kPaletteBytes, stream) != kPaletteBytes ||
        std::fwrite(image.texels.data(), 1, kTexelBytes, stream) != kTexelBytes) {
        error = printable_name(file) + ": cannot write the file: " + std::strerror(errno) +
                " (an old file of that name is left as it was)";
        return false;
    }
    return commit_output(out, file, error);
}

// The copies follow the order of the programs' reads, because later ones overwrite the header's
// bytes. With 810 bytes and roto13, the header fills texels 0 to 31, then the file's 10 texels
// replace 0 to 9, and texels 10 to 31 keep header bytes.
RawImage as_loaded(const uint8_t* bytes, size_t size, Program program) {
    RawImage image;
    size = std::min(size, kFileBytes);
    const size_t header = std::min(size, kHeaderBytes);
    std::memcpy(image.header.data(), bytes, header);
    std::memcpy(program == Program::kRoto13 ? image.texels.data() : image.palette.data(), bytes,
                header);
    if (size > kHeaderBytes)
        std::memcpy(image.palette.data(), bytes + kHeaderBytes,
                    std::min(size - kHeaderBytes, kPaletteBytes));
    if (size > kHeaderBytes + kPaletteBytes)
        std::memcpy(image.texels.data(), bytes + kHeaderBytes + kPaletteBytes,
                    std::min(size - kHeaderBytes - kPaletteBytes, kTexelsRead));
    image.texels[kTexelBytes - 1] = 0;
    return image;
}

// Says nothing for an exact size, treats a longer file and one a single byte short apart, and
// builds the text for any other short file from how much of each part is there.
std::string size_note(uint64_t size, Program shown) {
    if (size == kFileBytes) return {};
    const std::string bytes = std::to_string(size) + " bytes";
    if (size > kFileBytes)
        return bytes + ", " + std::to_string(size - kFileBytes) +
               " more than an image file: the programs read the first 66336 and ignore the rest";
    if (size == kFileBytes - 1)
        return bytes +
               ", one short of an image file: the programs never read the last texel (it stays "
               "entry 0), so they show this as they show a whole file";
    std::string note = bytes + ", short of an image file's 66336: ";
    // The size is below kFileBytes from here on, so the cast loses nothing. A file of 1,200 bytes
    // gives header 32, palette 768 and texels 400: texels 0 to 399, rows 0 to 1, with 65,136 left
    // at 0.
    const size_t n = static_cast<size_t>(size);
    const size_t header = std::min(n, kHeaderBytes);
    const size_t palette = n > kHeaderBytes ? std::min(n - kHeaderBytes, kPaletteBytes) : 0;
    const size_t texels = n > kHeaderBytes + kPaletteBytes ? n - kHeaderBytes - kPaletteBytes : 0;
    if (texels > 0)
        note += "the programs load " + range("texel", 0, texels - 1) + " (" +
                range("row", 0, (texels - 1) / kSide) + "), the other " +
                std::to_string(kTexelBytes - texels) + " stay entry 0";
    else
        note += "the programs load no texels (they stay entry 0)";
    if (palette < kPaletteBytes)
        note += palette > 0 ? "; the palette ends after " + std::to_string(palette) +
                                  " of its 768 bytes, the rest stay 0 (black)"
                            : "; they load no palette: every entry is black";
    bool differ = false;
    // Header bytes survive where the next read into the same memory was shorter than the header. A
    // 40-byte file has 8 palette bytes and no texels: roto13 keeps header bytes 0 to 31, rotox 8
    // to 31. For an empty file both tests are 0 < 0, so no difference is reported.
    if (texels < header) {
        note += "; roto13 also keeps header " + range("byte", texels, header - 1) + " as " +
                range("texel", texels, header - 1) + " (its header read goes to the texture)";
        differ = true;
    }
    if (palette < header) {
        note += "; rotox also keeps header " + range("byte", palette, header - 1) + " as " +
                range("palette byte", palette, header - 1) +
                " (its header read goes to the palette)";
        differ = true;
    }
    if (differ)
        note += shown == Program::kRoto13
                    ? "; the preview is roto13's (--program rotox for rotox's)"
                    : "; the preview is rotox's";
    return note;
}

bool read_raw(const std::string& file, Program program, RawImage& image, uint64_t& size,
              std::string& error) {
    InputFile in;
    if (!in.open(file, error)) return false;
    std::vector<uint8_t> bytes;
    if (!in.read(kFileBytes, bytes, error)) return false;
    if (const char* format = picture_format(bytes.data(), bytes.size())) {
        error = printable_name(file) + ": this is " + format +
                ", not an image file: make one from it with rawimage convert";
        return false;
    }
    // A short read gives the size by what was really read. Otherwise the file's reported size is
    // used, but never less than the bytes in hand, in case the file grew after it was opened.
    size = bytes.size() < kFileBytes ? bytes.size() : std::max<uint64_t>(in.size(), kFileBytes);
    image = as_loaded(bytes.data(), bytes.size(), program);
    return true;
}

}  // namespace rawimage
