// The little of the host's file interface the frame needs, once for POSIX
// and once for Windows: what an open stream is, a file created exclusively,
// written whole and closed, a name replaced by another, and the temporary
// file a stop signal must remove. Each call gives the system's reason for a
// failure, so a message can say it.
#pragma once

#include "input_file.hpp"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <system_error>

struct StreamFacts {
    FileIdentity identity;
    bool regular = false;
    bool folder = false;
    std::uint64_t length = 0; // a regular file's length
};

StreamFacts stream_facts(std::FILE* file);

// Standard input or output in binary mode: no line-end translation (a no-op off Windows).
void set_binary_mode(std::FILE* file);

// True when `path` names the file `identity` (never following a link at the name).
bool names_file(const std::string& path, const FileIdentity& identity);

// A file being written, by the host's handle.
struct NewFile {
    std::intptr_t handle = -1;
};

// Creates `path` for writing, failing if anything stands at the name
// (std::errc::file_exists) and never through a link. From then until
// finish_pending_file, it is the file a stop signal removes.
std::error_code create_pending_file(const std::string& path, NewFile& file);
std::error_code write_all(NewFile& file, std::span<const std::uint8_t> bytes);
// Gives the new file the permission bits of the file now at `like`, if any.
void copy_permissions(NewFile& file, const std::string& like);
// A failed close can mean the data never reached the disk.
std::error_code close_file(NewFile& file);
// With `keep` set, moves the pending file `pending` onto `target`, replacing
// what stands there (a read-only file too); otherwise, or when that fails,
// removes it. The stop signals are held back meanwhile.
std::error_code finish_pending_file(const std::string& pending, const std::string& target, bool keep);

// SIGPIPE and SIGXFSZ ignored (a closed pipe or the file-size limit comes
// back as a failed write); SIGINT, SIGTERM and SIGHUP remove the pending
// file, then end the tool as they usually do.
void prepare_stop_signals();

// True when `file` is a terminal (a console on Windows).
bool is_terminal(std::FILE* file);

// Makes `folder` (one level) if it does not exist. True when it is then a
// folder the tool can enter and write into.
bool make_folder(const char* folder);

// The file `path` names, following links as opening it would; unknown when
// nothing can be opened there.
FileIdentity identity_of_path(const std::string& path);

// True when `path` is a regular file whose first bytes are `prefix` (never
// opening anything else, so a FIFO at the name is not waited on).
bool regular_file_starts_with(const std::string& path, std::span<const std::uint8_t> prefix);

// True when the program has a console of its own, as one started from
// Explorer (an archive dropped on it) has: no other process shares it.
// Under Wine, not when that console is the Unix terminal it was run from.
// Always false off Windows.
bool console_of_its_own();

// Waits until Enter is pressed (or standard input ends).
void wait_for_enter();
