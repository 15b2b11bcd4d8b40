// Writing a member's file so that nothing can hijack, tear or lose it: the
// bytes go to a new temporary file in the same folder, created exclusively
// and never through a link, and only a complete, closed file is renamed onto
// the member's name. A link, a FIFO or a read-only file standing at the name
// is replaced, not written through; a failed write leaves whatever stood
// there before. Also the console's side of every tool: lines flushed as they
// are printed, and the status once the console's fate is known.
#pragma once

#include "common/frame/input_file.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <system_error>

// Set once at start-up by each tool's main(): SIGPIPE and SIGXFSZ are
// ignored, so a closed pipe or the file-size limit comes back as a failed
// write that the walk reports and survives; SIGINT, SIGTERM and SIGHUP
// remove the temporary file in progress, then end the tool as they usually do.
void prepare_output_signals();

struct MemberWrite {
    FileIdentity archive{};        // never replaced: a tool never overwrites the archive it reads
    bool keep_permissions = false; // the new file takes the old one's permission bits, owner and group
    // An archive, not a member: flushed to the disk before it is renamed into
    // place (and the folder after), so a power cut leaves the old file or the
    // new one; and on Linux written with no name until it is complete.
    bool durable = false;
};

// Writes `head` then `body` as the file `path`, replacing what stood there
// only once the new file is complete and closed. Returns the system's reason
// for a failure, with nothing at `path` changed and no temporary file left:
// also when `path` is a folder (is_a_directory) or the file `how.archive`
// (file_exists).
std::error_code write_member_file(const std::string& path, std::span<const std::uint8_t> head,
                                  std::span<const std::uint8_t> body, const MemberWrite& how = {});

// Makes `folder` (one level) if it does not exist. True when it is then a
// folder the tool can enter and write into.
bool prepare_output_folder(const char* folder);

// Where a member's file goes: `name` in `folder`, or in the current folder
// when `folder` is null.
std::string output_path(const char* folder, const std::string& name);

// Prints `text` on standard output and flushes it, so the log never claims
// less than what is on disk. A failure is remembered by the stream and read
// at exit.
void print_console(const std::string& text);

// The exit status once the console's fate is known: an error on stdout (a
// closed pipe, a full disk) turns a clean run into `failure_status`.
int finish_console(int status, int failure_status);
