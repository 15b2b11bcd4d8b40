// archunpack --scan: every file under the paths given, each looked at for
// the kind that reads it (in parallel, said in path order), and with -x
// each archive extracted by its own program into a folder of its own.
#pragma once

#include <string>
#include <vector>

struct ScanAsk {
    std::vector<std::string> paths;
    bool extract = false;          // -x
    const char* folder = nullptr;  // -C: where the archives' folders go (the current folder without it)
    const char* charset = nullptr; // -O, for the named kinds' members
    bool keep = false;             // --keep-old-files
    bool json = false;             // --json: one document in place of the lines
    unsigned jobs = 0;             // -j: files looked at at once; 0 for one a core
};

// The whole scan; archunpack's exit status: 0 when every archive read
// cleanly (and was extracted, with -x), 1 when one did not or a file or
// folder could not be read, 130 when stopped by Ctrl-C.
int run_scan(const ScanAsk& ask);
