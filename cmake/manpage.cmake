# Writes a manual page with the project's version in its footer, so the
# version is set once, in CMakeLists.txt. Run with -DIN=, -DOUT=, -DVERSION=.
file(READ "${IN}" page)
string(REGEX REPLACE "\n\\.TH ([^ ]+ [^ ]+ [^ ]+) archunpack " "\n.TH \\1 \"archunpack ${VERSION}\" " page "\n${page}")
string(SUBSTRING "${page}" 1 -1 page)
file(WRITE "${OUT}" "${page}")
