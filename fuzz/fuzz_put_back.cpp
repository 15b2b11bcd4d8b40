// The core's way back for every kind, on a hostile archive and hostile
// files, as the packers, the library and the page all reach it: an update
// (put_back_files, or gather_update_files then update_with_files) and a
// build (build_from_files), each a call of the kind's row. The input is a
// kind, a byte of choices, the archive, then each file after a marker;
// most files are named after a member of the archive, so that they match.
// What must hold:
// - a refusal names one of the files or the archive, and is the first the
//   rules reach: an update's names before any file is read, then the files
//   in order; no file after the one refused is read, and none twice;
// - an update refuses a damaged archive as damaged, and nothing else so; a
//   file no member is written as is the first such file, named;
// - an update that is made walks complete to the same members under the
//   same names, each replaced one's file exactly the file given and every
//   other byte for byte as it was;
// - a build that is made walks complete, member k's file exactly file k's,
//   under the name the file gives it, with its number (COBALT) and stored
//   as it is exactly when it begins as a stored chunk does.
#include "archive/chunk_archive.hpp"
#include "archive/member_table.hpp"
#include "archive/put_back.hpp"
#include "archive/song_image.hpp"
#include "common/charset/charset.hpp"
#include "common/member_name.hpp"
#include "fuzz/fuzz_check.hpp"

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace {

enum Choice : unsigned {
    names_in_cp932 = 1,    // TUNDRA: -O CP932, files matched and named in UTF-8
    image_given = 2,       // a packed kind's archive part is its image, not a stream to decode
    gathered_first = 4,    // gather_update_files, then update_with_files naming the archive
    read_when_reached = 8, // files read only when the rules reach them, as the packers read theirs
    numbers_given = 16,    // COBALT: the build numbers each song
    many_files = 32,       // the build's files repeated past the most chunks an archive holds
};

// A file's first byte below this names it after member (byte % members);
// from it up, the name follows, up to a NUL.
constexpr std::uint8_t named_here = 0xC0;
// Its second byte.
enum FileChoice : unsigned {
    with_signature = 1, // the kind's signature (for chunks a stored chunk's) before its bytes
    unreadable = 2,     // with read_when_reached, reading it fails
};

constexpr char archive_name[] = "ARCHIVE.BIN";
// Past this a file might not pack into a chunk; below it one always does.
constexpr std::size_t surely_packs = 32768;

struct Member {
    std::string name;
    std::vector<std::uint8_t> file;
    std::int32_t number;
    int stored;
};

struct Walked {
    WalkEnd end;
    std::vector<Member> members;
};

Walked walked(const KindRow& row, std::span<const std::uint8_t> bytes, std::size_t data_size,
              const TundraNames& names) {
    const MemberTable table = walk_members(row.kind, bytes, data_size);
    Walked w{table.walk, {}};
    for (std::size_t k = 0; k < table.records.size(); ++k) {
        const MemberRecord& record = table.records[k];
        Member m{member_file_name_as(row, bytes, k, names),
                 std::vector<std::uint8_t>(static_cast<std::size_t>(row.file_size(record))),
                 row.number(record), row.stored(record)};
        row.file_bytes(bytes, record, m.file);
        w.members.push_back(std::move(m));
    }
    return w;
}

struct GivenFile {
    std::string base;
    std::vector<std::uint8_t> bytes;
    bool unreadable = false;
    std::uint16_t number = 0;
};

std::span<const std::uint8_t> signature_of(const KindRow& row) {
    static constexpr std::uint8_t stored_chunk[] = {'h', 'c', 'g', '4'};
    return row.kind == ArchiveKind::chunk ? std::span<const std::uint8_t>(stored_chunk) : row.signature;
}

GivenFile given_file(const KindRow& row, std::span<const std::uint8_t> part, const Walked& old,
                     std::span<const std::uint8_t> old_bytes) {
    GivenFile file;
    const std::uint8_t naming = part.empty() ? 0 : part[0];
    const unsigned choice = part.size() < 2 ? 0 : part[1];
    part = part.subspan(std::min<std::size_t>(2, part.size()));
    if (naming >= named_here || (row.named && old.members.empty())) {
        const auto end = std::find(part.begin(), part.end(), std::uint8_t{0});
        file.base.assign(part.begin(), end);
        part = part.subspan(std::min<std::size_t>(file.base.size() + 1, part.size()));
    } else {
        // Kinds whose names are numbers name a member that may not be there.
        file.base =
            row.named ? old.members[naming % old.members.size()].name : row.file_name(old_bytes, naming);
    }
    if ((choice & with_signature) != 0) {
        const std::span<const std::uint8_t> signature = signature_of(row);
        file.bytes.assign(signature.begin(), signature.end());
    }
    file.bytes.insert(file.bytes.end(), part.begin(), part.end());
    file.unreadable = (choice & unreadable) != 0;
    file.number = static_cast<std::uint16_t>(unsigned{naming} << 8 | choice);
    return file;
}

// The files as the core takes them; `reads` counts each one's reads.
std::vector<FileBytes> core_files(const std::vector<GivenFile>& files, unsigned choices,
                                  std::vector<int>& reads) {
    reads.assign(files.size(), 0);
    std::vector<FileBytes> out;
    for (std::size_t k = 0; k < files.size(); ++k) {
        FileBytes file{.shown = "in/" + files[k].base,
                       .base = files[k].base,
                       .match = (choices & names_in_cp932) != 0 ? std::optional(files[k].base) : std::nullopt,
                       .bytes = files[k].bytes};
        if ((choices & read_when_reached) != 0) {
            file.bytes = {};
            file.read = [&files, &reads, k](std::span<const std::uint8_t>& bytes) -> std::optional<Refusal> {
                ++reads[k];
                if (files[k].unreadable) return Refusal{RefusalReason::cant_read, "can't read (fuzzed)"};
                bytes = files[k].bytes;
                return std::nullopt;
            };
        }
        out.push_back(std::move(file));
    }
    return out;
}

// What the rules must answer, where the fuzzer can tell.
struct Expected {
    bool known = true;
    std::optional<RefusalReason> reason; // none: no refusal
    std::size_t file = 0;
};

Expected refused(RefusalReason reason, std::size_t file) {
    return {true, reason, file};
}

bool has_signature(const KindRow& row, const std::vector<std::uint8_t>& bytes) {
    return bytes.size() >= row.signature.size() &&
           std::equal(row.signature.begin(), row.signature.end(), bytes.begin());
}

bool lazily_unreadable(const GivenFile& file, unsigned choices) {
    return (choices & read_when_reached) != 0 && file.unreadable;
}

// A file's stored form as the rules make it, once it is read: a song's
// signature, a chunk that packs (always, for a small one).
std::optional<Expected> stored_form_refusal(const KindRow& row, const GivenFile& file, std::size_t k,
                                            unsigned choices) {
    if (lazily_unreadable(file, choices)) return refused(RefusalReason::cant_read, k);
    if (row.kind == ArchiveKind::chunk) {
        if (!is_stored_chunk(file.bytes) && file.bytes.size() > surely_packs) return Expected{false, {}, 0};
        return std::nullopt;
    }
    if (!has_signature(row, file.bytes)) return refused(RefusalReason::bad_member, k);
    return std::nullopt;
}

std::string key_of(const GivenFile& file) {
    return member_key(file.base);
}

Expected gather_expected(const KindRow& row, const std::vector<GivenFile>& files, unsigned choices) {
    std::set<std::string> keys;
    for (std::size_t k = 0; k < files.size(); ++k)
        if (files[k].base.empty() || !keys.insert(key_of(files[k])).second)
            return refused(RefusalReason::bad_name, k);
    for (std::size_t k = 0; k < files.size(); ++k)
        if (const std::optional<Expected> refusal = stored_form_refusal(row, files[k], k, choices))
            return *refusal;
    return {};
}

// A base name less a trailing ".ZMD" in any case: the text its entry holds.
std::string entry_text(std::string name) {
    constexpr std::string_view suffix = ".ZMD";
    if (name.size() >= suffix.size() &&
        std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                   [](char a, char b) { return a == std::toupper(static_cast<unsigned char>(b)); }))
        name.resize(name.size() - suffix.size());
    return name;
}

