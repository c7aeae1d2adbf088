#include "tools/rawimage/output_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tools/rawimage/input_file.h"

namespace rawimage {

namespace fs = std::filesystem;

namespace {

std::string write_failure(const std::string& name, int error_number) {
    return printable_name(name) + ": cannot write the file: " + std::strerror(error_number) +
           " (an old file of that name is left as it was)";
}

}  // namespace

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::discard() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    if (!temporary_.empty()) unlink(temporary_.c_str());
    temporary_.clear();
}

bool OutputFile::open(const std::string& name, std::string& error) {
    name_ = name;
    target_ = name;
    std::error_code ec;
    fs::file_status link = fs::symlink_status(name, ec);
    if (fs::is_symlink(link)) {
        // The link stays; the file it leads to is replaced.
        const fs::path resolved = fs::weakly_canonical(name, ec);
        if (!ec) target_ = resolved.string();
    }
    struct stat st;
    mode_t mode;
    if (stat(target_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = printable_name(name) + ": a directory: cannot write the file there";
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            error = printable_name(name) + ": not a regular file: refusing to replace it";
            return false;
        }
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    const fs::path target(target_);
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string pattern = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        error = printable_name(name) + ": cannot create the file: " + std::strerror(errno);
        return false;
    }
    temporary_ = pattern;
    fchmod(fd, mode);
    stream_ = fdopen(fd, "wb");
    if (!stream_) {
        const int saved = errno;
        close(fd);
        discard();
        error = printable_name(name) + ": cannot create the file: " + std::strerror(saved);
        return false;
    }
    return true;
}

bool OutputFile::commit(std::string& error) {
    if (!stream_) {
        error = printable_name(name_) + ": the file was not opened";
        return false;
    }
    errno = 0;
    if (std::fflush(stream_) != 0 || std::ferror(stream_) || fsync(fileno(stream_)) != 0) {
        error = write_failure(name_, errno ? errno : EIO);
        discard();
        return false;
    }
    const int closed = std::fclose(stream_);
    stream_ = nullptr;
    if (closed != 0) {
        error = write_failure(name_, errno);
        discard();
        return false;
    }
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        error = write_failure(name_, errno);
        discard();
        return false;
    }
    temporary_.clear();
    // The rename itself to the disk; a failure here loses nothing already written.
    const fs::path target(target_);
    const std::string dir = target.has_parent_path() ? target.parent_path().string() : ".";
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        fsync(dir_fd);
        close(dir_fd);
    }
    return true;
}

bool same_file(const std::string& input, const std::string& output) {
    std::error_code ec;
    if (fs::equivalent(input, output, ec) && !ec) return true;
    ec.clear();
    const fs::path a = fs::weakly_canonical(input, ec);
    if (ec) return false;
    const fs::path b = fs::weakly_canonical(output, ec);
    return !ec && a == b;
}

}  // namespace rawimage
