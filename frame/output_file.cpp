/*
 * Wraps a tool's start, its console lines and its end, where stdout's error flag can change the
 * status.
 */
#include "frame/output_file.hpp"

#include <cstdio>

void prepare_output_signals() {
    prepare_stop_signals();
}

void print_console(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

int finish_console(int status, int failure_status) {
    const bool console_failed = std::fflush(stdout) != 0 || std::ferror(stdout);
    // A nonzero status is kept.
    return status == 0 && console_failed ? failure_status : status;
}