Expected build_expected(const KindRow& row, const std::vector<GivenFile>& files,
                        const std::optional<std::vector<std::uint16_t>>& numbers, const TundraNames& names,
                        unsigned choices) {
    if (row.kind == ArchiveKind::chunk && files.size() > chunk_count_max)
        return refused(RefusalReason::too_big, chunk_count_max);
    std::set<std::string> written;
    for (std::size_t k = 0; k < files.size(); ++k) {
        if (row.named) {
            std::array<std::uint8_t, tundra_name_bytes> field{};
            if (names.field_of ? names.field_of(files[k].base, field)
                               : tundra_name_field(files[k].base, field))
                return refused(RefusalReason::bad_name, k);
            if (!written.insert(member_key(names.namer ? names.namer(field) : tundra_file_name(field)))
                     .second)
                return refused(RefusalReason::bad_name, k);
        }
        if (const std::optional<Expected> refusal = stored_form_refusal(row, files[k], k, choices))
            return *refusal;
        // A size of 0 would end TUNDRA's directory.
        if (row.named && files[k].bytes.size() == row.signature.size())
            return refused(RefusalReason::bad_member, k);
    }
    if (numbers)
        for (std::size_t k = 0; k < files.size(); ++k)
            if ((*numbers)[k] == cobalt_table_end) return refused(RefusalReason::bad_member, k);
    return {};
}

