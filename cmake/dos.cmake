# The real DOS programs, ROTO13.COM and ROTOX.COM, built from the same program sources with the
# DOS implementation of the hardware-access layer (pc/dos/), and the small DOS tools the DOSBox
# tests use. Built with the host's g++ in its 16-bit mode and GNU ld, outside CMake's own compile
# rules (none of the host flags, sanitizers or libraries may reach these objects).
#
# Target `dos` (part of `all` when the toolchain can do it): dos/ROTO13.COM, dos/ROTOX.COM, each
# with an ELF image beside it (for the disassembly) and its size printed.

set(DOS_OUTPUT_DIR ${PROJECT_BINARY_DIR}/dos)
set(DOS_SOURCE_DIR ${PROJECT_SOURCE_DIR}/pc/dos)
find_program(DOS_LD NAMES ld.bfd ld)
find_program(DOS_OBJCOPY NAMES objcopy)

set(DOS_CXX_FLAGS
    -std=c++20 -m16 -march=i386 -msoft-float -Os -ffreestanding -fno-exceptions -fno-rtti -fno-pic
    -fno-asynchronous-unwind-tables -fno-stack-protector -fno-threadsafe-statics
    -fno-use-cxa-atexit -mpreferred-stack-boundary=2 -nostdlib -DPC_DOS -I${PROJECT_SOURCE_DIR}
    -Wall -Wextra)
if(WERROR)
  list(APPEND DOS_CXX_FLAGS -Werror)
endif()

# Can this toolchain make a real-mode program? Compile and link a probe the way the programs are.
set(DOS_PROBE_DIR ${PROJECT_BINARY_DIR}/dos-probe)
file(MAKE_DIRECTORY ${DOS_PROBE_DIR})
file(WRITE ${DOS_PROBE_DIR}/probe.cpp
     "int probe(int x) { asm volatile(\"movw %%ax, %%fs\" : : \"a\"(x)); return x / 3; }\n")
set(DOS_TOOLCHAIN_OK OFF)
if(DOS_LD AND DOS_OBJCOPY)
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} ${DOS_CXX_FLAGS} -c probe.cpp -o probe.o
    WORKING_DIRECTORY ${DOS_PROBE_DIR} RESULT_VARIABLE compile_result OUTPUT_QUIET ERROR_QUIET)
  if(compile_result EQUAL 0)
    execute_process(
      COMMAND ${DOS_LD} -m elf_i386 -e 0 -Ttext=0x100 -o probe.elf probe.o
      WORKING_DIRECTORY ${DOS_PROBE_DIR} RESULT_VARIABLE link_result OUTPUT_QUIET ERROR_QUIET)
    if(link_result EQUAL 0)
      set(DOS_TOOLCHAIN_OK ON)
    endif()
  endif()
endif()
if(NOT DOS_TOOLCHAIN_OK)
  message(STATUS "DOS programs: ${CMAKE_CXX_COMPILER} cannot build 16-bit real-mode code here; "
                 "the dos target and the DOSBox tests are left out")
  return()
endif()
message(STATUS "DOS programs: built into ${DOS_OUTPUT_DIR}")

# One object per source, with its header dependencies; a definition after the two arguments
# (NAME) makes a variant of its own, NAME added to the object's name.
function(dos_object source object_var)
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
  string(REGEX REPLACE "[/.]" "_" stem ${relative})
  if(source MATCHES "\\.S$")
    set(flags -m16 -I${PROJECT_SOURCE_DIR})
  else()
    set(flags ${DOS_CXX_FLAGS})
  endif()
  # Under -msoft-float an extended result comes back in EAX, EDX and ECX, and gcc 12 restores
  # ECX over it in a function that realigns its stack (through ECX) for a double or an extended
  # local: with a 16-byte stack boundary nothing in the helpers that return one realigns. A
  # caller that keeps only 4 bytes costs a misaligned access, nothing more, in real mode.
  if(source MATCHES "/fpu\\.cpp$")
    list(APPEND flags -mpreferred-stack-boundary=4)
  endif()
  if(ARGC GREATER 2)
    set(flags ${flags} -D${ARGV2})
    string(APPEND stem "_${ARGV2}")
  endif()
  set(object ${DOS_OUTPUT_DIR}/objects/${stem}.o)
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${CMAKE_CXX_COMPILER} ${flags} -MD -MF ${object}.d -c ${source} -o ${object}
    DEPENDS ${source}
    DEPFILE ${object}.d
    COMMENT "DOS: compiling ${relative}"
    VERBATIM)
  set(${object_var} ${object} PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY ${DOS_OUTPUT_DIR}/objects)

# The layer as an archive: a program links only the members it uses (the floating-point helpers,
# the coprocessor's detection and the software arithmetic go into ROTO13.COM alone).
dos_object(${DOS_SOURCE_DIR}/start.S DOS_START_OBJECT)
set(DOS_LAYER_OBJECTS)
foreach(source pc_dos.cpp runtime.cpp fpu.cpp)
  dos_object(${DOS_SOURCE_DIR}/${source} object)
  list(APPEND DOS_LAYER_OBJECTS ${object})
endforeach()
dos_object(${PROJECT_SOURCE_DIR}/pc/soft_float.cpp object)
list(APPEND DOS_LAYER_OBJECTS ${object})
# The floating-point helpers that never use a coprocessor: linked ahead of the archive, they
# stand in for its own (DOS_SOFTWARE_FLOAT, and the DOSBox tests' software-float/ROTO13.COM).
dos_object(${DOS_SOURCE_DIR}/fpu.cpp DOS_SOFT_FLOAT_OBJECT PC_DOS_SOFT_FLOAT)
option(DOS_SOFTWARE_FLOAT "ROTO13.COM computes in software even where a coprocessor is present"
       OFF)
