# Writes a manual page with the project's version in its footer, so the
# version is set once, in CMakeLists.txt. Run with -DIN=, -DOUT=, -DVERSION=
# (and -DWINDOWS=ON for the page a Windows user reads).
cmake_minimum_required(VERSION 3.25) # the current rules: "@NAME@" in a string is text
file(READ "${IN}" page)
string(REGEX REPLACE "\n\\.TH ([^ ]+ [^ ]+ [^ ]+) archunpack " "\n.TH \\1 \"archunpack ${VERSION}\" " page "\n${page}")
string(SUBSTRING "${page}" 1 -1 page)

# -DWINDOWS=ON: the page as a Windows user reads it: its Windows text (the
# WS register), a console's prompt and paths in the examples, and what
# Ctrl-C does in place of the POSIX signals.
if(WINDOWS)
  string(REPLACE "\n.nr WS 0\n" "\n.nr WS 1\n" page "${page}")
  string(REPLACE "\"User Commands\"" "\"archunpack for Windows\"" page "${page}")
  string(FIND "${page}" "\n.SH SIGNALS\n" at)
  if(at GREATER -1)
    string(SUBSTRING "${page}" 0 ${at} head)
    math(EXPR from "${at} + 1")
    string(SUBSTRING "${page}" ${from} -1 rest)
    string(FIND "${rest}" "\n.SH " next)
    string(SUBSTRING "${rest}" ${next} -1 tail)
    set(page "${head}
.SH CTRL\\-C
Ctrl\\-C, or closing the console window, removes the temporary file being
written, then ends the program; every file already renamed stays.
A full disk or a closed standard output makes a write fail instead: a file
that can't be written is reported and the program goes on, and an error on
standard output makes a clean run's exit status a failure.${tail}")
  endif()
  string(REGEX REPLACE "\n\\$ " "\n> " page "${page}")
  string(REPLACE "\n> ls\n" "\n> dir /b\n" page "${page}")
  string(REPLACE "\n> mkdir songs && cd songs\n" "\n> mkdir songs\n> cd songs\n" page "${page}")
  foreach(path IN ITEMS songs/FIELD.ZMD songs/CR05.ZMD parts/007.DAT ../MUSIC.DAT ../SONGS.BIN ../GRAPHICS.ARC)
    string(REPLACE "/" "\\e" windows_path "${path}")
    string(REPLACE " ${path}\n" " ${windows_path}\n" page "${page}")
  endforeach()
endif()

file(WRITE "${OUT}" "${page}")
