#include "roto13/image_file.h"

#include "roto13/program_flow.h"

namespace {

constexpr uint16_t kStandardError = 2;
constexpr uint16_t kHeaderBytes = 32;
constexpr uint16_t kPaletteBytes = 768;
// One read's count is 16 bits: the texel block's last byte stays behind in the file.
constexpr uint16_t kTexelBytes = 65535;

const char* failure_reason(int32_t dos_error) {
    switch (dos_error) {
        case 2:
            return "file not found";
        case 3:
            return "path not found";
        case 4:
            return "too many open files";
        case 5:
            return "access denied";
        case 6:
            return "invalid handle";
        case 0x1E:
            return "read fault";
        default:
            return nullptr;
    }
}

// The file could not be opened (`what` "open") or read ("read"): text mode back, one line on
// standard error, status 1.
[[noreturn]] void give_up_loading(const char* what, int32_t dos_error) {
    set_text_mode();
    char line[64];
    uint16_t length = 0;
    auto append = [&](const char* text) {
        for (uint16_t k = 0; text[k] != '\0' && length < sizeof line; ++k) line[length++] = text[k];
    };
    append("roto13: cannot ");
    append(what);
    append(" trel.raw: ");
    if (const char* reason = failure_reason(dos_error)) {
        append(reason);
    } else {
        char digits[12];
        uint16_t n = 0;
        uint32_t value = static_cast<uint32_t>(dos_error);
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0 && n < sizeof digits);
        append("DOS error ");
        while (n > 0 && length < sizeof line) line[length++] = digits[--n];
    }
    append("\r\n");
    dos_write(kStandardError, line, length);
    dos_exit(1);
}

}  // namespace

void upload_palette() {
    for (uint16_t i = 0; i < 256; ++i)
        set_dac_entry(i, palette[3 * i] >> 2, palette[3 * i + 1] >> 2, palette[3 * i + 2] >> 2);
}

void load_image() {
    int32_t opened = dos_open("trel.raw", 0);
    if (opened < 0) give_up_loading("open", -opened);
    uint16_t handle = static_cast<uint16_t>(opened);
    // The header lands in the texture, where the texel read overwrites it. A read that fails
    // (the disk's error, not a short count at the end) ends the loading as a missing file does.
    int32_t got = dos_read_big(handle, texture, 0, kHeaderBytes);
    if (got >= 0) got = dos_read(handle, palette, kPaletteBytes);
    if (got >= 0) got = dos_read_big(handle, texture, 0, kTexelBytes);
    dos_close(handle);
    if (got < 0) give_up_loading("read", -got);
    upload_palette();
}
