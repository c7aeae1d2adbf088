// The program's variables as they are when it is loaded, so that each test in a process starts as
// a fresh program does, whatever the tests before it left. The list of variables is the one that
// tests/program_variables.cmake reads from the program's own headers (program_variables.h,
// generated for the suite's program); a variable its library defines outside that list fails
// the test PROGRAM_variables_all_reset.
#pragma once

#include <cstddef>
#include <vector>

#include "program_variables.h"

namespace program_reset {

namespace detail {

struct Saved {
    volatile unsigned char* at;
    std::vector<unsigned char> bytes;
};

template <typename T>
Saved save(T& variable) {
    // Through a volatile view: some of the variables are volatile, shared with the program's
    // interrupt handlers.
    auto* at = reinterpret_cast<volatile unsigned char*>(&variable);
    Saved saved{at, std::vector<unsigned char>(sizeof variable)};
    for (size_t i = 0; i < sizeof variable; ++i) saved.bytes[i] = at[i];
    return saved;
}

inline const std::vector<Saved>& at_load() {
#define PROGRAM_RESET_SAVE(name) save(name),
    static const std::vector<Saved> saved{PROGRAM_VARIABLES(PROGRAM_RESET_SAVE)};
#undef PROGRAM_RESET_SAVE
    return saved;
}

// Taken before main, while the variables still hold their initial values (all of them are
// constant-initialised: the program has no start-up code of its own on the host).
inline const bool taken = !at_load().empty();

}  // namespace detail

// Every variable back to its value at load.
inline void as_loaded() {
    for (const detail::Saved& saved : detail::at_load())
        for (size_t i = 0; i < saved.bytes.size(); ++i) saved.at[i] = saved.bytes[i];
}

}  // namespace program_reset
