// fontgen: turns an 8-dot console font (PSF version 1 or 2, gzip-compressed, with a Unicode
// table) into the character generator of the VGA BIOS: 256 glyphs in code page 437 order, each
// found through the font's Unicode table, written as a C++ header.
//
//   fontgen OUTPUT.h --array SYMBOL HEIGHT FONT.psf.gz... [--array SYMBOL HEIGHT FONT...]...
//
// Each code takes its glyph from the first font named that has its character (so a font of the
// same design with another character set can fill the gaps of the first). Every code must find
// one (00h, which has no character of its own, is blank); a missing one is an error naming it.
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// Code page 437: the Unicode character that each code shows, as the PC's character ROM draws it
// (01h-1Fh and 7Fh as their graphic characters).
constexpr std::array<char32_t, 256> kCodePage437{
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00h
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  //
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10h
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  //
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20h
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  //
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30h
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  //
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40h
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  //
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50h
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  //
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60h
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  //
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70h
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  //
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80h
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90h
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  //
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0h
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0h
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  //
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0h
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  //
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0h
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  //
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0h
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  //
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0h
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  //
};

struct Font {
    int width = 0;
    int height = 0;
    int bytes_per_glyph = 0;
    std::vector<uint8_t> glyphs;  // glyph count * bytes_per_glyph
    // The glyph that shows each character, and whether the character is the glyph's own (the
    // first in its list) rather than one it stands in for (as the Uni2 sets draw the double
    // box-drawing lines with the single ones).
    struct Entry {
        int glyph;
        bool own;
    };
    std::map<char32_t, Entry> by_character;
};

[[noreturn]] void fail(const std::string& file, const std::string& what) {
    std::fprintf(stderr, "fontgen: %s: %s\n", file.c_str(), what.c_str());
    std::exit(1);
}

std::vector<uint8_t> read_gzip(const std::string& path) {
    gzFile in = gzopen(path.c_str(), "rb");
    if (!in) fail(path, "cannot open the font (install the Debian package console-setup-linux)");
    std::vector<uint8_t> data;
    uint8_t chunk[16384];
    for (;;) {
        int got = gzread(in, chunk, sizeof chunk);
        if (got < 0) {
            int code = 0;
            std::string message = gzerror(in, &code);
            gzclose(in);
            fail(path, "not a readable gzip file (" + message + ")");
        }
        if (got == 0) break;
        data.insert(data.end(), chunk, chunk + got);
    }
    gzclose(in);
    return data;
}

uint32_t le32(const std::vector<uint8_t>& d, size_t at) {
    return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (uint32_t{d[at + 3]} << 24);
}

// Decodes one UTF-8 character at `at`; returns 0 on a malformed sequence.
char32_t utf8_at(const std::vector<uint8_t>& d, size_t& at, size_t end) {
    uint8_t first = d[at++];
    int more = first < 0x80             ? 0
               : (first & 0xE0) == 0xC0 ? 1
               : (first & 0xF0) == 0xE0 ? 2
               : (first & 0xF8) == 0xF0 ? 3
                                        : -1;
    if (more < 0) return 0;
    char32_t c = more == 0 ? first : first & (0x3F >> more);
    for (int i = 0; i < more; ++i) {
        if (at >= end || (d[at] & 0xC0) != 0x80) return 0;
        c = (c << 6) | (d[at++] & 0x3F);
    }
    return c;
}

