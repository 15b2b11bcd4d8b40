// The way back's rules for every kind: the files of an update matched to the
// members written under their names, each file used at most once and every
// file used by some member, and the format's end turned into a refusal. The
// packers and the library both put files back through these.
#pragma once

#include "common/refusal.hpp"
#include "common/splice.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct UpdateFile {
    std::string shown;                // how a refusal names it: the path or name as given
    std::string name;                 // its base name, as a refusal's words give it
    std::vector<std::uint8_t> stored; // its bytes as the image is to hold them
    bool used = false;                // a member took it
};

struct UpdateFiles {
    std::vector<UpdateFile> files;
    std::map<std::string, std::size_t> index; // by member_key of the name
};

// Adds the file `shown` of base name `name`, matched to members by `name`
// or, where given, by `match` (the name in UTF-8, as -O names members); a
// bad_name refusal naming it when the name is empty or another file already
// replaces the same member.
std::optional<Refusal> add_update_file(UpdateFiles& files, std::string shown, std::string name,
                                       std::optional<std::string> match = std::nullopt);

// What a format's update asks for a member written as a file name: the file
// that replaces it, marked used, or null to keep it.
ReplacementFor replacement_of(UpdateFiles& files);

// The refusal for how a format's update ended, or for the first file no
// member was written as; none when the update may be written. A refusal's
// words name the archive as `archive_name` where one is given.
std::optional<Refusal> update_refusal(UpdateEnd end, Refusal format_refusal, const UpdateFiles& files,
                                      std::string_view archive_name);
