# Compiles the probe and every source of the two programs as a DOS build would: freestanding,
# without exceptions or RTTI, and with no header search path but the compiler's own (stdint.h).
file(GLOB sources ${SOURCE_DIR}/tests/freestanding_probe.cpp ${SOURCE_DIR}/roto13/*.cpp
     ${SOURCE_DIR}/rotox/*.cpp)
foreach(source ${sources})
  execute_process(
    COMMAND ${COMPILER} -std=c++20 -m32 -ffreestanding -fno-exceptions -fno-rtti -nostdinc
            -isystem ${COMPILER_INCLUDE} -I${SOURCE_DIR} -Wall -Wextra -Werror -fsyntax-only ${source}
    RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${source} does not build as freestanding program code:\n${errors}")
  endif()
  message(STATUS "freestanding: ${source}")
endforeach()
