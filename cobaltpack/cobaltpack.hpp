// The whole of cobaltpack as a function, so tests can run it in-process too.
#pragma once

int run_cobaltpack(int argc, char** argv);
