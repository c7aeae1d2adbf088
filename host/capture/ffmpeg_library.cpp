// FFmpeg's libraries, loaded by their names of the version built against.
#include "host/capture/ffmpeg_library.h"

#include <dlfcn.h>

#include <mutex>

namespace host::ffmpeg {

namespace {

#define HOST_FFMPEG_STRING(x) #x
#define HOST_FFMPEG_SONAME(library, major) "lib" library ".so." HOST_FFMPEG_STRING(major)

// Each library depends only on those before it; the loader finds their own dependencies.
constexpr const char* kLibraries[] = {
    HOST_FFMPEG_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR),
    HOST_FFMPEG_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR),
    HOST_FFMPEG_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
    HOST_FFMPEG_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR),
};

Library loaded;
std::string load_error;

// Every function from whichever library holds it, or the reason one cannot be had.
std::string load_all() {
    void* handles[std::size(kLibraries)] = {};
    for (size_t i = 0; i < std::size(kLibraries); ++i) {
        // Global, so that each later library finds the ones before it already there.
        handles[i] = dlopen(kLibraries[i], RTLD_NOW | RTLD_GLOBAL);
        if (!handles[i]) {
            const char* why = dlerror();
            return std::string("the video needs FFmpeg's ") + kLibraries[i] + ": " +
                   (why ? why : "it cannot be loaded");
        }
    }
    auto find = [&](const char* name) -> void* {
        for (void* handle : handles)
            if (void* symbol = dlsym(handle, name)) return symbol;
        return nullptr;
    };
    Library library;
#define HOST_FFMPEG_FIND(name)                                       \
    library.name = reinterpret_cast<decltype(&::name)>(find(#name)); \
    if (!library.name) return "the video needs FFmpeg's " #name ", which its libraries lack";
    HOST_FFMPEG_FUNCTIONS(HOST_FFMPEG_FIND)
#undef HOST_FFMPEG_FIND
    loaded = library;
    return {};
}

}  // namespace

bool load(std::string& error) {
    static std::once_flag once;
    std::call_once(once, [] { load_error = load_all(); });
    if (!load_error.empty()) {
        error = load_error;
        return false;
    }
    return true;
}

const Library& library() {
    return loaded;
}

}  // namespace host::ffmpeg
