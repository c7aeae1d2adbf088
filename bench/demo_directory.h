// The bundled demo picture's directory, which the build puts in "demo" beside the executables.
#pragma once

#include <filesystem>
#include <system_error>

namespace bench {

inline std::filesystem::path demo_directory() {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return self.parent_path() / "demo";
}

}  // namespace bench
