/*
 * Looks a key name up in a fixed table of scan codes and spells out the bytes for its press and
 * its release. find_key yields the KeyCode that make_bytes and break_bytes expand. Those two
 * differ only in the release bit, and both put the prefix first for an extended key.
 */
#include "host/keys.h"

#include <array>
#include <cctype>

namespace host {

namespace {

struct NamedKey {
    std::string_view name;
    KeyCode code;
};

// Make codes of the PC/AT keyboard in set 1 (IBM PC AT Technical Reference, keyboard scan
// codes; the 101-key keyboard's E0h-prefixed codes for the cursor block).
constexpr std::array<NamedKey, 60> kKeys{{
    {"esc", {0x01}},      {"1", {0x02}},          {"2", {0x03}},           {"3", {0x04}},
    {"4", {0x05}},        {"5", {0x06}},          {"6", {0x07}},           {"7", {0x08}},
    {"8", {0x09}},        {"9", {0x0A}},          {"0", {0x0B}},           {"backspace", {0x0E}},
    {"tab", {0x0F}},      {"q", {0x10}},          {"w", {0x11}},           {"e", {0x12}},
    {"r", {0x13}},        {"t", {0x14}},          {"y", {0x15}},           {"u", {0x16}},
    {"i", {0x17}},        {"o", {0x18}},          {"p", {0x19}},           {"enter", {0x1C}},
    {"lctrl", {0x1D}},    {"a", {0x1E}},          {"s", {0x1F}},           {"d", {0x20}},
    {"f", {0x21}},        {"g", {0x22}},          {"h", {0x23}},           {"j", {0x24}},
    {"k", {0x25}},        {"l", {0x26}},          {"lshift", {0x2A}},      {"z", {0x2C}},
    {"x", {0x2D}},        {"c", {0x2E}},          {"v", {0x2F}},           {"b", {0x30}},
    {"n", {0x31}},        {"m", {0x32}},          {"lalt", {0x38}},        {"space", {0x39}},
    {"f1", {0x3B}},       {"f2", {0x3C}},         {"f3", {0x3D}},          {"f4", {0x3E}},
    {"f5", {0x3F}},       {"f6", {0x40}},         {"f7", {0x41}},          {"f8", {0x42}},
    {"f9", {0x43}},       {"f10", {0x44}},        {"f11", {0x57}},         {"f12", {0x58}},
    {"up", {0x48, true}}, {"left", {0x4B, true}}, {"right", {0x4D, true}}, {"down", {0x50, true}},
}};

constexpr uint8_t kExtendedPrefix = 0xE0;
constexpr uint8_t kBreakBit = 0x80;

}  // namespace

std::optional<KeyCode> find_key(std::string_view name) {
    std::string lower;
    // tolower takes only unsigned char values and EOF, so a char that may be negative is converted
    // first.
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The table is in lower case, so only the argument is folded. An empty name matches nothing.
    for (const NamedKey& key : kKeys)
        if (key.name == lower) return key.code;
    return std::nullopt;
}

std::vector<uint8_t> make_bytes(KeyCode key) {
    if (key.extended) return {kExtendedPrefix, key.make};
    return {key.make};
}

std::vector<uint8_t> break_bytes(KeyCode key) {
    // The bit goes on the code and not on the prefix: esc turns from 01h into 81h, up from E0h 48h
    // into E0h C8h.
    uint8_t code = static_cast<uint8_t>(key.make | kBreakBit);
    if (key.extended) return {kExtendedPrefix, code};
    return {code};
}

std::string key_names_help() {
    // Written by hand: a key added to kKeys has to be added here as well.
    return "esc, enter, space, tab, backspace, a-z, 0-9, f1-f12, left, right, up, down, lshift, "
           "lctrl, lalt";
}

}  // namespace host
