// The little of the host's file interface the tools and the library need, once for POSIX
// and once for Windows: what an open stream is, a file created exclusively,
// written whole and closed, a name replaced by another, and the temporary
// file a stop signal must remove. Each call gives the system's reason for a
// failure, so a message can say it.
#pragma once

#include "common/byte_buffer.hpp"
#include "common/member_name.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

// Which file an open stream reads, so that no output ever replaces the
// archive it came from. `known` is false where the host can't say.
struct FileIdentity {
    bool known = false;
    std::uint64_t device = 0;
    std::uint64_t file = 0;
};

inline bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.known && b.known && a.device == b.device && a.file == b.file;
}

struct StreamFacts {
    FileIdentity identity;
    bool regular = false;
    bool folder = false;
    std::uint64_t length = 0;  // a regular file's length
    std::int64_t modified = 0; // its modification time, in the host's finest unit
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
// `head`, then `body`, in one call where the host has one (writev).
std::error_code write_all(NewFile& file, std::span<const std::uint8_t> head,
                          std::span<const std::uint8_t> body);
// Gives the new file the permission bits, and where the system allows the
// owner and group, of the file now at `like`, if any.
void copy_permissions(NewFile& file, const std::string& like);
// Flushes the file's bytes to the disk, so a power cut after the rename
// leaves the new file whole.
std::error_code sync_file(NewFile& file);
// The same for the folder of `path`, once a name in it has changed.
void sync_folder_of(const std::string& path);

// Creates a file with no name in the folder of `path`, for writing (Linux:
// O_TMPFILE), so that even a killed tool leaves nothing behind; an error
// where the system or the file system has no such files.
std::error_code create_unnamed_file(const std::string& path, NewFile& file);
// Gives the unnamed file `file` the name `pending`, failing if anything
// stands there; from then on it is the file a stop signal removes.
std::error_code name_unnamed_file(NewFile& file, const std::string& pending);
// Gives the unnamed file `file`, once complete, the name `path` itself,
// failing (file_exists) if anything stands there, a link included, which is
// not followed. No temporary name is made, so a stop signal has nothing to
// remove and need not be held back.
std::error_code link_unnamed_file(NewFile& file, const std::string& path);
// Takes back the name link_unnamed_file gave.
void remove_linked_file(const std::string& path);
// A failed close can mean the data never reached the disk.
std::error_code close_file(NewFile& file);
// With `keep` set, moves the pending file `pending` onto `target`, replacing
// what stands there (a read-only file too); otherwise, or when that fails,
// removes it. The stop signals are held back meanwhile.
// With `no_replace` the name is taken only if nothing stands there
// (std::errc::file_exists otherwise, and the pending file goes).
std::error_code finish_pending_file(const std::string& pending, const std::string& target, bool keep,
                                    bool no_replace = false);

// As finish_pending_file(pending, target, true) for a file that replaces
// the one the caller read: the two are exchanged in one step, then
// `was_read(pending)` is asked of the file that came out from under the
// name; when it is not the one read (another was moved onto the name, or it
// was changed in place), they are exchanged back, the new file goes, and the
// result is operation_canceled. So nothing that was not read is replaced,
// at any moment. Where the system has no exchange, `was_read(target)` is
// asked just before the rename.
std::error_code finish_pending_file_replacing(const std::string& pending, const std::string& target,
                                              const std::function<bool(const std::string&)>& was_read);

enum class LockEnd {
    held,        // the lock holds the file the name leads to now
    not_regular, // nothing to lock: no regular file at the name (its read says why)
    timed_out,   // another update held it past the deadline
};

// An exclusive lock on a regular file, held while the object lives: an
// update takes one on its archive from its read to its rename, so a second
// update of the same archive waits for the first. Advisory, as flock(2) is:
// a program that takes none is not held back (and what it moves onto the
// name is kept: finish_pending_file_replacing). POSIX only; on Windows
// nothing is locked.
class UpdateLock {
  public:
    UpdateLock() = default;
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;
    ~UpdateLock();

    // Locks the regular file at `path`, waiting while another update holds
    // it (`waiting` is told once, when the wait begins) for at most
    // `deadline`. Once held, the lock is on the file the name leads to then:
    // an update that replaced it meanwhile is waited for, and its file is the
    // one locked.
    LockEnd lock(const std::string& path, std::chrono::milliseconds deadline,
                 const std::function<void()>& waiting);

  private:
    int fd_ = -1;
};

// SIGPIPE and SIGXFSZ ignored (a closed pipe or the file-size limit comes
// back as a failed write); SIGINT, SIGTERM and SIGHUP remove the pending
// file, then end the tool as they usually do.
void prepare_stop_signals();

// From now on every path the frame writes is UTF-8, not the system's code
// page (Windows; elsewhere paths are bytes either way).
void use_utf8_paths();

// Text the stop signals write to standard error before the tool ends (the
// erasing of a progress line); "" for none. At most 1 KiB.
void set_stop_note(std::string_view text);

// True when `file` is a terminal (a console on Windows).
bool is_terminal(std::FILE* file);

// Makes `folder` (one level) if it does not exist. True when it is then a
// folder the tool can enter and write into.
bool make_folder(const char* folder);

// The file `path` names, following links as opening it would; unknown when
// nothing can be opened there.
FileIdentity identity_of_path(const std::string& path);
// True when `path` (through links) is still the regular file `identity`,
// of `length` bytes and modified at `modified` (as stream_facts gave them).
bool is_file_as_read(const std::string& path, const FileIdentity& identity, std::uint64_t length,
                     std::int64_t modified);

// What stands at `path`, not following a link at the name.
struct PathFacts {
    bool exists = false;
    bool folder = false;          // a folder, or a link to one
    bool regular = false;         // a regular file, or a link to one
    bool special = false;         // a device, a FIFO or a socket, or a link to one
    bool write_protected = false; // a file this user may not write, or with no write bit at all
};
PathFacts path_facts(const std::string& path);

// The length of the regular file at `path` (through links); 0 for anything else.
std::uint64_t file_length(const std::string& path);

// The file a link at `path` leads to, through every link on the way; `path`
// itself when it is no link, or when the link leads nowhere.
std::string link_target(const std::string& path);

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
