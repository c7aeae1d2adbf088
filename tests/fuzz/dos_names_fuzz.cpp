// DOS open (int 21h, AH = 3Dh) of any bytes as a name, then reads to the end: nothing outside the
// mounted directory is ever reached. The mounted directory sits in a scratch tree whose files
// outside it (its parent, a subdirectory, the targets of symbolic links) hold a marker that must
// never be read; files that DOS cannot see hold another. Every file it can see holds its own
// host name, so a successful open shows which file the name reached.
//
// Input: AL for the open, the name up to a NUL, then optionally a host name created in the
// mounted directory for this one call.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "test_files.h"
#include "vpc/board.h"
#include "vpc/dos.h"
#include "vpc/machine.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOutside = "OUTSIDE-MARKER";
constexpr std::string_view kHidden = "HIDDEN-MARKER";
constexpr std::string_view kInside = "inside:";

[[noreturn]] void fault(const char* what, const std::string& detail) {
    std::fprintf(stderr, "dos_names_fuzz: %s\n%s\n", what, detail.c_str());
    std::abort();
}

void put(const fs::path& file, std::string_view contents) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) fault("cannot make the scratch tree", file.string());
    std::fwrite(contents.data(), 1, contents.size(), out);
    std::fclose(out);
}

std::string printable(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        char hex[8];
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return "\"" + out + "\"";
}

// root/ with the marker beside mnt/, the mounted directory.
struct Tree {
    test_files::TempDir root{"dos_names_fuzz"};
    fs::path mounted = root.path() / "mnt";

    Tree() {
        const fs::path& top = root.path();
        fs::create_directory(mounted);
        fs::create_directory(top / "OUT");
        fs::create_directory(mounted / "SUB");
        for (const char* name : {"SECRET.TXT", "TREL.RAW", "INSIDE.TXT"}) put(top / name, kOutside);
        put(top / "OUT" / "SECRET.TXT", kOutside);
        put(mounted / "SUB" / "SECRET.TXT", kOutside);
        for (const char* name : {"INSIDE.TXT", "trel.raw", "A", "TWIN.TXT", "twin.txt", "X.Y",
                                 "12345678.123", "!#$%&'()", "-@^_`{}~.A"})
            put(mounted / name, std::string(kInside) + name);
        // Names DOS cannot see: too long, two dots, a space, a trailing dot, a byte from 80h.
        for (const char* name : {"LONGNAME9.TXT", "A.TEXT", "A.B.C", "WITH SPACE.TXT", "NAME.",
                                 "\xC3\x84.TXT", ".HIDDEN"})
            put(mounted / name, kHidden);
        // Symbolic links out of the directory, to a file and to directories, and links that
        // stay inside it: their targets have names DOS cannot see, so what they hold names the
        // link.
        fs::create_symlink(top / "SECRET.TXT", mounted / "LINK.TXT");
        fs::create_symlink("../SECRET.TXT", mounted / "RELLINK.TXT");
        fs::create_symlink("..", mounted / "UP");
        fs::create_symlink("UP/SECRET.TXT", mounted / "CHAIN.TXT");
        fs::create_symlink(top / "OUT", mounted / "OUT");
        fs::create_symlink("/etc/passwd", mounted / "PASSWD");
        fs::create_symlink("/proc/self/cwd/SECRET.TXT", mounted / "PROC.TXT");
        fs::create_symlink("LOOP.TXT", mounted / "LOOP.TXT");
        fs::create_symlink("MISSING.TXT", mounted / "DANGLING.TXT");
        put(mounted / "target of link", std::string(kInside) + "INLINK.TXT");
        fs::create_symlink("target of link", mounted / "INLINK.TXT");
        put(mounted / "SUB" / "linked target", std::string(kInside) + "SUBLINK.TXT");
        fs::create_symlink("SUB/linked target", mounted / "SUBLINK.TXT");
        put(mounted / "target of updown", std::string(kInside) + "UPDOWN.TXT");
        fs::create_symlink("SUB/../target of updown", mounted / "UPDOWN.TXT");
        // Something that is no regular file: the open must neither wait on it nor read it.
        if (mkfifo((mounted / "FIFO.TXT").c_str(), 0644) != 0) fault("cannot make a FIFO", "");
    }
};

// Made before the board and so removed after it, at the end of the run.
Tree& tree() {
    static Tree t;
    return t;
}

vpc::Board& board() {
    static std::unique_ptr<vpc::Board> b = [] {
        vpc::BoardConfig config;
        config.dos_directory = tree().mounted;
        config.dos_output = [](int, std::string_view) {};
        auto made = std::make_unique<vpc::Board>(config);
        made->boot();
        return made;
    }();
    return *b;
}

