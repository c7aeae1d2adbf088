/*
 * Turns PNG or JPEG bytes into the framed square. read_picture checks a file's signature and size
 * before reading the rest, and decode_picture picks a decoder by the first bytes. Each decoder
 * keeps its state in a struct on its own frame, which the library's callbacks reach through a
 * pointer, so the library object must be destroyed before that struct goes. Rows go to a Resampler
 * from top to bottom. A failure is noted in the struct's Refusal, a longjmp leaves the library,
 * and reason() puts it into words.
 */
#include "tools/rawimage/picture.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <libexif/exif-data.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "tools/rawimage/input_file.h"

namespace rawimage {

namespace {

// Why decoding stopped, where the library's message alone would not say it in words.
enum class Failure {
    kLibrary,   // the library's message says
    kTooLarge,  // more than kMaxPixels
    kMemory,    // more than kMaxDecoderBytes
    kOutOfMemory,
    kCutShort,  // the file ends first
    kScans,     // more than kMaxScans
};

constexpr double kMiB = 1 << 20;

// Rounds up, so an estimate just over the limit never reads as the limit itself: 256.1 MiB gives
// 257.
std::string mib(double bytes) {
    return std::to_string(std::lround(std::ceil(bytes / kMiB)));
}

// What every failure but the library's own says.
struct Refusal {
    Failure failure = Failure::kLibrary;
    uint64_t width = 0, height = 0;
    double memory = 0;  // the estimate, when known
};

// `library_message` is used for kLibrary alone, and goes through printable() because it can carry
// bytes from the file. The width and height must be stored in the Refusal before a kTooLarge or
// kMemory failure is raised.
std::string reason(const Refusal& r, const char* kind, const char* library_message) {
    const std::string size = std::to_string(r.width) + " x " + std::to_string(r.height);
    switch (r.failure) {
        case Failure::kTooLarge:
            return "the picture is too large (" + size + " pixels; at most 100 million)";
        case Failure::kMemory:
            return r.memory > 0 ? "decoding the picture (" + size + ") would need about " +
                                      mib(r.memory) + " MiB of memory; at most 256 MiB"
                                : "decoding the picture would need more than 256 MiB of memory";
        case Failure::kOutOfMemory:
            return "out of memory while decoding the picture";
        case Failure::kCutShort:
            return std::string("the ") + kind +
                   " picture is cut short: the file ends before it does";
        case Failure::kScans:
            return "the JPEG picture has more than " + std::to_string(kMaxScans) +
                   " scans (a real one has a dozen at most)";
        case Failure::kLibrary:
            break;
    }
    return std::string("the ") + kind + " picture is damaged (" + printable(library_message) + ")";
}

// ---- PNG ----------------------------------------------------------------------------------------

struct PngDecode {
    // Set by run_png and valid only while that call is active.
    std::jmp_buf jump;
    char message[200] = "";
    Refusal refusal;
    Framing framing = Framing::kCrop;
    // Bytes now held through png_allocate, block headers not counted; never above
    // kMaxDecoderBytes.
    size_t allocated = 0;
    bool interlaced = false;
    // Set only once the end of the PNG is reached, which is how a file that simply stops is told
    // from a whole one.
    bool done = false;
    Layout layout = Layout::kRgb;
    size_t row_bytes = 0;
    // Empty until the header has given the size.
    std::optional<Resampler> resampler;
    std::vector<uint8_t> whole;  // an interlaced picture, filled pass by pass
};

// libpng requires that its error handler does not return. The message is copied into the struct
// first, because reason() needs it after the jump and after the library's state is destroyed.
[[noreturn]] void png_failed(png_structp png, png_const_charp message) {
    auto* d = static_cast<PngDecode*>(png_get_error_ptr(png));
    std::snprintf(d->message, sizeof d->message, "%s", message);
    std::longjmp(d->jump, 1);
}

// A warning is about damaged data (a bad CRC, too much image data, ...): refused alike.
void png_warned(png_structp png, png_const_charp message) {
    png_failed(png, message);
}

// Records the failure, then leaves through png_error and png_failed. The text "refused" is never
// shown, since reason() has words of its own for each failure passed here.
[[noreturn]] void png_refuse(png_structp png, PngDecode& d, Failure failure) {
    d.refusal.failure = failure;
    png_error(png, "refused");
}

// Every allocation libpng and zlib make, counted against kMaxDecoderBytes.
constexpr size_t kBlockHeader = alignof(std::max_align_t);

// The size is stored in front of the block so that png_release can take it off the count. The
// header is one maximal alignment long, which keeps the returned pointer aligned for any type. As
// `allocated` never exceeds the cap, the subtraction cannot wrap: with 255 MiB held, a request for
// 1 MiB passes and one for 2 MiB fails. The failure is noted before returning null, so that it
// takes precedence over libpng's own message.
png_voidp png_allocate(png_structp png, png_alloc_size_t size) {
    auto* d = static_cast<PngDecode*>(png_get_mem_ptr(png));
    if (size > kMaxDecoderBytes - d->allocated) {
        d->refusal.failure = Failure::kMemory;
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(std::malloc(size + kBlockHeader));
    if (!block) {
        d->refusal.failure = Failure::kOutOfMemory;
        return nullptr;
    }
    std::memcpy(block, &size, sizeof size);
    d->allocated += size;
    return block + kBlockHeader;
}

// Steps back to the start of the block malloc gave and subtracts exactly what png_allocate added.
void png_release(png_structp png, png_voidp pointer) {
    if (!pointer) return;
    auto* d = static_cast<PngDecode*>(png_get_mem_ptr(png));
    unsigned char* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
    png_alloc_size_t size;
    std::memcpy(&size, block, sizeof size);
    d->allocated -= size;
    std::free(block);
}

// Called once the header and the chunks before the image data are read, and before any row. It
// checks the limits, sets the conversions and makes the resampler, in that order, so a refused
// picture costs no large allocation.
void png_info_ready(png_structp png, png_infop info) {
    auto& d = *static_cast<PngDecode*>(png_get_progressive_ptr(png));
    png_uint_32 width, height;
    int depth, colour, interlace;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    d.refusal.width = width;
    d.refusal.height = height;
    if (uint64_t{width} * height > kMaxPixels) png_refuse(png, d, Failure::kTooLarge);

    // Palettes and low depths to 8 bits a component, tRNS to alpha, 16 bits to 8; grey stays.
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    // Taken before the conversions are applied: a 4-bit palette picture stores 4 bits a pixel
    // here, though it becomes three or four 8-bit channels.
    const int stored_bits = png_get_channels(png, info) * depth;
    int channels = (colour & PNG_COLOR_MASK_COLOR) ? 3 : 1;
    if ((colour & PNG_COLOR_MASK_ALPHA) || transparency) ++channels;
    png_set_expand(png);
    if (depth == 16) png_set_scale_16(png);
    d.interlaced = interlace != PNG_INTERLACE_NONE;
    if (d.interlaced) png_set_interlace_handling(png);

    // libpng holds the previous row as stored and the current one at its widest step; an
    // interlaced picture is kept whole until its last pass.
    const double widest_bits = channels * std::max(depth, 8);
    // The whole interlaced picture lives in a vector that png_allocate does not count, so this
    // estimate is what bounds it. An interlaced 8-bit RGBA picture of 10,000 x 8,000 needs 80,000
    // + 320,000,000 + 1,048,576 bytes, about 307 MiB, and is refused; without interlacing it needs
    // little over 1 MiB.
    const double memory = width * (stored_bits + widest_bits) / 8 +
                          (d.interlaced ? static_cast<double>(width) * height * channels : 0) +
                          kMiB;
    if (memory > kMaxDecoderBytes) {
        d.refusal.memory = memory;
        png_refuse(png, d, Failure::kMemory);
    }
    // Applies the conversions requested above; the row size, channels and depth asked for after it
    // describe the converted rows.
    png_read_update_info(png, info);
    d.row_bytes = png_get_rowbytes(png, info);
    switch (png_get_channels(png, info)) {
        case 1:
            d.layout = Layout::kGray;
            break;
        case 2:
            d.layout = Layout::kGrayAlpha;
            break;
        case 3:
            d.layout = Layout::kRgb;
            break;
        default:
            d.layout = Layout::kRgba;
            break;
    }
    // The resampler reads rows as tightly packed 8-bit pixels of `layout`, so any other row size
    // would make it read wrong pixels or past the row's end.
    if (png_get_bit_depth(png, info) != 8 || d.row_bytes != width * bytes_per_pixel(d.layout))
        png_error(png, "unexpected row layout after the transformations");
    // The exception must not pass through libpng's C frames, and a longjmp out of the handler
    // would skip the end of the catch. So the handler only sets a flag, and the jump comes after
    // it.
    bool allocated = true;
    try {
        d.resampler.emplace(static_cast<int>(width), static_cast<int>(height), 1, d.framing);
        if (d.interlaced) d.whole.resize(d.row_bytes * height);
    } catch (const std::bad_alloc&) {
        allocated = false;
    }
    if (!allocated) png_refuse(png, d, Failure::kOutOfMemory);
}

// A plain picture's rows go straight to the resampler. An interlaced one delivers rows again in
// each pass, with only some pixels new, so they are merged into `whole` until png_ended.
void png_row_ready(png_structp png, png_bytep row, png_uint_32 row_number, int) {
    auto& d = *static_cast<PngDecode*>(png_get_progressive_ptr(png));
    if (!row) return;  // a pass that leaves this row as it was
    if (d.interlaced)
        png_progressive_combine_row(png, d.whole.data() + d.row_bytes * row_number, row);
    else
        d.resampler->add_row(static_cast<int>(row_number), row, d.layout);
}

// Only now are an interlaced picture's rows final, and they are fed in order. The resampler was
// made with orientation 1, so the shown height is the stored one.
void png_ended(png_structp png, png_infop) {
    auto& d = *static_cast<PngDecode*>(png_get_progressive_ptr(png));
    if (d.interlaced)
        for (int y = 0; y < d.resampler->shown_height(); ++y)
            d.resampler->add_row(y, d.whole.data() + d.row_bytes * static_cast<size_t>(y),
                                 d.layout);
    d.done = true;
}

// Between setjmp and a longjmp back only plain data lives on this frame.
bool run_png(png_structp png, png_infop info, PngDecode& d, const uint8_t* bytes, size_t size) {
    // png_failed jumps back here, and the second return reports failure. The resampler and the
    // buffers belong to the caller's PngDecode, so the jump skips none of their destructors.
    if (setjmp(d.jump)) return false;
    png_set_benign_errors(png, 0);
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    // The pixel count is checked instead, so a long thin picture passes.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_chunk_malloc_max(png, 1 << 20);
    // Only the chunks the pixels need are read: the ancillary ones (text, ICC profiles, ...)
    // are skipped unparsed.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_progressive_read_fn(png, &d, png_info_ready, png_row_ready, png_ended);
    // All at once: libpng then never buffers a chunk of its own.
    png_process_data(png, info, const_cast<uint8_t*>(bytes), size);
    return true;
}

bool decode_png(const uint8_t* bytes, size_t size, Framing framing, Picture& picture,
                std::string& error) {
    PngDecode d;
    d.framing = framing;
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &d, png_failed, png_warned,
                                               &d, png_allocate, png_release);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = "out of memory while decoding the picture";
        return false;
    }
    bool ok = run_png(png, info, d, bytes, size);
    png_destroy_read_struct(&png, &info, nullptr);
    // When the input runs out early, png_process_data just returns without an error, so the
    // missing end is noticed here.
    if (ok && !d.done) {
        d.refusal.failure = Failure::kCutShort;
        ok = false;
    }
    if (!ok) {
        error = reason(d.refusal, "PNG", d.message);
        return false;
    }
    picture.width = d.resampler->shown_width();
    picture.height = d.resampler->shown_height();
    picture.orientation = 1;
    picture.square = d.resampler->square();
    return true;
}

// ---- JPEG ---------------------------------------------------------------------------------------

struct JpegDecode {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errors;
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = "";
    Refusal refusal;
    int orientation = 1;
    std::optional<Resampler> resampler;
};

// libjpeg's error_exit must not return. The message is formatted while the library's error state
// is still at hand, and codes with a clearer wording of our own are mapped to a Failure.
[[noreturn]] void jpeg_failed(j_common_ptr cinfo) {
    auto* d = static_cast<JpegDecode*>(cinfo->client_data);
    (*cinfo->err->format_message)(cinfo, d->message);
    switch (cinfo->err->msg_code) {
        // The memory source raises this as a warning when it runs out of bytes; it arrives through
        // jpeg_message.
        case JWRN_JPEG_EOF:
            d->refusal.failure = Failure::kCutShort;
            break;
        case JERR_NO_BACKING_STORE:  // over max_memory_to_use
            d->refusal.failure = Failure::kMemory;
            break;
        case JERR_OUT_OF_MEMORY:
            d->refusal.failure = Failure::kOutOfMemory;
            break;
        default:
            break;
    }
    std::longjmp(d->jump, 1);
}

// Level -1 is a warning, always about corrupt data: refused alike. The rest are traces.
void jpeg_message(j_common_ptr cinfo, int level) {
    if (level < 0) jpeg_failed(cinfo);
}

// Replaces libjpeg's default, which prints to stderr; the message reaches the user through `error`
// instead.
void jpeg_said(j_common_ptr) {}

// libjpeg calls this repeatedly while it works, so a file with endless scans is stopped during
// decoding: scan 100 is still accepted, and the start of scan 101 ends it.
void jpeg_progressed(j_common_ptr cinfo) {
    auto* d = static_cast<JpegDecode*>(cinfo->client_data);
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
        d->refusal.failure = Failure::kScans;
        std::longjmp(d->jump, 1);
    }
}

