// The host's file interface for the tools and the library: POSIX calls, or the Win32 ones
// (names taken in the system's ANSI code page, as the C runtime's fopen
// takes them).
#include "common/files/file_platform.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include <sys/stat.h>
#ifdef _WIN32
#include "common/files/windows_host.hpp"
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/uio.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/syscall.h>
#endif

namespace {

#ifdef __linux__
constexpr unsigned rename_exchange = 2; // RENAME_EXCHANGE, renameat2(2)
#endif

#ifdef _WIN32
using PathChar = wchar_t;
constexpr int stop_signals[] = {SIGINT, SIGTERM};
#else
using PathChar = char;
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
#endif

// The temporary file being filled, for the signal handler to remove. Only
// set and cleared while the stop signals are held back, so the handler never
// sees half of it; and only in a tool, whose main() prepared the signals: a
// library's caller may write from many threads, and has no handler to tell.
constexpr std::size_t pending_path_chars = 4096;
PathChar pending_path[pending_path_chars];
volatile std::sig_atomic_t pending_active = 0;
bool stop_signals_prepared = false;

template <typename Char>
void remember_pending(const std::basic_string<Char>& path) {
    if (!stop_signals_prepared) return;
    std::copy(path.begin(), path.end(), pending_path);
    pending_path[path.size()] = 0;
    pending_active = 1;
}

void forget_pending() {
    pending_active = 0;
}

// What a stop signal writes to standard error first; set while the signals
// are held back, like the pending path.
constexpr std::size_t stop_note_chars = 1024;
char stop_note[stop_note_chars];
volatile std::sig_atomic_t stop_note_size = 0;

std::error_code last_error() {
#ifdef _WIN32
    return {static_cast<int>(GetLastError()), std::system_category()};
#else
    return {errno, std::generic_category()};
#endif
}

// Holds the stop signals back for as long as it lives.
struct StopSignalsHeld {
#ifdef _WIN32
    // The Windows runtime runs its handler on a thread of its own; the window
    // it could hit is a few instructions wide and only leaves a temporary file.
    StopSignalsHeld() {}
#else
    sigset_t previous;
    bool holding = stop_signals_prepared;
    StopSignalsHeld() {
        if (!holding) return;
        sigset_t held;
        sigemptyset(&held);
        for (const int s : stop_signals)
            sigaddset(&held, s);
        pthread_sigmask(SIG_BLOCK, &held, &previous);
    }
    ~StopSignalsHeld() {
        if (holding) pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
#endif
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;
};

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
#define ARCHUNPACK_STOP_ON_MAIN_THREAD 1
// The thread that prints: a stop signal is handled there, so nothing it
// prints after the handler's erasing can reach the terminal.
pthread_t main_thread;
#endif

void remove_pending_and_stop(int signal_number) {
#ifdef ARCHUNPACK_STOP_ON_MAIN_THREAD
    if (!pthread_equal(pthread_self(), main_thread)) {
        pthread_kill(main_thread, signal_number);
        return;
    }
#endif
    if (pending_active) {
#ifdef _WIN32
        DeleteFileW(pending_path);
#else
        unlink(pending_path);
#endif
        pending_active = 0;
    }
    if (stop_note_size > 0) {
#ifdef _WIN32
        _write(2, stop_note, static_cast<unsigned>(stop_note_size));
#else
        if (write(2, stop_note, static_cast<std::size_t>(stop_note_size)) < 0) {
            // Nothing more can be done for a message in a signal handler.
        }
#endif
        stop_note_size = 0;
    }
    // The usual status of the signal: it is raised again with its default action.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

#ifdef _WIN32
UINT path_code_page = CP_ACP;

std::wstring wide(const std::string& text) {
    const int size = static_cast<int>(text.size());
    const int chars = MultiByteToWideChar(path_code_page, 0, text.data(), size, nullptr, 0);
    std::wstring result(static_cast<std::size_t>(chars), L'\0');
    MultiByteToWideChar(path_code_page, 0, text.data(), size, result.data(), chars);
    return result;
}

FileIdentity identity_of_handle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) return {};
    return {true, info.dwVolumeSerialNumber,
            (std::uint64_t{info.nFileIndexHigh} << 32) | std::uint64_t{info.nFileIndexLow}};
}

HANDLE handle_of(const NewFile& file) {
    return reinterpret_cast<HANDLE>(file.handle);
}
#endif

#ifndef _WIN32
// The folder a POSIX path names its file in, as open() takes it.
[[maybe_unused]] std::string posix_folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}
#endif

} // namespace

