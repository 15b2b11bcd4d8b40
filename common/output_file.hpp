// Writing a member's file so that nothing can hijack, tear or lose it: the
// bytes go to a new temporary file in the same folder, created exclusively
// and never through a link, and only a complete, closed file is renamed onto
// the member's name. A link, a FIFO or a read-only file standing at the name
// is replaced, not written through; a failed write leaves whatever stood
// there before. Header-only: every tool uses it, and holmunpack links
// nothing of the song tools.
#pragma once

#include "input_file.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <span>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace output_detail {

#ifdef _WIN32
using PathChar = wchar_t;
#else
using PathChar = char;
#endif

// The temporary file being filled, for the signal handler to remove. Only
// set and cleared while the stop signals are held back, so the handler never
// sees half of it.
inline constexpr std::size_t pending_path_chars = 4096;
inline PathChar pending_path[pending_path_chars];
inline volatile std::sig_atomic_t pending_active = 0;

#ifdef _WIN32
inline constexpr int stop_signals[] = {SIGINT, SIGTERM};
#else
inline constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
#endif

inline void remove_pending_and_stop(int signal_number) {
    if (pending_active) {
#ifdef _WIN32
        DeleteFileW(pending_path);
#else
        unlink(pending_path);
#endif
        pending_active = 0;
    }
    // The usual status of the signal: it is raised again with its default action.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// Holds the stop signals back for as long as it lives.
struct StopSignalsHeld {
#ifdef _WIN32
    // The Windows runtime runs its handler on a thread of its own; the window
    // it could hit is a few instructions wide and only leaves a temporary file.
    StopSignalsHeld() {}
#else
    sigset_t previous;
    StopSignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (const int s : stop_signals)
            sigaddset(&held, s);
        sigprocmask(SIG_BLOCK, &held, &previous);
    }
    ~StopSignalsHeld() {
        sigprocmask(SIG_SETMASK, &previous, nullptr);
    }
#endif
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;
};

inline std::string random_suffix() {
    static std::mt19937_64 generator = [] {
        std::uint64_t seed = static_cast<std::uint64_t>(std::time(nullptr));
        try {
            std::random_device device;
            seed ^= (std::uint64_t{device()} << 32) ^ device();
        } catch (...) {
        }
#ifdef _WIN32
        seed ^= GetCurrentProcessId();
#else
        seed ^= static_cast<std::uint64_t>(getpid()) << 16;
#endif
        return std::mt19937_64(seed);
    }();
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix;
    for (int i = 0; i < 8; ++i)
        suffix.push_back(alphabet[generator() % (sizeof alphabet - 1)]);
    return suffix;
}

// "dir/.name.<random>" beside "dir/name". The name part is cut short so that
// even a long name leaves room for the random part.
inline std::string temporary_path_for(const std::string& path) {
#ifdef _WIN32
    const std::size_t slash = path.find_last_of("/\\");
#else
    const std::size_t slash = path.rfind('/');
#endif
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const std::string name = path.substr(name_start, 64);
    return path.substr(0, name_start) + "." + name + "." + random_suffix();
}

#ifdef _WIN32
// Names are taken in the system's ANSI code page, as the C runtime's fopen does.
inline std::wstring wide(const std::string& text) {
    const int chars = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(chars), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), result.data(), chars);
    return result;
}

inline bool names_file(const std::wstring& path, const FileIdentity& identity) {
    if (!identity.known) return false;
    const HANDLE handle =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool same = identity_of_handle(handle) == identity;
    CloseHandle(handle);
    return same;
}

inline bool write_all(HANDLE handle, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const DWORD piece = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data(), piece, &written, nullptr) || written == 0) return false;
        bytes = bytes.subspan(written);
    }
    return true;
}

// MoveFileEx refuses to replace a read-only file; a member replaces it all the same.
inline bool replace_name(const std::wstring& from, const std::wstring& to) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    const DWORD attributes = GetFileAttributesW(to.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        !(attributes & FILE_ATTRIBUTE_READONLY))
        return false;
    if (!SetFileAttributesW(to.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) return false;
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    SetFileAttributesW(to.c_str(), attributes);
    return false;
}
#else
inline bool names_file(const std::string& path, const FileIdentity& identity) {
    struct stat info;
    if (!identity.known || lstat(path.c_str(), &info) != 0) return false;
    return FileIdentity{true, static_cast<std::uint64_t>(info.st_dev),
                        static_cast<std::uint64_t>(info.st_ino)} == identity;
}