// The orientation in the first EXIF block (APP1 "Exif\0\0"); 1 when there is none or it is not
// one of 1 to 8.
int exif_orientation(const jpeg_decompress_struct& cinfo) {
    // The list holds markers only because run_jpeg asked for APP1 to be saved before it read the
    // header.
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1 || m->data_length < 6 ||
            std::memcmp(m->data, "Exif\0\0", 6) != 0)
            continue;
        ExifData* exif = exif_data_new();
        if (!exif) return 1;
        exif_data_load_data(exif, m->data, m->data_length);
        int orientation = 1;
        ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
        // The type, count and size are checked before two bytes are read. The byte order is the
        // EXIF block's own: 00 06 is 6 in a big-endian block, 06 00 in a little-endian one.
        if (entry && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->data &&
            entry->size >= 2)
            orientation = exif_get_short(entry->data, exif_data_get_byte_order(exif));
        // Frees the entry as well, so the value has to be read before this.
        exif_data_unref(exif);
        return orientation >= 1 && orientation <= 8 ? orientation : 1;
    }
    return 1;
}

bool run_jpeg(JpegDecode& d, const uint8_t* bytes, size_t size, Framing framing) {
    jpeg_decompress_struct& cinfo = d.cinfo;
    // jpeg_failed, jpeg_progressed and the checks below return here. This comes before the first
    // library call because even creating the decompressor can fail.
    if (setjmp(d.jump)) return false;
    jpeg_create_decompress(&cinfo);
    cinfo.client_data = &d;
    // Set after jpeg_create_decompress, which clears the struct except for its error manager and
    // client data.
    cinfo.progress = &d.progress;
    // Virtual arrays (a progressive picture's coefficients) past this fail at once.
    cinfo.mem->max_memory_to_use = static_cast<long>(kMaxDecoderBytes);
    jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(size));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    d.refusal.width = cinfo.image_width;
    d.refusal.height = cinfo.image_height;
    if (uint64_t{cinfo.image_width} * cinfo.image_height > kMaxPixels) {
        d.refusal.failure = Failure::kTooLarge;
        std::longjmp(d.jump, 1);
    }
    Layout layout = Layout::kRgb;
    if (cinfo.jpeg_color_space == JCS_GRAYSCALE) {
        cinfo.out_color_space = JCS_GRAYSCALE;
        layout = Layout::kGray;
    } else if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
        // libjpeg turns YCCK into CMYK but not into RGB, so the resampler gets four components.
        // With an Adobe marker the values are taken as inverted.
        cinfo.out_color_space = JCS_CMYK;
        layout = cinfo.saw_Adobe_marker ? Layout::kInvertedCmyk : Layout::kCmyk;
    } else {
        cinfo.out_color_space = JCS_RGB;
    }
    // A picture in several scans is held whole as coefficients, 2 bytes each, until its last.
    double memory = 4.0 * cinfo.image_width * 16 + kMiB;
    // A first scan that lacks some components means more scans follow, even in a file that is not
    // progressive. A block is 64 coefficients, hence 128 bytes. A progressive 10,000 x 10,000
    // picture with three full-size components has 1,250 x 1,250 blocks in each, 600,000,000 bytes
    // in all, and is refused.
    if (cinfo.progressive_mode || cinfo.comps_in_scan < cinfo.num_components)
        for (int c = 0; c < cinfo.num_components; ++c)
            memory +=
                128.0 * cinfo.comp_info[c].width_in_blocks * cinfo.comp_info[c].height_in_blocks;
    if (memory > kMaxDecoderBytes) {
        d.refusal.failure = Failure::kMemory;
        d.refusal.memory = memory;
        std::longjmp(d.jump, 1);
    }
    // Needed before the resampler is made, because orientation is fixed when it is constructed.
    d.orientation = exif_orientation(cinfo);
    // As in png_info_ready, the jump is made outside the catch handler.
    bool allocated = true;
    try {
        d.resampler.emplace(static_cast<int>(cinfo.image_width),
                            static_cast<int>(cinfo.image_height), d.orientation, framing);
    } catch (const std::bad_alloc&) {
        allocated = false;
    }
    if (!allocated) {
        d.refusal.failure = Failure::kOutOfMemory;
        std::longjmp(d.jump, 1);
    }
    // For a file of several scans this already reads them all into the coefficient arrays, so the
    // scan limit mostly takes effect inside this call.
    jpeg_start_decompress(&cinfo);
    // add_row takes bytes_per_pixel(layout) bytes for each pixel, so a different component count
    // would misread the row.
    if (cinfo.output_components != static_cast<int>(bytes_per_pixel(layout))) {
        std::snprintf(d.message, sizeof d.message, "%d components where %zu were asked for",
                      cinfo.output_components, bytes_per_pixel(layout));
        std::longjmp(d.jump, 1);
    }
    // Belongs to libjpeg's image pool and is freed with it, also after a jump.
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                cinfo.output_width * cinfo.output_components, 1);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Read before jpeg_read_scanlines, which advances the counter.
        const int y = static_cast<int>(cinfo.output_scanline);
        if (jpeg_read_scanlines(&cinfo, row, 1) != 1) {
            d.refusal.failure = Failure::kCutShort;
            std::longjmp(d.jump, 1);
        }
        d.resampler->add_row(y, row[0], layout);
    }
    // Reads on to the end marker, so a file cut off after its last row can still fail here.
    jpeg_finish_decompress(&cinfo);
    return true;
}