namespace {

// A modification time as finely as the host keeps it.
template <typename Info>
std::int64_t modified_time(const Info& info) {
#if defined(__linux__)
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
#else
    return static_cast<std::int64_t>(info.st_mtime);
#endif
}

} // namespace

StreamFacts stream_facts(std::FILE* file) {
    StreamFacts facts;
#ifdef _WIN32
    struct _stat64 info;
    if (_fstat64(_fileno(file), &info) != 0) return facts;
    facts.folder = (info.st_mode & _S_IFMT) == _S_IFDIR;
    facts.regular = (info.st_mode & _S_IFMT) == _S_IFREG;
    facts.identity = identity_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))));
#else
    struct stat info;
    if (fstat(fileno(file), &info) != 0) return facts;
    facts.folder = S_ISDIR(info.st_mode);
    facts.regular = S_ISREG(info.st_mode);
    facts.identity = {true, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
#endif
    if (facts.regular && info.st_size >= 0) facts.length = static_cast<std::uint64_t>(info.st_size);
    facts.modified = modified_time(info);
    return facts;
}

void set_binary_mode([[maybe_unused]] std::FILE* file) {
#ifdef _WIN32
    _setmode(_fileno(file), _O_BINARY);
#endif
}

bool is_terminal(std::FILE* file) {
#ifdef _WIN32
    return _isatty(_fileno(file)) != 0;
#else
    return isatty(fileno(file)) != 0;
#endif
}

bool names_file(const std::string& path, const FileIdentity& identity) {
    if (!identity.known) return false;
#ifdef _WIN32
    const HANDLE handle =
        CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool same = identity_of_handle(handle) == identity;
    CloseHandle(handle);
    return same;
#else
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return false;
    return FileIdentity{true, static_cast<std::uint64_t>(info.st_dev),
                        static_cast<std::uint64_t>(info.st_ino)} == identity;
#endif
}

std::error_code create_pending_file(const std::string& path, NewFile& file) {
    const StopSignalsHeld held;
#ifdef _WIN32
    const std::wstring name = wide(path);
    if (name.size() >= pending_path_chars) return std::make_error_code(std::errc::filename_too_long);
    const HANDLE handle =
        CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_EXISTS) return std::make_error_code(std::errc::file_exists);
        return last_error();
    }
    file.handle = reinterpret_cast<std::intptr_t>(handle);
    remember_pending(name);
#else
    if (path.size() >= pending_path_chars) return std::make_error_code(std::errc::filename_too_long);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return last_error();
    file.handle = fd;
    remember_pending(path);
#endif
    return {};
}

std::error_code write_all(NewFile& file, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
#ifdef _WIN32
        const DWORD piece = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(handle_of(file), bytes.data(), piece, &written, nullptr)) return last_error();
        if (written == 0) return std::make_error_code(std::errc::io_error);