inline bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}
#endif

} // namespace output_detail

// Set once at start-up by each tool's main(): SIGPIPE and SIGXFSZ are
// ignored, so a closed pipe or the file-size limit comes back as a failed
// write that the walk reports and survives; SIGINT, SIGTERM and SIGHUP
// remove the temporary file in progress, then end the tool as they usually do.
inline void prepare_output_signals() {
#ifndef _WIN32
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    // A stop signal that was ignored when the tool started (nohup) stays ignored.
    for (const int s : output_detail::stop_signals)
        if (std::signal(s, output_detail::remove_pending_and_stop) == SIG_IGN) std::signal(s, SIG_IGN);
}

// Writes `head` then `body` as the file `path`, replacing what stood there
// only once the new file is complete and closed. Returns false, with nothing
// at `path` changed and no temporary file left, when anything fails, when
// `path` is a folder, or when `path` is the file `archive` (so a tool never
// replaces the archive it reads).
inline bool write_member_file(const std::string& path, std::span<const std::uint8_t> head,
                              std::span<const std::uint8_t> body, const FileIdentity& archive) {
    using namespace output_detail;
#ifdef _WIN32
    const std::wstring target = wide(path);
    if (names_file(target, archive)) return false;
    std::wstring temporary;
    HANDLE handle = INVALID_HANDLE_VALUE;
    {
        const StopSignalsHeld held;
        for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
            temporary = wide(temporary_path_for(path));
            if (temporary.size() >= pending_path_chars) return false;
            handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return false;
        }
        if (handle == INVALID_HANDLE_VALUE) return false;
        std::wmemcpy(pending_path, temporary.c_str(), temporary.size() + 1);
        pending_active = 1;
    }
    bool ok = write_all(handle, head) && write_all(handle, body);
    ok = CloseHandle(handle) && ok;
    const StopSignalsHeld held;
    ok = ok && replace_name(temporary, target);
    if (!ok) DeleteFileW(temporary.c_str());
    pending_active = 0;
    return ok;
#else
    if (names_file(path, archive)) return false;
    std::string temporary;
    int fd = -1;
    {
        const StopSignalsHeld held;
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            temporary = temporary_path_for(path);
            if (temporary.size() >= pending_path_chars) return false;
            fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST) return false;
        }
        if (fd < 0) return false;
        std::memcpy(pending_path, temporary.c_str(), temporary.size() + 1);
        pending_active = 1;
    }
    bool ok = write_all(fd, head) && write_all(fd, body);
    // A failed close can mean the data never reached the disk.
    ok = close(fd) == 0 && ok;
    const StopSignalsHeld held;
    ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) unlink(temporary.c_str());
    pending_active = 0;
    return ok;
#endif
}

// Makes `folder` (one level) if it does not exist. True when it is then a
// folder the tool can enter and write into.
inline bool prepare_output_folder(const char* folder) {
#ifdef _WIN32
    const std::wstring path = output_detail::wide(folder);
    CreateDirectoryW(path.c_str(), nullptr);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
#else
    mkdir(folder, 0777);
    struct stat info;
    return stat(folder, &info) == 0 && S_ISDIR(info.st_mode) && access(folder, W_OK | X_OK) == 0;
#endif
}

// Where a member's file goes: `name` in `folder`, or in the current folder
// when `folder` is null.
inline std::string output_path(const char* folder, const std::string& name) {
    if (!folder) return name;
    std::string path = folder;
    if (!path.empty() && path.back() != '/'
#ifdef _WIN32
        && path.back() != '\\' && path.back() != ':'
#endif
    )
        path += '/';
    return path + name;
}

// Flushes the console after a line, so the log never claims less than what
// is on disk. A failure is remembered by the stream and read at exit.
inline void flush_console() {
    std::fflush(stdout);
}

// The exit status once the console's fate is known: an error on stdout (a
// closed pipe, a full disk) turns a clean run into `failure_status`.
inline int finish_console(int status, int failure_status) {
    const bool console_failed = std::fflush(stdout) != 0 || std::ferror(stdout);
    return status == 0 && console_failed ? failure_status : status;
}