bool decode_jpeg(const uint8_t* bytes, size_t size, Framing framing, Picture& picture,
                 std::string& error) {
    JpegDecode d;
    // jpeg_destroy_decompress looks at the memory manager pointer, which must be null if creation
    // fails before setting it.
    std::memset(&d.cinfo, 0, sizeof d.cinfo);
    d.cinfo.err = jpeg_std_error(&d.errors);
    d.errors.error_exit = jpeg_failed;
    d.errors.emit_message = jpeg_message;
    d.errors.output_message = jpeg_said;
    d.progress = {};
    d.progress.progress_monitor = jpeg_progressed;
    d.cinfo.client_data = &d;
    bool ok = false;
    // Catches what add_row may throw; it is called from run_jpeg itself, so no library frame is
    // unwound.
    try {
        ok = run_jpeg(d, bytes, size, framing);
    } catch (const std::bad_alloc&) {
        d.refusal.failure = Failure::kOutOfMemory;
    }
    // Runs on success and failure alike, since a jump out of the library releases nothing.
    jpeg_destroy_decompress(&d.cinfo);
    if (!ok) {
        error = reason(d.refusal, "JPEG", d.message);
        return false;
    }
    picture.orientation = d.orientation;
    picture.width = d.resampler->shown_width();
    picture.height = d.resampler->shown_height();
    picture.square = d.resampler->square();
    return true;
}

