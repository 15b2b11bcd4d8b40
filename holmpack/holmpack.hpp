// The whole of holmpack as a function, so tests can run it in-process too.
#pragma once

int run_holmpack(int argc, char** argv);
