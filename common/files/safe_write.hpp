// Writing a file so that nothing can hijack, tear or lose it: the bytes go
// to a new temporary file in the same folder, created exclusively and never
// through a link, and only a complete, closed file is moved onto the name. A
// link, a FIFO or a read-only file standing at the name is replaced, not
// written through; a failed write leaves whatever stood there before. The
// extractors write their members with it, the packers their archives, and
// the library both, for C and Python callers. No console, no globals of its
// own.
#pragma once

#include "common/files/file_platform.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <system_error>

struct MemberWrite {
    FileIdentity archive{};        // never replaced: a tool never overwrites the archive it reads
    bool keep_permissions = false; // the new file takes the old one's permission bits, owner and group
    // An archive, not a member: flushed to the disk before it is moved into
    // place (and the folder after), so a power cut leaves the old file or the
    // new one. Either is written with no name until it is complete where the
    // system has unnamed files (Linux).
    bool durable = false;
    // The name is taken only if it is still free once the file is complete:
    // what appeared there meanwhile stays (file_exists).
    bool no_replace = false;
    // The new file replaces only the file the caller read: asked of the file
    // that comes out from under the name (the two are exchanged in one step
    // where the system can), false puts it back and drops the new file
    // (operation_canceled). May be empty.
    std::function<bool(const std::string& path)> replaces_only = {};
};

// Writes `head` then `body` as the file `path`, replacing what stood there
// only once the new file is complete and closed (a free name is taken once
// it is complete, and given back if the close fails). Returns the system's
// reason for a failure, with nothing at `path` changed and no temporary file left:
// also when `path` is a folder (is_a_directory) or the file `how.archive`
// (file_exists).
std::error_code write_member_file(const std::string& path, std::span<const std::uint8_t> head,
                                  std::span<const std::uint8_t> body, const MemberWrite& how = {});

// Makes `folder` (one level) if it does not exist. True when it is then a
// folder the caller can enter and write into.
bool prepare_output_folder(const char* folder);

// Where a member's file goes: `name` in `folder`, or in the current folder
// when `folder` is null.
std::string output_path(const char* folder, const std::string& name);
