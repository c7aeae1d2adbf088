# Writes FILE.gz (gzip -9) and FILE.br (brotli at its best) beside FILE, each to a temporary
# beside it, renamed when whole.
#   cmake -DFILE=site/page.js -DGZIP=/usr/bin/gzip -DBROTLI=/usr/bin/brotli -P compress.cmake
cmake_minimum_required(VERSION 3.25)
foreach(kind gz br)
  if(kind STREQUAL gz)
    set(command ${GZIP} -9 -n -c ${FILE})
  else()
    set(command ${BROTLI} -q 11 -c ${FILE})
  endif()
  execute_process(COMMAND ${command} OUTPUT_FILE ${FILE}.${kind}.part RESULT_VARIABLE failed)
  if(failed)
    file(REMOVE ${FILE}.${kind}.part)
    message(FATAL_ERROR "${command}: ${failed}")
  endif()
  file(RENAME ${FILE}.${kind}.part ${FILE}.${kind})
endforeach()
