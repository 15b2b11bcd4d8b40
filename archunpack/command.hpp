// The whole of archunpack as a function, so that tests can run its main
// flow in-process; main() only calls it.
#pragma once

int run_archunpack(int argc, char** argv);
