// The whole of tundrapack as a function, so tests can run it in-process too.
#pragma once

int run_tundrapack(int argc, char** argv);