Font parse_psf(const std::string& path, const std::vector<uint8_t>& d) {
    Font font;
    size_t count = 0;
    size_t table = 0;
    bool psf2 = false;
    if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
        // Version 1: mode byte (bit 0: 512 glyphs, bit 1: Unicode table), bytes per glyph.
        font.width = 8;
        font.height = d[3];
        font.bytes_per_glyph = d[3];
        count = (d[2] & 0x01) ? 512 : 256;
        if (!(d[2] & 0x06)) fail(path, "the font has no Unicode table");
        table = 4 + count * static_cast<size_t>(font.bytes_per_glyph);
        if (table > d.size()) fail(path, "truncated: the glyphs end past the end of the file");
        font.glyphs.assign(d.begin() + 4, d.begin() + static_cast<std::ptrdiff_t>(table));
    } else if (d.size() >= 32 && le32(d, 0) == 0x864AB572) {
        psf2 = true;
        uint32_t header = le32(d, 8);
        uint32_t flags = le32(d, 12);
        uint32_t glyphs = le32(d, 16), bytes = le32(d, 20), height = le32(d, 24),
                 width = le32(d, 28);
        if (!(flags & 1)) fail(path, "the font has no Unicode table");
        if (width != 8) fail(path, "glyphs are " + std::to_string(width) + " dots wide, not 8");
        if (glyphs == 0 || glyphs > 65536 || height == 0 || height > 64 || bytes != height ||
            header < 32)
            fail(path, "implausible header (" + std::to_string(glyphs) + " glyphs of " +
                           std::to_string(bytes) + " bytes, " + std::to_string(height) + " lines)");
        count = glyphs;
        font.width = 8;
        font.height = static_cast<int>(height);
        font.bytes_per_glyph = static_cast<int>(bytes);
        table = size_t{header} + count * bytes;
        if (table > d.size()) fail(path, "truncated: the glyphs end past the end of the file");
        font.glyphs.assign(d.begin() + header, d.begin() + static_cast<std::ptrdiff_t>(table));
    } else {
        fail(path, "not a PSF console font");
    }

    // The Unicode table: for each glyph its characters, then sequences (ignored), then a
    // terminator (FFFFh in version 1, FFh in version 2).
    size_t at = table;
    for (size_t glyph = 0; glyph < count; ++glyph) {
        bool in_sequence = false;
        bool first = true;
        for (;;) {
            if (at >= d.size()) fail(path, "truncated Unicode table");
            char32_t c;
            if (psf2) {
                if (d[at] == 0xFF) {
                    ++at;
                    break;
                }
                if (d[at] == 0xFE) {
                    ++at;
                    in_sequence = true;
                    continue;
                }
                c = utf8_at(d, at, d.size());
            } else {
                if (at + 1 >= d.size()) fail(path, "truncated Unicode table");
                c = d[at] | (d[at + 1] << 8);
                at += 2;
                if (c == 0xFFFF) break;
                if (c == 0xFFFE) {
                    in_sequence = true;
                    continue;
                }
            }
            if (in_sequence) continue;
            Font::Entry entry{static_cast<int>(glyph), first};
            first = false;
            auto [at_entry, added] = font.by_character.emplace(c, entry);
            if (!added && entry.own && !at_entry->second.own) at_entry->second = entry;
        }
    }
    return font;
}

// Characters that some fonts hold under a neighbour's code point, as alternatives for a code.
char32_t alternative(char32_t c) {
    switch (c) {
        case 0x25BA:  // black right-pointing pointer
            return 0x25B6;
        case 0x25C4:  // black left-pointing pointer
            return 0x25C0;
        case 0x00A0:  // the no-break space looks like the space
            return 0x0020;
        default:
            return 0;
    }
}

