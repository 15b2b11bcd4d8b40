// The whole of tundrapack as a function, so tests can run it in-process too.
#pragma once

#include "archive/song_archive.hpp"

#include <string>

int run_tundrapack(int argc, char** argv);

// How files name entries (from their base names, in UTF-8 when `charset` is
// given, as with -O), and entries are written as files: in `charset` a name
// decoded from it where it can be, else the plain rule. The page checks an
// update or a build with these before it runs tundrapack -O.
TundraNames tundra_names_in(const std::string& charset);