bool error_code_known(uint16_t code) {
    return code == vpc::Dos::kFileNotFound || code == vpc::Dos::kPathNotFound ||
           code == vpc::Dos::kAccessDenied || code == vpc::Dos::kInvalidAccess;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    board();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t access = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t nul = rest.find('\0');
    // What DOS sees: the bytes up to the first NUL (a name of 128 bytes or more has none within
    // reach; the buffer is kept that long so that DOS never runs past it).
    std::string name(rest.substr(0, nul));
    std::string buffer = name;
    buffer.resize(std::max<size_t>(buffer.size(), 128) + 1, '\0');

    vpc::Board& b = board();
    vpc::Machine& m = b.machine();
    const fs::path& mounted = tree().mounted;

    // A host file of the input's choosing, inside the directory.
    fs::path created;
    if (nul != std::string_view::npos) {
        std::string host(rest.substr(nul + 1));
        if (!host.empty() && host.size() < 200 && host.find('/') == std::string::npos &&
            host.find('\0') == std::string::npos && host != "." && host != "..") {
            const fs::path file = mounted / host;
            int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd >= 0) {
                const std::string contents = std::string(kInside) + host;
                if (::write(fd, contents.data(), contents.size()) !=
                    static_cast<ssize_t>(contents.size()))
                    fault("cannot write the host file", host);
                ::close(fd);
                created = file;
            }
        }
    }

    uint64_t reached_size = 0;
    vpc::Regs regs;
    regs.ax = static_cast<uint16_t>(0x3D00 | access);
    regs.buffer = buffer.data();
    m.software_interrupt(0x21, regs);

    if (regs.carry) {
        if (!error_code_known(regs.ax))
            fault("open failed with an unexpected code",
                  std::to_string(regs.ax) + " " + printable(name));
    } else {
        const uint16_t handle = regs.ax;
        if (handle < vpc::Dos::kFirstFileHandle ||
            handle >= vpc::Dos::kFirstFileHandle + vpc::Dos::kMaxOpenFiles)
            fault("open gave a handle out of range", std::to_string(handle));
        if ((access & 0x07) != 0) fault("opened for writing", printable(name));
        std::string contents;
        static char chunk[65536];
        for (;;) {
            std::memset(chunk, 0x5A, sizeof chunk);
            vpc::Regs read;
            read.set_ah(0x3F);
            read.bx = handle;
            read.cx = 0xFFFF;
            read.buffer = chunk;
            m.software_interrupt(0x21, read);
            if (read.carry) fault("read failed", std::to_string(read.ax) + " " + printable(name));
            if (chunk[0xFFFF] != 0x5A) fault("read past its count", printable(name));
            if (read.ax == 0) break;
            contents.append(chunk, read.ax);
        }
        vpc::Regs close;
        close.set_ah(0x3E);
        close.bx = handle;
        m.software_interrupt(0x21, close);
        if (close.carry) fault("close failed", printable(name));

        reached_size = contents.size();
        if (contents.find(kOutside) != std::string::npos)
            fault("a file outside the directory was read", printable(name));
        if (contents.find(kHidden) != std::string::npos)
            fault("a file DOS cannot see was read", printable(name));
        if (contents.rfind(kInside, 0) != 0)
            fault("read something that is no file of the directory",
                  printable(name) + " " + printable(contents));
        // The file reached is the one the name refers to: the same 8.3 name, case aside.
        const std::string host = contents.substr(kInside.size());
        std::string_view dos_name = name;
        if (dos_name.size() >= 2 && dos_name[1] == ':') dos_name.remove_prefix(2);
        if (!vpc::Dos::visible_host_name(host))
            fault("opened a host file that is not visible", printable(host));
        if (vpc::Dos::canonical_name(dos_name) != vpc::Dos::canonical_name(host))
            fault("the name reached another file", printable(name) + " -> " + printable(host));
    }
    if (b.dos().open_files() != 0) fault("a file stayed open", printable(name));

    // The host's own look at the directory follows the program's rule: a size exactly where the
    // program's open succeeds, and that file's.
    if ((access & 0x07) == 0) {
        const std::optional<uint64_t> size = vpc::Dos::file_size(mounted, name);
        if (size.has_value() != !regs.carry)
            fault("file_size and the open disagree", printable(name));
        if (size && *size != reached_size)
            fault("file_size is not the size of the file opened", printable(name));
    }

    if (!created.empty()) fs::remove(created);
    return 0;
}