bool is_png(const uint8_t* bytes, size_t size) {
    return size >= 8 && std::memcmp(bytes, "\x89PNG\r\n\x1a\n", 8) == 0;
}

bool is_jpeg(const uint8_t* bytes, size_t size) {
    return size >= 3 && std::memcmp(bytes, "\xFF\xD8\xFF", 3) == 0;
}

// When picture_format does not recognise the bytes either, the part in brackets is left out.
std::string not_a_picture(const uint8_t* bytes, size_t size) {
    const char* what = size == 0 ? "an empty file" : picture_format(bytes, size);
    return std::string("not a PNG or JPEG picture") +
           (what ? std::string(" (it is ") + what + ")" : std::string());
}

}  // namespace

bool decode_picture(const uint8_t* bytes, size_t size, Framing framing, Picture& picture,
                    std::string& error) {
    if (is_png(bytes, size)) return decode_png(bytes, size, framing, picture, error);
    if (is_jpeg(bytes, size)) return decode_jpeg(bytes, size, framing, picture, error);
    error = not_a_picture(bytes, size);
    return false;
}

// The signature is checked before the size, so a huge file of another kind is reported as not a
// picture rather than as too large.
bool read_picture(const std::string& file, Framing framing, Picture& picture, std::string& error) {
    const std::string name = printable_name(file);
    InputFile in;
    if (!in.open(file, error)) return false;
    std::vector<uint8_t> bytes;
    if (!in.read(kSignatureBytes, bytes, error)) return false;
    if (!is_png(bytes.data(), bytes.size()) && !is_jpeg(bytes.data(), bytes.size())) {
        error = name + ": " + not_a_picture(bytes.data(), bytes.size());
        return false;
    }
    if (in.size() > kMaxPictureBytes) {
        error = name + ": the file is " + std::to_string(in.size()) +
                " bytes; pictures of more than 64 MiB are refused";
        return false;
    }
    // One byte more than the size said, to see a file that has grown since.
    if (!in.read(
            static_cast<size_t>(std::max<uint64_t>(in.size(), bytes.size())) + 1 - bytes.size(),
            bytes, error))
        return false;
    // Having got the extra byte means the file outgrew the size taken earlier. A file that shrank
    // passes this test and is left to the decoder.
    if (bytes.size() > kMaxPictureBytes || bytes.size() > in.size()) {
        error = name + ": the file grew while it was read";
        return false;
    }
    if (!decode_picture(bytes.data(), bytes.size(), framing, picture, error)) {
        error = name + ": " + error;
        return false;
    }
    return true;
}

}  // namespace rawimage
