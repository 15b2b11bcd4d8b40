/*
 * Matches the files of an update to archive members through one key, member_key of the file name.
 * Files are added first, which fills the list and its index together; the format's update then
 * asks for replacements by name, which marks files as used; last, the marks show whether a file
 * matched nothing. The refusals are only right in that order.
 */
#include "archive/update_files.hpp"

#include "common/member_name.hpp"

std::optional<Refusal> add_update_file(UpdateFiles& files, std::string shown, std::string name,
                                       std::optional<std::string> match) {
    const std::size_t k = files.files.size();
    if (name.empty()) return refusal_of_file(RefusalReason::bad_name, "its name is empty", k);
    // A repeated key leaves the index as it was and returns the earlier file's position, which the
    // refusal uses to name that file. Nothing is added to `files` then, so positions in the index
    // stay true.
    const auto [at, fresh] = files.index.emplace(member_key(match ? *match : name), k);
    if (!fresh)
        return refusal_of_file(RefusalReason::bad_name,
                               "replaces the same member as " + files.files[at->second].shown, k);
    files.files.push_back({std::move(shown), std::move(name), {}, false});
    return std::nullopt;
}

// The function refers to `files`, which must outlive it, and the pointers it returns lead into the
// list, so no file may be added while they are in use. Members written under the same name all get
// the same file.
ReplacementFor replacement_of(UpdateFiles& files) {
    return [&files](const std::string& file_name) -> const std::vector<std::uint8_t>* {
        const auto found = files.index.find(member_key(file_name));
        if (found == files.index.end()) return nullptr;
        UpdateFile& file = files.files[found->second];
        file.used = true;
        return &file.stored;
    };
}

std::optional<Refusal> update_refusal(UpdateEnd end, Refusal format_refusal, const UpdateFiles& files,
                                      std::string_view archive_name) {
    switch (end) {
    case UpdateEnd::updated:
        break;
    case UpdateEnd::damaged:
        return refusal_of_archive(RefusalReason::damaged, "damaged archive, not updated");
    case UpdateEnd::refused:
        // Whatever file the format's refusal named, it is made to name the archive.
        format_refusal.file = refusal_names_archive;
        return format_refusal;
    }
    const std::string of = archive_name.empty() ? "" : " of " + std::string(archive_name);
    // Reached only after a completed update, as unused marks mean nothing before that; the first
    // unused file in the order given is reported.
    for (std::size_t k = 0; k < files.files.size(); ++k)
        if (!files.files[k].used)
            return refusal_of_file(RefusalReason::no_such_member,
                                   "no member" + of + " is written as " + files.files[k].name, k);
    return std::nullopt;
}
