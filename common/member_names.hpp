// The numbered file names the extractors write (CR05.ZMD, 007.DAT), read
// back: which member a file name stands for. Header-only, for the format
// modules of both kinds of archive.
#pragma once

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

// The number k for which name_of(k) is `file_name` (compared in upper case
// with `any_case`), where that name is `prefix`, decimal digits, `suffix`.
template <typename NameOf>
std::optional<unsigned> numbered_member_of(std::string_view file_name, std::string_view prefix,
                                           std::string_view suffix, bool any_case, NameOf name_of) {
    std::string name(file_name);
    if (any_case)
        std::transform(name.begin(), name.end(), name.begin(),
                       [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return std::nullopt;
    const std::string_view digits =
        std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    unsigned number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // Only the name the extractor writes: 007.DAT, never 7.DAT or 0007.DAT.
    if (name_of(number) != name) return std::nullopt;
    return number;
}
