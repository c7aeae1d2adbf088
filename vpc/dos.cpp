#include "vpc/dos.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <vector>

namespace vpc {

namespace {

constexpr char to_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// Characters DOS allows in a file name besides letters and digits (MS-DOS Programmer's
// Reference, file names); bytes from 80h up are allowed too.
bool name_character(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80) return true;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != '\0';
}

// The character devices DOS finds in every directory, with any extension.
bool device_name(std::string_view base) {
    static constexpr std::string_view kDevices[] = {"CON",  "PRN",  "AUX",  "NUL",
                                                    "COM1", "COM2", "COM3", "COM4",
                                                    "LPT1", "LPT2", "LPT3", "CLOCK$"};
    return std::find(std::begin(kDevices), std::end(kDevices), base) != std::end(kDevices);
}

// A call that fails: the error code in AX, the carry flag set.
void fail(Regs& regs, uint16_t error) {
    regs.ax = error;
    regs.carry = true;
}

// The slot of the file open under `handle` (a file handle, from the first after the standard
// ones); nullptr when no file is open under it.
std::FILE** open_file(std::array<std::FILE*, Dos::kMaxOpenFiles>& files, uint16_t handle) {
    size_t index = handle - Dos::kFirstFileHandle;
    return index < files.size() && files[index] ? &files[index] : nullptr;
}

}  // namespace

Dos::Dos(Machine& machine, std::filesystem::path directory, Output output)
    : machine_(machine), directory_(std::move(directory)), output_(std::move(output)) {
    std::error_code error;
    if (!std::filesystem::is_directory(directory_, error))
        throw std::invalid_argument("DOS directory '" + directory_.string() +
                                    "': not an existing directory");
}

Dos::~Dos() {
    close_all();
}

void Dos::install() {
    machine_.register_handler(kServiceHandler, [this](Regs& regs) { service(regs); });
    machine_.register_handler(kTerminateHandler, [this](Regs&) { terminate(0, false); });
    machine_.register_handler(kBreakHandler, [this](Regs&) { terminate(0, true); });
    machine_.register_handler(kCriticalHandler, [](Regs& regs) { regs.set_al(0x03); });
    machine_.register_handler(kConsoleBreak, [this](Regs&) { break_pending_ = true; });
    machine_.set_vector(0x20, kTerminateHandler);
    machine_.set_vector(0x21, kServiceHandler);
    machine_.set_vector(0x23, kBreakHandler);
    machine_.set_vector(0x24, kCriticalHandler);
    machine_.set_vector(0x1B, kConsoleBreak);
}

int Dos::open_files() const {
    return static_cast<int>(
        std::count_if(files_.begin(), files_.end(), [](std::FILE* f) { return f; }));
}

std::optional<std::string> Dos::canonical_name(std::string_view name) {
    size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
    if (base.empty() || extension.find('.') != std::string_view::npos) return std::nullopt;
    for (char c : name)
        if (c != '.' && !name_character(c)) return std::nullopt;
    std::string result;
    for (char c : base.substr(0, 8)) result += to_upper(c);
    if (!extension.empty()) {
        result += '.';
        for (char c : extension.substr(0, 3)) result += to_upper(c);
    }
    return result;
}

bool Dos::visible_host_name(std::string_view name) {
    size_t dot = name.find('.');
    size_t base = dot == std::string_view::npos ? name.size() : dot;
    size_t extension = dot == std::string_view::npos ? 0 : name.size() - dot - 1;
    if (base == 0 || base > 8 || extension > 3) return false;
    if (dot != std::string_view::npos && extension == 0) return false;  // "NAME." has no 8.3 form
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x80) return false;  // host bytes, not a DOS code page
    return canonical_name(name).has_value();
}

void Dos::output(int handle, std::string_view bytes) {
    if (output_) {
        output_(handle, bytes);
    } else {
        std::FILE* stream = handle == 2 ? stderr : stdout;
        std::fwrite(bytes.data(), 1, bytes.size(), stream);
        std::fflush(stream);
    }
}

void Dos::close_all() {
    for (std::FILE*& file : files_) {
        if (file) std::fclose(file);
        file = nullptr;
    }
}

void Dos::terminate(int status, bool by_break) {
    close_all();
    throw ProgramExit{status, by_break};
}

void Dos::service(Regs& regs) {
    regs.carry = false;
    switch (regs.ah()) {
        case 0x00:
            terminate(0, false);
        case 0x4C:
            terminate(regs.al(), false);
        case 0x09:
            print(regs);
            break;
        case 0x0B:
            input_status(regs);
            break;
        case 0x25:
            machine_.set_vector(regs.al(), (uint32_t{regs.ds} << 16) | regs.dx);
            break;
        case 0x35: {
            uint32_t vector = machine_.vector(regs.al());
            regs.es = static_cast<uint16_t>(vector >> 16);
            regs.bx = static_cast<uint16_t>(vector);
            break;
        }
        case 0x30:
            regs.ax = 0x0005;  // DOS 5.0: AL major, AH minor
            regs.bx = 0;
            regs.cx = 0;
            break;
        case 0x3D:
            open(regs);
            break;
        case 0x3E:
            close(regs);
            break;
        case 0x3F:
            read(regs);
            break;
        case 0x40:
            write(regs);
            break;
        default:
            fail(regs, kInvalidFunction);
            break;
    }
}