void check_refusal(const std::optional<Refusal>& refusal, const Expected& expected, std::size_t files) {
    if (refusal) FUZZ_CHECK(refusal->file < files || refusal->file == refusal_names_archive);
    if (!expected.known) return;
    FUZZ_CHECK(refusal.has_value() == expected.reason.has_value());
    if (refusal) FUZZ_CHECK(refusal->reason == *expected.reason && refusal->file == expected.file);
}

// No file read twice, and none after the one a refusal names: a file is
// refused before a later one is read at all. What the update refuses it
// refuses after every file was read, once.
void check_reads(const std::optional<Refusal>& refusal, const std::vector<int>& reads, unsigned choices) {
    if ((choices & read_when_reached) == 0) return;
    const bool while_reading =
        refusal && refusal->file != refusal_names_archive && refusal->reason != RefusalReason::no_such_member;
    for (std::size_t k = 0; k < reads.size(); ++k)
        FUZZ_CHECK(while_reading ? reads[k] <= 1 && (k <= refusal->file || reads[k] == 0) : reads[k] == 1);
}

// What gather_update_files keeps of each file: a song's body, a chunk's bytes as the area holds them.
void check_stored_forms(const KindRow& row, const std::vector<GivenFile>& files, const UpdateFiles& given) {
    FUZZ_CHECK(given.files.size() == files.size());
    static std::vector<std::uint8_t> area(chunk_output_bytes);
    for (std::size_t k = 0; k < files.size(); ++k) {
        const std::vector<std::uint8_t>& stored = given.files[k].stored;
        const std::vector<std::uint8_t>& bytes = files[k].bytes;
        FUZZ_CHECK(given.files[k].name == files[k].base && !given.files[k].used);
        if (row.kind != ArchiveKind::chunk) {
            FUZZ_CHECK(std::equal(stored.begin(), stored.end(),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(row.signature.size()),
                                  bytes.end()));
        } else if (is_stored_chunk(bytes)) {
            FUZZ_CHECK(stored == bytes);
        } else {
            // A block that began as a stored chunk does would be read as one.
            FUZZ_CHECK(!is_stored_chunk(stored));
            const std::size_t held = runlz_decode(chunk_run_table(), area, stored);
            FUZZ_CHECK(held == bytes.size() && std::equal(bytes.begin(), bytes.end(), area.begin()));
        }
    }
}

void check_update(const KindRow& row, const Walked& old, const std::vector<GivenFile>& files,
                  const std::optional<Refusal>& refusal, const std::vector<std::uint8_t>& updated,
                  const TundraNames& names, bool named_archive) {
    if (old.end == WalkEnd::damaged) {
        FUZZ_CHECK(refusal && refusal->reason == RefusalReason::damaged &&
                   refusal->file == refusal_names_archive);
        return;
    }
    std::set<std::string> written;
    for (const Member& m : old.members)
        written.insert(member_key(m.name));
    std::optional<std::size_t> unmatched;
    for (std::size_t k = 0; k < files.size() && !unmatched; ++k)
        if (!written.count(key_of(files[k]))) unmatched = k;
    if (refusal) {
        FUZZ_CHECK(refusal->reason != RefusalReason::damaged);
        if (refusal->reason == RefusalReason::no_such_member) {
            FUZZ_CHECK(unmatched && refusal->file == *unmatched);
            FUZZ_CHECK(!named_archive ||
                       refusal->why.find(std::string(" of ") + archive_name + " ") != std::string::npos);
            return;
        }
        // The format's own refusals name the archive.
        FUZZ_CHECK(refusal->file == refusal_names_archive);
        FUZZ_CHECK(refusal->reason == RefusalReason::cant_update ||
                   refusal->reason == RefusalReason::too_big || refusal->reason == RefusalReason::bad_member);
        if (refusal->reason == RefusalReason::bad_member)
            FUZZ_CHECK(row.named && std::any_of(files.begin(), files.end(), [&](const GivenFile& f) {
                           return f.bytes.size() == row.signature.size();
                       }));
        return;
    }
    FUZZ_CHECK(!unmatched);
    const Walked now = walked(row, updated, updated.size(), names);
    FUZZ_CHECK(now.end == WalkEnd::complete);
    FUZZ_CHECK(now.members.size() == old.members.size());
    for (std::size_t k = 0; k < old.members.size(); ++k) {
        const Member& before = old.members[k];
        const Member& after = now.members[k];
        FUZZ_CHECK(after.name == before.name && after.number == before.number);
        const auto replacing = std::find_if(files.begin(), files.end(), [&](const GivenFile& f) {
            return key_of(f) == member_key(before.name);
        });
        if (replacing == files.end()) {
            FUZZ_CHECK(after.file == before.file && after.stored == before.stored);
        } else {
            FUZZ_CHECK(after.file == replacing->bytes);
            if (row.kind == ArchiveKind::chunk)
                FUZZ_CHECK(after.stored == (is_stored_chunk(replacing->bytes) ? 1 : 0));
        }
    }
}

