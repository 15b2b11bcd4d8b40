#include "common/files/safe_write.hpp"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>

namespace {

std::string random_suffix() {
    // Writers on many threads (the library's callers) share one generator.
    static std::mutex lock;
    const std::lock_guard<std::mutex> hold(lock);
    static std::mt19937_64 generator = [] {
        std::uint64_t seed = static_cast<std::uint64_t>(std::time(nullptr));
        try {
            std::random_device device;
            seed ^= (std::uint64_t{device()} << 32) ^ device();
        } catch (...) {
        }
        seed ^= reinterpret_cast<std::uintptr_t>(&seed);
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
std::string temporary_path_for(const std::string& path) {
    const std::size_t start = file_name_start(path);
    return path.substr(0, start) + "." + path.substr(start, 64) + "." + random_suffix();
}

} // namespace

std::error_code write_member_file(const std::string& path, std::span<const std::uint8_t> head,
                                  std::span<const std::uint8_t> body, const MemberWrite& how) {
    // A member whose name is free takes it straight from its unnamed file:
    // no temporary name, so no rename and no stop signal held back, and the
    // archive can't be at a free name. Anything at the name is looked at
    // only then, and replaced the usual way.
    const bool free_name_first =
        !how.durable && !how.keep_permissions && !how.no_replace && !how.replaces_only;
    bool looked = !free_name_first; // whether the name was looked at for the archive
    if (looked && names_file(path, how.archive)) return std::make_error_code(std::errc::file_exists);
    const auto fill = [&](NewFile& file) {
        if (how.keep_permissions) copy_permissions(file, path);
        std::error_code error = write_all(file, head, body);
        if (!error && how.durable) error = sync_file(file);
        return error;
    };
    std::string temporary;
    NewFile file;
    std::error_code error;
    bool pending = false; // filled and standing at `temporary`
    // Unnamed until complete: nothing can be left at a temporary name, even
    // by a kill that no handler sees (a member as much as an archive).
    if (!create_unnamed_file(path, file)) {
        error = fill(file);
        if (!error && free_name_first) {
            if (!link_unnamed_file(file, path)) {
                const std::error_code closed = close_file(file);
                // A late write error (a network file system's) takes the name back.
                if (closed) remove_linked_file(path);
                return closed;
            }
            looked = true;
            if (names_file(path, how.archive)) {
                static_cast<void>(close_file(file));
                return std::make_error_code(std::errc::file_exists);
            }
        }
        std::error_code named = std::make_error_code(std::errc::file_exists);
        for (int attempt = 0; !error && attempt < 100 && named == std::errc::file_exists; ++attempt) {
            temporary = temporary_path_for(path);
            named = name_unnamed_file(file, temporary);
        }
        pending = !error && !named;
        if (!pending) {
            static_cast<void>(close_file(file));
            if (error) return error;
            // It could not be given a name (no /proc): written again the usual way.
        }
    }
    if (!pending) {
        if (!looked && names_file(path, how.archive)) return std::make_error_code(std::errc::file_exists);
        error = std::make_error_code(std::errc::file_exists);
        for (int attempt = 0; attempt < 100 && error == std::errc::file_exists; ++attempt) {
            temporary = temporary_path_for(path);
            error = create_pending_file(temporary, file);
        }
        if (error) return error;
        error = fill(file);
    }
    const std::error_code closed = close_file(file);
    if (!error) error = closed;
    const std::error_code finished = how.replaces_only && !error
                                         ? finish_pending_file_replacing(temporary, path, how.replaces_only)
                                         : finish_pending_file(temporary, path, !error, how.no_replace);
    if (how.durable && !error && !finished) sync_folder_of(path);
    return error ? error : finished;
}

bool prepare_output_folder(const char* folder) {
    return make_folder(folder);
}

std::string output_path(const char* folder, const std::string& name) {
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