#else
        const ssize_t written = write(static_cast<int>(file.handle), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return last_error();
        if (written == 0) return std::make_error_code(std::errc::io_error);
#endif
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

std::error_code write_all(NewFile& file, std::span<const std::uint8_t> head,
                          std::span<const std::uint8_t> body) {
#ifndef _WIN32
    // One call for both where the two are under a gigabyte, which no size
    // count of any host can overflow.
    constexpr std::size_t gathered_max = std::size_t{1} << 30;
    while (!head.empty() && !body.empty() && head.size() < gathered_max && body.size() < gathered_max) {
        // writev only reads the parts; its interface has no const.
        iovec parts[2] = {{const_cast<std::uint8_t*>(head.data()), head.size()},
                          {const_cast<std::uint8_t*>(body.data()), body.size()}};
        const ssize_t written = writev(static_cast<int>(file.handle), parts, 2);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return last_error();
        if (written == 0) return std::make_error_code(std::errc::io_error);
        const auto count = static_cast<std::size_t>(written);
        if (count < head.size()) {
            head = head.subspan(count);
        } else {
            body = body.subspan(count - head.size());
            head = {};
        }
    }
#endif
    if (const std::error_code error = write_all(file, head)) return error;
    return write_all(file, body);
}

void copy_permissions([[maybe_unused]] NewFile& file, [[maybe_unused]] const std::string& like) {
#ifndef _WIN32
    struct stat info;
    if (stat(like.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    const int fd = static_cast<int>(file.handle);
    // The owner first: a change of owner clears the set-id bits the mode then restores.
    // Only root may give a file away; anyone may keep a group they belong to.
    if (fchown(fd, info.st_uid, info.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), info.st_gid) != 0) {
        // A group this user is not in: the file stays this user's own.
    }
    fchmod(fd, info.st_mode & 07777);
#endif
}

std::error_code sync_file(NewFile& file) {
#ifdef _WIN32
    if (!FlushFileBuffers(handle_of(file))) return last_error();
#else
    while (fsync(static_cast<int>(file.handle)) != 0)
        if (errno != EINTR) return last_error();
#endif
    return {};
}

void sync_folder_of([[maybe_unused]] const std::string& path) {
#ifndef _WIN32
    // Windows has no way to flush a folder; NTFS logs the rename itself.
    const std::string folder = posix_folder_of(path);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    static_cast<void>(fsync(fd));
    close(fd);
#endif
}

std::error_code create_unnamed_file([[maybe_unused]] const std::string& path,
                                    [[maybe_unused]] NewFile& file) {
#if defined(__linux__) && defined(O_TMPFILE)
    const std::string folder = posix_folder_of(path);
    const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return last_error();
    file.handle = fd;
    return {};
#else
    return std::make_error_code(std::errc::operation_not_supported);
#endif
}

#if defined(__linux__) && defined(O_TMPFILE)
namespace {

// Links the unnamed file `file` at `path`, failing where anything stands
// there (a link at the name is not followed).
std::error_code link_at_name(const NewFile& file, const std::string& path) {
    const int fd = static_cast<int>(file.handle);
    // By the descriptor itself where the system lets its opener (Linux 6.10
    // on, or root), which spares the walk of a /proc path; else through
    // /proc as anyone may. Which one works is learnt once a process.
    static std::atomic<bool> by_descriptor{true};
    const bool tried = by_descriptor.load(std::memory_order_relaxed);
    if (tried) {
        if (linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return {};
        // Refused the opener: ENOENT (EPERM, EINVAL on some systems).
        if (errno != ENOENT && errno != EPERM && errno != EINVAL) return last_error();
    }
    char proc[32];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, proc, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        if (tried) by_descriptor.store(false, std::memory_order_relaxed);
        return {};
    }
    if (errno == EEXIST || tried) return last_error();
    // No /proc: by the descriptor, which root may.
    if (linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) != 0) return last_error();
    return {};
}

} // namespace
#endif

std::error_code name_unnamed_file([[maybe_unused]] NewFile& file,
                                  [[maybe_unused]] const std::string& pending) {
#if defined(__linux__) && defined(O_TMPFILE)
    const StopSignalsHeld held;
    if (pending.size() >= pending_path_chars) return std::make_error_code(std::errc::filename_too_long);
    if (const std::error_code error = link_at_name(file, pending)) return error;
    remember_pending(pending);
    return {};
#else
    return std::make_error_code(std::errc::operation_not_supported);
#endif
}

std::error_code link_unnamed_file([[maybe_unused]] NewFile& file, [[maybe_unused]] const std::string& path) {
#if defined(__linux__) && defined(O_TMPFILE)
    return link_at_name(file, path);
#else
    return std::make_error_code(std::errc::operation_not_supported);
#endif
}

void remove_linked_file(const std::string& path) {
#ifdef _WIN32
    DeleteFileW(wide(path).c_str());
#else
    unlink(path.c_str());
#endif
}

void use_utf8_paths() {
#ifdef _WIN32
    path_code_page = CP_UTF8;
#endif
}

void set_stop_note(std::string_view text) {
    const StopSignalsHeld held;
    const std::size_t size = std::min(text.size(), stop_note_chars);
    if (size > 0) std::memcpy(stop_note, text.data(), size);
    stop_note_size = static_cast<std::sig_atomic_t>(size);
}

PathFacts path_facts(const std::string& path) {
    PathFacts facts;
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return facts;
    facts.exists = true;
    facts.folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.special = (attributes & FILE_ATTRIBUTE_DEVICE) != 0;
    facts.regular = !facts.folder && !facts.special;
    facts.write_protected = facts.regular && (attributes & FILE_ATTRIBUTE_READONLY);
#else
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return facts;
    facts.exists = true;
    if (S_ISLNK(info.st_mode) && stat(path.c_str(), &info) != 0) return facts; // a link to nothing
    facts.folder = S_ISDIR(info.st_mode);
    facts.regular = S_ISREG(info.st_mode);
    facts.special = !facts.folder && !facts.regular;
    // As rm asks before it removes such a file: root may write anything, but no write bit is a promise too.
    facts.write_protected = facts.regular && ((info.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0);
#endif
    return facts;
}

std::uint64_t file_length(const std::string& path) {
#ifdef _WIN32
    struct _stat64 info;
    if (_wstat64(wide(path).c_str(), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) return 0;
#else
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
#endif
    return info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

std::string link_target(const std::string& path) {
#ifndef _WIN32
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return path;
    std::string target = resolved;
    std::free(resolved);
    return target;
#else
    return path;
#endif
}

std::error_code close_file(NewFile& file) {
#ifdef _WIN32
    const bool closed = CloseHandle(handle_of(file)) != 0;
#else
    const bool closed = close(static_cast<int>(file.handle)) == 0;
#endif
    file.handle = -1;
    return closed ? std::error_code{} : last_error();
}

std::error_code finish_pending_file(const std::string& pending, const std::string& target, bool keep,
                                    bool no_replace) {
    const StopSignalsHeld held;
    std::error_code error;
#ifdef _WIN32
    const std::wstring from = wide(pending);
    const std::wstring to = wide(target);
    if (keep && no_replace) {
        if (!MoveFileExW(from.c_str(), to.c_str(), 0))
            error = GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS
                        ? std::make_error_code(std::errc::file_exists)
                        : last_error();
    } else if (keep && !MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        error = last_error();
        // MoveFileEx refuses to replace a read-only file; a member replaces it all the same.
        const DWORD attributes = GetFileAttributesW(to.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            (attributes & FILE_ATTRIBUTE_READONLY) &&
            SetFileAttributesW(to.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
            if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
                error.clear();
            else
                SetFileAttributesW(to.c_str(), attributes);
        }
    }
    if (!keep || error) DeleteFileW(from.c_str());
#else
    if (keep && no_replace) {
        // A link fails where anything stands at the name; the temporary goes after it.
        if (link(pending.c_str(), target.c_str()) != 0) {
            error = last_error();
            // A file system without links: the name is looked at, then taken.
            struct stat info;
            if ((errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK || errno == ENOSYS) &&
                lstat(target.c_str(), &info) != 0 && errno == ENOENT) {
                error.clear();
                if (rename(pending.c_str(), target.c_str()) != 0) error = last_error();
            }
        }
        unlink(pending.c_str());
    } else {
        if (keep && rename(pending.c_str(), target.c_str()) != 0) error = last_error();
        if (!keep || error) unlink(pending.c_str());
    }
#endif
    forget_pending();
    return error;
}

std::error_code finish_pending_file_replacing(const std::string& pending, const std::string& target,
                                              const std::function<bool(const std::string&)>& was_read) {
#ifdef __linux__
    {
        const StopSignalsHeld held;
        // One step: the new file takes the name and the old one comes out at
        // the pending name, where it can be looked at and put back.
        if (syscall(SYS_renameat2, AT_FDCWD, pending.c_str(), AT_FDCWD, target.c_str(), rename_exchange) ==
            0) {
            std::error_code error;
            if (!was_read(pending)) {
                if (syscall(SYS_renameat2, AT_FDCWD, pending.c_str(), AT_FDCWD, target.c_str(),
                            rename_exchange) != 0)
                    error = last_error();
                else
                    error = std::make_error_code(std::errc::operation_canceled);
            }
            // The old file (or, put back, the new one) goes; the name holds the other.
            if (!error || error == std::errc::operation_canceled) unlink(pending.c_str());
            forget_pending();
            return error;
        }
        // No exchange here (an older kernel, a file system without one): as before.
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            // The name gone meanwhile is a change like any other: nothing is written.
            const std::error_code error =
                errno == ENOENT ? std::make_error_code(std::errc::operation_canceled) : last_error();
            unlink(pending.c_str());
            forget_pending();
            return error;
        }
    }
#endif
    if (!was_read(target)) {
        static_cast<void>(finish_pending_file(pending, target, false));
        return std::make_error_code(std::errc::operation_canceled);
    }
    return finish_pending_file(pending, target, true);
}

UpdateLock::~UpdateLock() {
#ifndef _WIN32
    if (fd_ >= 0) close(fd_);
#endif
}

LockEnd UpdateLock::lock(const std::string& path, std::chrono::milliseconds deadline,
                         const std::function<void()>& waiting) {
#ifdef _WIN32
    static_cast<void>(path);
    static_cast<void>(deadline);
    static_cast<void>(waiting);
    return LockEnd::held;
#else
    const auto until = std::chrono::steady_clock::now() + deadline;
    bool told = false;
    while (true) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return LockEnd::not_regular;
        struct stat held_info;
        if (fstat(fd, &held_info) != 0 || !S_ISREG(held_info.st_mode)) {
            close(fd);
            return LockEnd::not_regular;
        }
        while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                // A file system without locks: there is nothing to wait for.
                close(fd);
                return LockEnd::held;
            }
            if (!told && waiting) waiting();
            told = true;
            if (std::chrono::steady_clock::now() >= until) {
                close(fd);
                return LockEnd::timed_out;
            }
            usleep(20000);
        }
        // The lock is on the file the name led to when it was opened; an
        // update that held it may have moved a new file onto the name since.
        struct stat now;
        if (stat(path.c_str(), &now) == 0 && now.st_dev == held_info.st_dev &&
            now.st_ino == held_info.st_ino) {
            if (fd_ >= 0) close(fd_);
            fd_ = fd;
            return LockEnd::held;
        }
        close(fd);
    }
#endif
}

void prepare_stop_signals() {
    stop_signals_prepared = true;
#ifdef ARCHUNPACK_STOP_ON_MAIN_THREAD
    main_thread = pthread_self();
#endif
#ifndef _WIN32
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    // A stop signal that was ignored when the tool started (nohup) stays ignored.
    for (const int s : stop_signals)
        if (std::signal(s, remove_pending_and_stop) == SIG_IGN) std::signal(s, SIG_IGN);
}

bool make_folder(const char* folder) {
#ifdef _WIN32
    const std::wstring path = wide(folder);
    CreateDirectoryW(path.c_str(), nullptr);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
#else
    mkdir(folder, 0777);
    struct stat info;
    return stat(folder, &info) == 0 && S_ISDIR(info.st_mode) && access(folder, W_OK | X_OK) == 0;
#endif
}

FileIdentity identity_of_path(const std::string& path) {
#ifdef _WIN32
    const HANDLE handle =
        CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {};
    const FileIdentity identity = identity_of_handle(handle);
    CloseHandle(handle);
    return identity;
#else
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return {};
    return {true, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
#endif
}

bool is_file_as_read(const std::string& path, const FileIdentity& identity, std::uint64_t length,
                     std::int64_t modified) {
#ifdef _WIN32
    struct _stat64 info;
    if (_wstat64(wide(path).c_str(), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) return false;
    if (!(identity_of_path(path) == identity)) return false;
#else
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (!(FileIdentity{true, static_cast<std::uint64_t>(info.st_dev),
                       static_cast<std::uint64_t>(info.st_ino)} == identity))
        return false;
#endif
    return info.st_size >= 0 && static_cast<std::uint64_t>(info.st_size) == length &&
           modified_time(info) == modified;
}

bool regular_file_starts_with(const std::string& path, std::span<const std::uint8_t> prefix) {
#ifdef _WIN32
    struct _stat64 info;
    if (_wstat64(wide(path).c_str(), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) return false;
#else
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
#endif
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    std::uint8_t head[16];
    const std::size_t want = std::min(prefix.size(), sizeof head);
    const std::size_t got = std::fread(head, 1, want, file);
    std::fclose(file);
    return got == prefix.size() && std::equal(prefix.begin(), prefix.end(), head);
}

bool console_of_its_own() {
#ifdef _WIN32
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) != 1) return false;
    // Under Wine a program run from a Unix terminal has a console of its own
    // as well, the terminal: its user typed the command, as at a console.
    DWORD mode = 0;
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return !(wine && GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode));
#else
    return false;
#endif
}

void wait_for_enter() {
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
    }
}
