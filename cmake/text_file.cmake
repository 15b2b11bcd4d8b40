# Writes IN to OUT as a Windows text file: @VERSION@ filled in, and every
# line ended with CR LF. cmake -DIN=... -DOUT=... -DVERSION=... -P text_file.cmake
cmake_minimum_required(VERSION 3.25) # the current rules: "@NAME@" in a string is text
file(READ ${IN} text)
string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