void Dos::open(Regs& regs) {
    const char* text = static_cast<const char*>(regs.buffer);
    if (!text) return fail(regs, kPathNotFound);
    // A DOS path is at most 128 bytes with its terminating NUL.
    size_t length = 0;
    while (length < 128 && text[length] != '\0') ++length;
    if (length == 128) return fail(regs, kPathNotFound);
    std::string_view name(text, length);

    // Drive C: only, and only its current directory: a path from the root, into a subdirectory
    // or up to the parent leads where nothing can be reached.
    if (name.size() >= 2 && name[1] == ':') {
        if (to_upper(name[0]) != 'C') return fail(regs, kPathNotFound);
        name.remove_prefix(2);
    }
    if (name.find_first_of("\\/") != std::string_view::npos || name == "." || name == "..")
        return fail(regs, kPathNotFound);
    std::optional<std::string> wanted = canonical_name(name);
    if (!wanted) return fail(regs, kFileNotFound);
    if (device_name(wanted->substr(0, wanted->find('.')))) return fail(regs, kAccessDenied);

    uint8_t access = regs.al() & 0x07;
    if (access > 2) return fail(regs, kInvalidAccess);
    if (access != 0) return fail(regs, kAccessDenied);  // the mounted directory is read-only
    auto slot = std::find(files_.begin(), files_.end(), nullptr);
    if (slot == files_.end()) return fail(regs, kTooManyOpenFiles);

    // Case-insensitive match among the visible regular files; of several host names that
    // differ only in case, the first in byte order is taken.
    // A subdirectory of that name cannot be opened as a file.
    std::vector<std::string> matches;
    bool directory_match = false;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory_, error)) {
        std::error_code status_error;
        if (entry.is_symlink(status_error)) continue;
        bool directory = entry.is_directory(status_error);
        if (!directory && !entry.is_regular_file(status_error)) continue;
        std::string host = entry.path().filename().string();
        if (!visible_host_name(host) || canonical_name(host) != wanted) continue;
        if (directory) {
            directory_match = true;
        } else {
            matches.push_back(host);
        }
    }
    if (matches.empty()) return fail(regs, directory_match ? kAccessDenied : kFileNotFound);
    std::sort(matches.begin(), matches.end());
    std::FILE* file = std::fopen((directory_ / matches.front()).c_str(), "rb");
    if (!file) return fail(regs, kAccessDenied);
    *slot = file;
    regs.ax = static_cast<uint16_t>(kFirstFileHandle + (slot - files_.begin()));
}

void Dos::close(Regs& regs) {
    uint16_t handle = regs.bx;
    if (handle < kFirstFileHandle) {
        if (!standard_open_[handle]) return fail(regs, kInvalidHandle);
        standard_open_[handle] = false;
        return;
    }
    std::FILE** file = open_file(files_, handle);
    if (!file) return fail(regs, kInvalidHandle);
    std::fclose(*file);
    *file = nullptr;
}

void Dos::read(Regs& regs) {
    uint16_t handle = regs.bx;
    uint16_t count = regs.cx;
    if (handle < kFirstFileHandle) {
        if (!standard_open_[handle]) return fail(regs, kInvalidHandle);
        regs.ax = 0;  // the console's line input is not modelled: end of input
        return;
    }
    std::FILE** file = open_file(files_, handle);
    if (!file) return fail(regs, kInvalidHandle);
    if (count > 0 && !regs.buffer) throw MachineFault("int 21h, AH = 3Fh: no buffer to read into");
    size_t got = count ? std::fread(regs.buffer, 1, count, *file) : 0;
    machine_.spend(machine_.costs().dos_byte * static_cast<Time>(got));
    regs.ax = static_cast<uint16_t>(got);
}

void Dos::write(Regs& regs) {
    uint16_t handle = regs.bx;
    uint16_t count = regs.cx;
    if (handle >= kFirstFileHandle)  // files are open for reading only
        return fail(regs, open_file(files_, handle) ? kAccessDenied : kInvalidHandle);
    if (!standard_open_[handle]) return fail(regs, kInvalidHandle);
    if (count > 0 && !regs.buffer) throw MachineFault("int 21h, AH = 40h: no buffer to write from");
    machine_.spend(machine_.costs().dos_byte * count);
    // Handles 0 to 2 are the console (standard error to the host's); AUX and PRN lead nowhere.
    if (handle <= 2 && count > 0)
        output(handle == 2 ? 2 : 1, std::string_view(static_cast<const char*>(regs.buffer), count));
    regs.ax = count;
}

void Dos::print(Regs& regs) {
    check_break();
    const char* text = static_cast<const char*>(regs.buffer);
    if (!text) throw MachineFault("int 21h, AH = 09h: no string to print");
    // The string ends at '$'; the segment ends 64 KiB on.
    size_t length = 0;
    while (length < 0xFFFF && text[length] != '$') ++length;
    machine_.spend(machine_.costs().dos_byte * static_cast<Time>(length));
    output(1, std::string_view(text, length));
    regs.set_al('$');
}

void Dos::input_status(Regs& regs) {
    check_break();
    Regs key;
    key.set_ah(0x01);
    machine_.software_interrupt(0x16, key);
    regs.set_al(key.zero ? 0x00 : 0xFF);
}

void Dos::check_break() {
    Regs key;
    key.set_ah(0x01);
    machine_.software_interrupt(0x16, key);
    bool ctrl_c = !key.zero && key.al() == 0x03;
    bool ctrl_break = break_pending_;
    if (!ctrl_c && !ctrl_break) return;
    break_pending_ = false;
    // Take the key that signalled it: Ctrl-C's 2E03h, or the 0000h word of Ctrl-Break.
    if (!key.zero && (ctrl_c || key.ax == 0x0000)) {
        Regs take;
        take.set_ah(0x00);
        machine_.software_interrupt(0x16, take);
    }
    output(1, "^C\r\n");
    Regs regs;
    machine_.software_interrupt(0x23, regs);
}

}  // namespace vpc
