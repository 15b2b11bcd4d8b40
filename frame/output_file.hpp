// The tools' side of writing: the safe writer (common/files/safe_write.hpp)
// with the stop signals that remove its temporary file, and the console's
// side of every tool: lines flushed as they are printed, and the status once
// the console's fate is known.
#pragma once

#include "common/files/input_file.hpp"
#include "common/files/safe_write.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <system_error>

// Set once at start-up by each tool's main(): SIGPIPE and SIGXFSZ are
// ignored, so a closed pipe or the file-size limit comes back as a failed
// write that the walk reports and survives; SIGINT, SIGTERM and SIGHUP
// remove the temporary file in progress, then end the tool as they usually do.
void prepare_output_signals();

// Prints `text` on standard output and flushes it, so the log never claims
// less than what is on disk. A failure is remembered by the stream and read
// at exit.
void print_console(const std::string& text);

// The exit status once the console's fate is known: an error on stdout (a
// closed pipe, a full disk) turns a clean run into `failure_status`.
int finish_console(int status, int failure_status);
