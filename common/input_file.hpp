// Reading an archive whole, the same way for a regular file, a pipe,
// /dev/stdin or a terminal: in pieces until end of file, never trusting the
// size that seeking reports. A regular file's buffer is sized once from its
// length, so a file costs its own size in memory, not twice it. Header-only:
// every tool uses it, and holmunpack links nothing of the song tools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include <sys/stat.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using ByteBuffer = std::unique_ptr<std::uint8_t[], FreeDeleter>;

// A zero-length buffer still gets a real pointer, so spans over it are valid.
inline ByteBuffer allocate_bytes(std::size_t size, bool zeroed) {
    const std::size_t bytes = size == 0 ? 1 : size;
    return ByteBuffer(static_cast<std::uint8_t*>(zeroed ? std::calloc(bytes, 1) : std::malloc(bytes)));
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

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

#ifdef _WIN32
inline FileIdentity identity_of_handle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) return {};
    return {true, info.dwVolumeSerialNumber,
            (std::uint64_t{info.nFileIndexHigh} << 32) | std::uint64_t{info.nFileIndexLow}};
}
#endif

struct InputBytes {
    ByteBuffer data;
    std::size_t size = 0;
    FileIdentity identity;

    std::span<const std::uint8_t> bytes() const { return {data.get(), size}; }
};

enum class InputRead { ok, cant_open, out_of_memory };

// The name a user types for standard input.
inline constexpr char standard_input_name[] = "-";

// Reads all of `path` ("-" is standard input) into `input`. Stops after
// `limit` bytes: what lies beyond can never be addressed. A folder, or a read
// error, is cant_open; a buffer that can't grow is out_of_memory (an endless
// input ends there).
inline InputRead read_whole_input(const char* path, std::size_t limit, InputBytes& input) {
    const bool from_stdin = std::strcmp(path, standard_input_name) == 0;
    FileHandle opened(from_stdin ? nullptr : std::fopen(path, "rb"));
    std::FILE* const file = from_stdin ? stdin : opened.get();
    if (!file) return InputRead::cant_open;
#ifdef _WIN32
    if (from_stdin) _setmode(_fileno(stdin), _O_BINARY);
    struct _stat64 info;
    const bool stat_ok = _fstat64(_fileno(file), &info) == 0;
    const bool is_folder = stat_ok && (info.st_mode & _S_IFMT) == _S_IFDIR;
    const bool is_regular = stat_ok && (info.st_mode & _S_IFMT) == _S_IFREG;
    input.identity = identity_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))));
#else
    struct stat info;
    const bool stat_ok = fstat(fileno(file), &info) == 0;
    const bool is_folder = stat_ok && S_ISDIR(info.st_mode);
    const bool is_regular = stat_ok && S_ISREG(info.st_mode);
    if (stat_ok)
        input.identity = {true, static_cast<std::uint64_t>(info.st_dev),
                          static_cast<std::uint64_t>(info.st_ino)};
#endif
    // Some hosts open a folder for reading, but it has no bytes to give.
    if (is_folder) return InputRead::cant_open;

    constexpr std::size_t first_capacity = 65536;
    std::size_t capacity = first_capacity;
    if (is_regular && info.st_size >= 0) {
        // One spare byte lets the read that meets end of file land in the buffer.
        const auto length = static_cast<unsigned long long>(info.st_size);
        capacity = length >= limit ? limit : static_cast<std::size_t>(length) + 1;
    }
    if (capacity > limit) capacity = limit;
    input.data = allocate_bytes(capacity, false);
    if (!input.data) return InputRead::out_of_memory;
    input.size = 0;
    while (input.size < limit) {
        if (input.size == capacity) {
            const std::size_t grown = capacity > limit / 2 ? limit : 2 * capacity;
            auto* moved = static_cast<std::uint8_t*>(std::realloc(input.data.get(), grown));
            if (!moved) return InputRead::out_of_memory;
            static_cast<void>(input.data.release());
            input.data.reset(moved);
            capacity = grown;
        }
        const std::size_t got = std::fread(input.data.get() + input.size, 1, capacity - input.size, file);
        input.size += got;
        if (got == 0) {
            if (std::ferror(file)) return InputRead::cant_open;
            break;
        }
    }
    return InputRead::ok;
}