// The 256 glyphs of code page 437, `height` rows each, as a C++ array `symbol`. Each code takes
// its glyph from the first of `paths` that has it; a font twice as high as the array gives a
// glyph with each pair of rows merged (the 8-line set's last resort).
std::string font_array(const std::string& symbol, int height,
                       const std::vector<std::string>& paths) {
    std::vector<Font> fonts;
    for (const std::string& path : paths) {
        fonts.push_back(parse_psf(path, read_gzip(path)));
        if (fonts.back().height != height && fonts.back().height != 2 * height)
            fail(path, "glyphs are " + std::to_string(fonts.back().height) + " lines high, not " +
                           std::to_string(height));
    }

    std::vector<int> taken(fonts.size(), 0);
    std::string text =
        "inline constexpr uint8_t " + symbol + "[256][" + std::to_string(height) + "] = {\n";
    for (int code = 0; code < 256; ++code) {
        std::vector<uint8_t> rows(static_cast<size_t>(height), 0);
        char32_t c = kCodePage437[code];
        if (c != 0) {  // NUL shows nothing
            // A font's own glyph for the character, then for its alternative, in the order
            // the fonts are named; only then a glyph that stands in for it.
            const Font* source = nullptr;
            int glyph = -1;
            for (bool own : {true, false}) {
                for (char32_t wanted : {c, alternative(c)}) {
                    for (const Font& font : fonts) {
                        auto found =
                            wanted ? font.by_character.find(wanted) : font.by_character.end();
                        if (found != font.by_character.end() && (found->second.own || !own)) {
                            glyph = found->second.glyph;
                            source = &font;
                            break;
                        }
                    }
                    if (source) break;
                }
                if (source) break;
            }
            if (!source) {
                char what[64];
                std::snprintf(what, sizeof what, "no glyph for code %02Xh (U+%04X)", code,
                              static_cast<unsigned>(c));
                fail(paths.front(), what);
            }
            ++taken[static_cast<size_t>(source - fonts.data())];
            const uint8_t* bits = &source->glyphs[static_cast<size_t>(glyph) *
                                                  static_cast<size_t>(source->bytes_per_glyph)];
            int scale = source->height / height;
            for (int row = 0; row < height; ++row)
                for (int part = 0; part < scale; ++part) rows[row] |= bits[row * scale + part];
        }
        char cell[16];
        text += "    {";
        for (int row = 0; row < height; ++row) {
            std::snprintf(cell, sizeof cell, "%s0x%02X", row ? ", " : "", rows[row]);
            text += cell;
        }
        std::snprintf(cell, sizeof cell, "},  // %02Xh\n", code);
        text += cell;
    }
    text += "};\n\n";

    std::string from = "// Code page 437, " + std::to_string(height) +
                       " rows per glyph, bit 7 the leftmost dot; glyphs";
    for (size_t i = 0; i < fonts.size(); ++i) {
        from += (i ? ", " : " ") + std::to_string(taken[i]) + " from " + paths[i];
        std::printf("fontgen: %s: %d glyphs from %s\n", symbol.c_str(), taken[i], paths[i].c_str());
    }
    return from + ".\n" + text;
}

}  // namespace

int main(int argc, char** argv) {
    const char* usage =
        "usage: fontgen OUTPUT.h --array SYMBOL HEIGHT FONT.psf.gz... [--array ...]\n";
    if (argc < 6 || std::string(argv[2]) != "--array") {
        std::fprintf(stderr, "%s", usage);
        return 2;
    }
    std::string output = argv[1];
    std::string text =
        "// Generated by fontgen; do not edit.\n#pragma once\n\n#include <cstdint>\n\n";
    text += "namespace vpc {\n\n";
    for (int arg = 2; arg < argc;) {
        // --array SYMBOL HEIGHT FONT...
        if (std::string(argv[arg]) != "--array" || arg + 3 >= argc) {
            std::fprintf(stderr, "%s", usage);
            return 2;
        }
        std::string symbol = argv[arg + 1];
        int height = std::atoi(argv[arg + 2]);
        if (height < 1 || height > 32) fail(symbol, std::string("bad height ") + argv[arg + 2]);
        std::vector<std::string> paths;
        for (arg += 3; arg < argc && std::string(argv[arg]) != "--array"; ++arg)
            paths.push_back(argv[arg]);
        text += font_array(symbol, height, paths);
    }
    text += "}  // namespace vpc\n";

    std::ofstream out(output, std::ios::binary);
    out << text;
    out.close();
    if (!out) fail(output, "cannot write the header");
    return 0;
}
