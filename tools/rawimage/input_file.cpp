/*
 * Opens and reads input files, recognises picture formats by their first bytes, and makes text fit
 * to print in messages. InputFile::open accepts only a regular file and records its size; read
 * then continues from the descriptor's current position, and the destructor closes it. Error texts
 * pass the file name through printable_name, which shares its escaping with printable.
 */
#include "tools/rawimage/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/output_file.h"

namespace rawimage {

namespace {

// The backslash is escaped too, so that a literal "\x1b" in the text cannot be mistaken for an
// escaped byte. With `keep_high`, the bytes C3 A9 pass unchanged; without it they become \xc3\xa9.
std::string escaped(std::string_view text, bool keep_high) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if ((byte >= 0x20 && byte < 0x7F && byte != '\\') || (keep_high && byte >= 0x80)) {
            out += ch;
        } else {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02x", byte);
            out += code;
        }
    }
    return out;
}

// `length` is explicit because some signatures contain zero bytes. The size test comes first, so
// short input simply fails to match.
bool starts_with(const uint8_t* bytes, size_t size, const char* magic, size_t length,
                 size_t at = 0) {
    return size >= at + length && std::memcmp(bytes + at, magic, length) == 0;
}

uint32_t little_endian32(const uint8_t* p) {
    // The top byte is widened before the shift, as 80h or more shifted by 24 would not fit a
    // signed int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

std::string printable(std::string_view text) {
    return escaped(text, false);
}

std::string printable_name(std::string_view name) {
    return escaped(name, true);
}

const char* picture_format(const uint8_t* b, size_t n) {
    if (starts_with(b, n, "\x89PNG\r\n\x1a\n", 8)) return "a PNG picture";
    if (starts_with(b, n, "\xFF\xD8\xFF", 3)) return "a JPEG picture";
    if (starts_with(b, n, "GIF87a", 6) || starts_with(b, n, "GIF89a", 6)) return "a GIF picture";
    // "BM" alone is too common a start: the reserved words are zero, the info header one of
    // the sizes Windows and OS/2 wrote.
    if (starts_with(b, n, "BM", 2) && n >= 18 && little_endian32(b + 6) == 0) {
        const uint32_t info = little_endian32(b + 14);
        if (info == 12 || info == 16 || info == 40 || info == 52 || info == 56 || info == 64 ||
            info == 108 || info == 124)
            return "a BMP picture";
    }
    // The four bytes after "RIFF" are a length that varies, so they are skipped and the form type
    // is compared at offset 8.
    if (starts_with(b, n, "RIFF", 4) && starts_with(b, n, "WEBP", 4, 8)) return "a WebP picture";
    if (starts_with(b, n, "II*\0", 4) || starts_with(b, n, "MM\0*", 4)) return "a TIFF picture";
    if (starts_with(b, n, "ftyp", 4, 4)) {
        for (const char* brand : {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"})
            if (starts_with(b, n, brand, 4, 8)) return "a HEIF picture";
        if (starts_with(b, n, "avif", 4, 8) || starts_with(b, n, "avis", 4, 8))
            return "an AVIF picture";
    }
    return nullptr;
}

InputFile::~InputFile() {
    if (fd_ >= 0) close(fd_);
}

// Call it once per object: it sets fd_ and leaves the closing to the destructor, also when it
// returns false after the file was opened.
bool InputFile::open(const std::string& name, std::string& error) {
    name_ = name;
    // Not blocking: a pipe with no writer would hold the open; it is refused below.
    fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) {
        error = printable_name(name) + ": cannot open the file: " + std::strerror(errno);
        return false;
    }
    struct stat st;
    // Checking the open descriptor rather than the name ensures that the file examined is the one
    // later read.
    if (fstat(fd_, &st) != 0) {
        error = printable_name(name) + ": cannot read the file: " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error =
            printable_name(name) + ": " + files::kind_of_file(st.st_mode) + ", not a file to read";
        return false;
    }
    const int flags = fcntl(fd_, F_GETFL);
    if (flags >= 0) fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    size_ = static_cast<uint64_t>(st.st_size);
    return true;
}

// Appends to `bytes`. With 16 bytes already there, a count of 100 and 40 left in the file, it ends
// with 56 and still returns true, so the caller must check the size to notice a short file.
bool InputFile::read(size_t count, std::vector<uint8_t>& bytes, std::string& error) {
    size_t got = bytes.size();
    bytes.resize(got + count);
    const size_t end = bytes.size();
    while (got < end) {
        const ssize_t n = ::read(fd_, bytes.data() + got, end - got);
        // A signal interrupted the call before any data arrived; try again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = printable_name(name_) + ": cannot read the file: " + std::strerror(errno);
            bytes.resize(got);
            return false;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return true;
}

}  // namespace rawimage