void check_build(const KindRow& row, const std::vector<GivenFile>& files,
                 const std::optional<std::vector<std::uint16_t>>& numbers, const TundraNames& names,
                 const std::vector<std::uint8_t>& image) {
    const Walked built = walked(row, image, image.size(), names);
    FUZZ_CHECK(built.end == WalkEnd::complete);
    FUZZ_CHECK(built.members.size() == files.size());
    for (std::size_t k = 0; k < files.size(); ++k) {
        const Member& m = built.members[k];
        FUZZ_CHECK(m.file == files[k].bytes);
        if (row.named) FUZZ_CHECK(m.name == entry_text(files[k].base) + ".ZMD");
        if (row.numbered) FUZZ_CHECK(m.number == (numbers ? (*numbers)[k] : static_cast<std::int32_t>(k)));
        if (row.kind == ArchiveKind::chunk) FUZZ_CHECK(m.stored == (is_stored_chunk(files[k].bytes) ? 1 : 0));
    }
}

const TundraNames& cp932_names() {
    static const TundraNames names = tundra_names_in(charset_of("CP932").value_or(""));
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const KindRow& row = *kind_rows()[data[0] % kind_rows().size()];
    unsigned choices = data[1];
    if (!row.named) choices &= ~unsigned{names_in_cp932};
    const TundraNames none;
    const TundraNames& names = (choices & names_in_cp932) != 0 ? cp932_names() : none;
    const std::vector<std::span<const std::uint8_t>> parts = fuzz::marked_parts({data + 2, size - 2});

    // The archive as the kind's walk reads it: a packed kind's image and its data's size.
    std::vector<std::uint8_t> source(parts[0].begin(), parts[0].end());
    std::size_t data_size = source.size();
    if (row.packed && (choices & image_given) != 0) {
        source.resize(flaglz_image_factor * source.size(), 0);
    } else if (row.packed) {
        SongImage image;
        if (!decode_to_song_image(parts[0], image)) return 0;
        source.assign(image.bytes.get(), image.bytes.get() + image.size);
        data_size = image.data_size;
    }
    const Walked old = walked(row, source, data_size, names);

    std::vector<GivenFile> files;
    for (std::size_t p = 1; p < parts.size(); ++p)
        files.push_back(given_file(row, parts[p], old, source));

    std::vector<int> reads;
    {
        const std::vector<FileBytes> core = core_files(files, choices, reads);
        std::vector<std::uint8_t> updated;
        std::optional<Refusal> refusal;
        const bool named_archive = (choices & gathered_first) != 0;
        Expected expected = gather_expected(row, files, choices);
        if (named_archive) {
            UpdateFiles given;
            refusal = gather_update_files(row.kind, core, given);
            check_refusal(refusal, expected, files.size());
            check_reads(refusal, reads, choices);
            if (refusal && refusal->reason == RefusalReason::bad_name)
                FUZZ_CHECK(std::all_of(reads.begin(), reads.end(), [](int n) { return n == 0; }));
            if (!refusal) {
                check_stored_forms(row, files, given);
                refusal = update_with_files(row.kind, source, data_size, given, names, archive_name, updated);
                check_update(row, old, files, refusal, updated, names, true);
            }
        } else {
            refusal = put_back_files(row.kind, source, data_size, core, names, updated);
            if (expected.known && expected.reason) {
                check_refusal(refusal, expected, files.size());
            } else if (expected.known) {
                check_update(row, old, files, refusal, updated, names, false);
            }
            check_reads(refusal, reads, choices);
        }
    }

    if ((choices & many_files) != 0 && !files.empty())
        for (std::size_t k = 0; files.size() <= chunk_count_max; ++k) {
            GivenFile again = files[k];
            files.push_back(std::move(again));
        }
    std::optional<std::vector<std::uint16_t>> numbers;
    if (row.numbered && (choices & numbers_given) != 0) {
        numbers.emplace();
        for (const GivenFile& file : files)
            numbers->push_back(file.number);
    }
    const std::vector<FileBytes> core = core_files(files, choices, reads);
    std::vector<std::uint8_t> image;
    const std::optional<Refusal> refusal = build_from_files(row.kind, core, numbers, names, image);
    check_refusal(refusal, build_expected(row, files, numbers, names, choices), files.size());
    check_reads(refusal, reads, choices);
    if (!refusal) check_build(row, files, numbers, names, image);
    return 0;
}
