// The whole of cobaltpack as a function, so tests can run it in-process too.
#pragma once

#include "common/files/input_file.hpp"

int run_cobaltpack(int argc, char** argv);
// The same with the archive to update read already (archunpack reads a pipe
// or a FIFO once): its bytes are taken in place of reading it.
int run_cobaltpack_reading(int argc, char** argv, InputBytes& archive);
