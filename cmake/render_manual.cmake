# Renders a manual page as text for Windows users: UTF-8 (holmunpack's
# messages are Japanese, and a reader looks them up there), written as a
# Windows text file with a byte-order mark. Any warning of groff's (a
# character it can't render, a macro it does not know) fails the build:
# the page shipped must be the page written.
# cmake -DGROFF=... -DIN=... -DOUT=... -DVERSION=... -DBOM=... -P render_manual.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -P-cbou ${IN}
                OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "${IN}: groff said: ${warnings}")
endif()
string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(READ ${BOM} bom)
file(WRITE ${OUT} "${bom}${text}")