set(DOS_LAYER_ARCHIVE ${DOS_OUTPUT_DIR}/objects/libpc_dos.a)
add_custom_command(
  OUTPUT ${DOS_LAYER_ARCHIVE}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${DOS_LAYER_ARCHIVE}
  COMMAND ${CMAKE_AR} rcs ${DOS_LAYER_ARCHIVE} ${DOS_LAYER_OBJECTS}
  DEPENDS ${DOS_LAYER_OBJECTS}
  COMMENT "DOS: the hardware-access layer"
  VERBATIM)

# Links `objects` with the start-up code and the layer into `name`.COM and `name`.elf, checks
# that it fits its segment (the linker script asserts it) and prints its size.
function(dos_program name objects extra_depends)
  set(elf ${DOS_OUTPUT_DIR}/${name}.elf)
  set(com ${DOS_OUTPUT_DIR}/${name}.COM)
  add_custom_command(
    OUTPUT ${com} ${elf}
    COMMAND ${DOS_LD} -m elf_i386 --oformat elf32-i386 -z noexecstack --no-warn-rwx-segments
            -T ${DOS_SOURCE_DIR}/com.ld -Map ${DOS_OUTPUT_DIR}/${name}.map -o ${elf}
            ${DOS_START_OBJECT} ${objects} ${DOS_LAYER_ARCHIVE}
    COMMAND ${DOS_OBJCOPY} -O binary ${elf} ${com}
    COMMAND ${CMAKE_COMMAND} -DFILE=${com} -P ${PROJECT_SOURCE_DIR}/cmake/dos_size.cmake
    DEPENDS ${DOS_START_OBJECT} ${objects} ${DOS_LAYER_ARCHIVE} ${DOS_SOURCE_DIR}/com.ld
            ${extra_depends}
    COMMENT "DOS: linking ${name}.COM"
    VERBATIM)
endfunction()

set(DOS_OUTPUTS)
foreach(program roto13 rotox)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${program}/*.cpp)
  if(NOT sources)
    continue()
  endif()
  set(objects)
  foreach(source ${sources})
    dos_object(${source} object)
    list(APPEND objects ${object})
  endforeach()
  string(TOUPPER ${program} name)
  if(program STREQUAL "roto13")
    file(MAKE_DIRECTORY ${DOS_OUTPUT_DIR}/software-float)
    dos_program(software-float/${name} "${objects};${DOS_SOFT_FLOAT_OBJECT}" "")
    list(APPEND DOS_OUTPUTS ${DOS_OUTPUT_DIR}/software-float/${name}.COM)
    if(DOS_SOFTWARE_FLOAT)
      list(APPEND objects ${DOS_SOFT_FLOAT_OBJECT})
    endif()
  endif()
  dos_program(${name} "${objects}" "")
  list(APPEND DOS_OUTPUTS ${DOS_OUTPUT_DIR}/${name}.COM)
  set(DOS_HAVE_${name} ON)
endforeach()

# The DOSBox tests' tool: the text screen into a file.
dos_object(${PROJECT_SOURCE_DIR}/tests/dos/textdump.S DOS_TEXTDUMP_OBJECT)
add_custom_command(
  OUTPUT ${DOS_OUTPUT_DIR}/TEXTDUMP.COM
  COMMAND ${DOS_LD} -m elf_i386 -T ${DOS_SOURCE_DIR}/com.ld -o ${DOS_OUTPUT_DIR}/TEXTDUMP.COM
          ${DOS_TEXTDUMP_OBJECT}
  DEPENDS ${DOS_TEXTDUMP_OBJECT} ${DOS_SOURCE_DIR}/com.ld
  COMMENT "DOS: linking TEXTDUMP.COM"
  VERBATIM)
list(APPEND DOS_OUTPUTS ${DOS_OUTPUT_DIR}/TEXTDUMP.COM)

# DOSBox's settings for the programs, beside them.
add_custom_command(
  OUTPUT ${DOS_OUTPUT_DIR}/dosbox.conf
  COMMAND ${CMAKE_COMMAND} -E copy ${DOS_SOURCE_DIR}/dosbox.conf ${DOS_OUTPUT_DIR}/dosbox.conf
  DEPENDS ${DOS_SOURCE_DIR}/dosbox.conf
  COMMENT "DOS: dosbox.conf"
  VERBATIM)
list(APPEND DOS_OUTPUTS ${DOS_OUTPUT_DIR}/dosbox.conf)

add_custom_target(dos ALL DEPENDS ${DOS_OUTPUTS})

# The DOSBox tests: the DOS programs as a user runs them, against the host build's runs.
find_program(DOSBOX_PROGRAM dosbox)
if(NOT DOSBOX_PROGRAM)
  message(STATUS "DOSBox tests: dosbox is not installed (tools/debian-packages.txt has it); "
                 "they will fail until it is")
endif()
file(GLOB DOSBOX_TEST_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/dos/*.cpp)
add_executable(dosbox_tests ${DOSBOX_TEST_SOURCES})
target_link_libraries(dosbox_tests PRIVATE GTest::gtest GTest::gtest_main PNG::PNG)
target_include_directories(dosbox_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(dosbox_tests PRIVATE BUILD_DIR="${PROJECT_BINARY_DIR}")
add_dependencies(dosbox_tests dos)
foreach(tool rotox roto13 rawimage)
  if(TARGET ${tool})
    add_dependencies(dosbox_tests ${tool})
  endif()
endforeach()
gtest_discover_tests(dosbox_tests TEST_PREFIX "dosbox." DISCOVERY_TIMEOUT 60
                     PROPERTIES TIMEOUT 60 LABELS dosbox)
