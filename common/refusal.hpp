// A refusal to build or update an archive, as a value: made where its rule
// is (a format's layout, the name rule, the matching of files to members),
// then printed by a packer, turned into a status by the library, or shown by
// the page, each without reading its words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class RefusalReason {
    bad_name,       // a name no entry can have, or two files for one member
    bad_member,     // a song without its signature, an empty song, a song number out of range
    too_big,        // more than the format holds: past 4 GiB, a chunk too big, too many members
    damaged,        // the archive can't be read through, so it is not updated
    no_such_member, // no member is written under a file's name
    cant_update,    // the layout leaves no room to keep what the archive holds
    cant_read,      // a file given by its path can't be read (the system's reason, or no memory)
};

// What a refusal names when it names none of the files: the archive.
inline constexpr std::size_t refusal_names_archive = SIZE_MAX;

struct Refusal {
    RefusalReason reason = RefusalReason::cant_update;
    std::string why;                          // the words after "<what>: ", as the packers print them
    std::size_t file = refusal_names_archive; // which of the files given, in their order
};

inline Refusal refusal_of_file(RefusalReason reason, std::string why, std::size_t file) {
    return {reason, std::move(why), file};
}
inline Refusal refusal_of_archive(RefusalReason reason, std::string why) {
    return {reason, std::move(why), refusal_names_archive};
}
