// How members are named and matched, on every host: a path's base name, and
// the key two names are the same member by. The tools' frame and the
// library both match files to members so.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

// Where a path's last component starts: after its last separator ('/', and on
// Windows also '\\' and a drive's ':').
inline std::size_t file_name_start(std::string_view path) {
#ifdef _WIN32
    const std::size_t slash = path.find_last_of("/\\:");
#else
    const std::size_t slash = path.rfind('/');
#endif
    return slash == std::string_view::npos ? 0 : slash + 1;
}

// A path's last component: the file's name without its folders.
inline std::string_view base_name(std::string_view path) {
    return path.substr(file_name_start(path));
}

// A base name as members are matched by: on Windows without regard to case,
// as its file systems match names.
inline std::string member_key(std::string_view name) {
    std::string key(name);
#ifdef _WIN32
    std::transform(key.begin(), key.end(), key.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
#endif
    return key;
}
