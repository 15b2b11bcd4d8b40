// The whole of archunpack as a function, so that tests can run its main
// flow in-process; main() only calls it. And the one way it runs a kind's
// extractor, for a single archive and for each one a scan finds.
#pragma once

#include "archive/kinds.hpp"
#include "frame/extractor.hpp"

int run_archunpack(int argc, char** argv);

// An extractor's run on `path` as archunpack makes it.
struct KindRun {
    const char* path;
    const char* folder = nullptr;  // -C
    const char* charset = nullptr; // -O, for a kind whose members are named (ignored for the others)
    bool list = false;             // -t
    MemberChoice choice = {};
};
// Runs `row`'s extractor as `run` says; its exit status.
int run_extractor_of(const KindRow& row, KindRun& run);
