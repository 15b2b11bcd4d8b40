// Reading an archive or an input file whole, the same way for a regular
// file, a pipe, /dev/stdin or a terminal: in pieces until end of file, never
// trusting the size that seeking reports, and never past what the caller
// can use. A regular file's buffer is sized once from its length, so a file
// costs its own size in memory, not twice it.
#pragma once

#include "common/files/file_platform.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <system_error>

struct InputBytes {
    ByteBuffer data;
    std::size_t size = 0;
    FileIdentity identity;
    bool regular = false;     // a regular file, as opposed to a pipe, a device or a terminal
    std::uint64_t length = 0; // a regular file's length and modification time when it was opened
    std::int64_t modified = 0;
    std::error_code error; // the system's reason, after cant_open

    std::span<const std::uint8_t> bytes() const { return {data.get(), size}; }
};

enum class InputRead { ok, cant_open, out_of_memory };

// A read limit of `bytes`, or as many as this host can address, whichever
// is fewer (a 32-bit host can't hold 4 GiB).
constexpr std::size_t input_limit(std::uint64_t bytes) {
    return bytes > std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                           : static_cast<std::size_t>(bytes);
}

// The name a user types for standard input.
inline constexpr char standard_input_name[] = "-";

// Reads all of `path` ("-" is standard input) into `input`. Stops after
// `limit` bytes: what lies beyond can never be used, and a caller that needs
// to know whether there was more asks for one byte past its own limit. A
// folder, or a read error, is cant_open; a buffer that can't grow is
// out_of_memory (an endless input ends there).
InputRead read_whole_input(const char* path, std::size_t limit, InputBytes& input);

// The same with a limit that depends on the input's first bytes (a stored
// chunk may be long, a packed one not): `limit_for` is asked again after
// every piece read, with what has been read so far.
InputRead read_whole_input(const char* path,
                           const std::function<std::size_t(std::span<const std::uint8_t>)>& limit_for,
                           InputBytes& input);
