# fontgen refuses bad fonts with a message that names the file and what is wrong.
#   cmake -DFONTGEN=... -DGOOD_FONT=... -DWORK_DIR=... -P bad_input_check.cmake
file(MAKE_DIRECTORY ${WORK_DIR})
string(ASCII 54 4 2 16 psf1_truncated)  # version 1, Unicode table, 16 lines, no glyphs after
string(ASCII 54 4 1 16 psf1_no_table)  # 512 glyphs, no table
file(WRITE ${WORK_DIR}/truncated.psf "${psf1_truncated}ABCD")
file(WRITE ${WORK_DIR}/no_table.psf "${psf1_no_table}ABCD")
file(WRITE ${WORK_DIR}/text.psf "this is no font\n")

function(expect_failure what message)
  execute_process(COMMAND ${FONTGEN} ${WORK_DIR}/out.h --array kFont ${ARGN}
                  RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
  if(result EQUAL 0)
    message(FATAL_ERROR "${what}: fontgen succeeded")
  endif()
  string(FIND "${error}" "${message}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${what}: expected \"${message}\" in \"${error}\"")
  endif()
endfunction()

expect_failure("missing file" "${WORK_DIR}/missing.psf.gz: cannot open" 16 ${WORK_DIR}/missing.psf.gz)
expect_failure("not a font" "text.psf: not a PSF console font" 16 ${WORK_DIR}/text.psf)
expect_failure("truncated" "truncated.psf: truncated" 16 ${WORK_DIR}/truncated.psf)
expect_failure("no table" "no_table.psf: the font has no Unicode table" 16 ${WORK_DIR}/no_table.psf)
expect_failure("wrong height" "lines high, not 14" 14 ${GOOD_FONT})
expect_failure("bad height" "bad height" 0 ${GOOD_FONT})
