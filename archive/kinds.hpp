// Each kind of archive as one row: how it is named to users and programs,
// what its members' files begin with, whether it is packed, and the
// functions that walk, name, read, update and build it. Every face asks the
// rows, and choose_kind is the one choice of a kind for a file, so a new
// kind is a row and its format's folder, never a switch in each face.
#pragma once

#include "archive/archive_kind.hpp"
#include "archive/member_records.hpp"
#include "archive/song_archive.hpp"
#include "archive/song_image.hpp"
#include "archive/update_files.hpp"
#include "common/refusal.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A file to build from or put back: its bytes given, or read by `read` when
// the rules reach it (as the packers read theirs), so a refusal of one file
// comes before a later file is read at all. What `read` sets stays valid as
// long as the reader's store does.
struct FileBytes {
    std::string shown;                // how a refusal names it: the path or name as given
    std::string base;                 // its base name
    std::optional<std::string> match; // the base name in UTF-8 where members are named so (-O)
    std::span<const std::uint8_t> bytes;
    std::function<std::optional<Refusal>(std::span<const std::uint8_t>& bytes)> read = {};
};

// File `k`'s bytes, read if they are to be; a refusal naming it when they can't be.
std::optional<Refusal> bytes_of_file(const FileBytes& file, std::size_t k,
                                     std::span<const std::uint8_t>& bytes);

using MemberKeep = std::function<void(const MemberRecord&)>;

// In every function, `bytes` is what the kind's walk reads: the image for a
// packed kind (its first `data_size` bytes the data, the rest zero fill),
// the archive itself for the others.
struct KindRow {
    ArchiveKind kind;
    // Names.
    std::string_view word;            // on a command line and as Python's kind=: "tundra-unpacked"
    std::string_view title;           // the library's name for it: "TUNDRA unpacked"
    std::string_view words;           // in a sentence: "an unpacked TUNDRA archive"
    std::string_view not_own;         // in a packer's refusal, after "not ": "an unpacked TUNDRA one"
    std::string_view extractor;       // the program that extracts it
    std::string_view extractor_words; // that program as a user runs it on this kind
    std::string_view packer;          // the program that puts files back into it
    std::string_view packer_words;    // that program as a user runs it on this kind
    bool raw;                         // its programs take it as unpacked (the extractor's second
                                      // argument, the packer's --raw)
    // What it is.
    bool packed;                             // a flag-bit stream over the image its format lays out
    bool named;                              // members are named by their entries: a name rule, and -O
    bool numbered;                           // members carry a song number
    std::span<const std::uint8_t> signature; // what each member's file has before its body
    std::size_t input_limit;                 // the longest archive of the kind that can be read
    // The longest file a member can be made of, refused before it is read
    // (0: none), and how much of a file to read, from its first bytes: one
    // byte past what the kind can take, so a longer one is refused as such.
    std::uint64_t file_length_max;
    std::size_t (*file_read_limit)(std::span<const std::uint8_t> start);
    // When both read a file cleanly, the choice of a kind takes this one
    // instead (an unpacked TUNDRA archive's bytes rarely read as a packed one's
    // too, and then the packed kind is meant); none for most kinds.
    std::optional<ArchiveKind> yields_to;

    // The walk, each member handed to `keep`; the table's ending facts are
    // set whatever `keep` does with the members.
    WalkEnd (*walk)(std::span<const std::uint8_t> bytes, std::size_t data_size, MemberTable& table,
                    const MemberKeep& keep);
    // The bytes a walk that decides whether the kind reads a file cleanly
    // needs of `bytes` (the whole for most kinds).
    std::size_t (*clean_reach)(std::size_t bytes_size, std::size_t data_size);
    // Member `k`'s file name as its extractor writes it.
    std::string (*file_name)(std::span<const std::uint8_t> bytes, std::size_t k);
    // Member `k`'s name as its entry holds it, up to the first NUL; empty where members have no names.
    std::span<const std::uint8_t> (*name_bytes)(std::span<const std::uint8_t> bytes, std::size_t k);
    // The size of the member's file, and how many of its bytes lie past the data.
    std::uint64_t (*file_size)(const MemberRecord& record);
    std::uint64_t (*past_data)(const MemberRecord& record, std::size_t data_size);
    // Writes the member's file, file_size bytes, to `out`.
    void (*file_bytes)(std::span<const std::uint8_t> bytes, const MemberRecord& record,
                       std::span<std::uint8_t> out);
    // 1 for a member kept as it is, 0 for one packed; -1 where the kind keeps every member alike.
    int (*stored)(const MemberRecord& record);
    // COBALT's song number; -1 for the other kinds.
    std::int32_t (*number)(const MemberRecord& record);
    // Where the directory (with the entry that ends it) ends, after a walk of `count` members.
    std::uint64_t (*directory_end)(std::span<const std::uint8_t> bytes, std::size_t count);
    // Where the data ends, for the bytes nothing covers.
    std::uint64_t (*data_end)(std::span<const std::uint8_t> bytes, std::size_t data_size);

    // The files of an update as the archive is to hold them, files[k] into
    // given.files[k].stored; a kind that packs each member packs them on up
    // to `threads` threads (0: one a core), the same bytes on any number.
    std::optional<Refusal> (*stored_forms)(std::span<const FileBytes> files, unsigned threads,
                                           UpdateFiles& given);
    // `bytes` with the matched files put back; the new archive (unpacked kinds) or image (packed).
    std::optional<Refusal> (*update)(std::span<const std::uint8_t> bytes, std::size_t data_size,
                                     UpdateFiles& given, const TundraNames& names,
                                     std::string_view archive_name, std::vector<std::uint8_t>& updated);
    // A new archive (unpacked kinds) or image (packed) from `files` in order.
    std::optional<Refusal> (*build)(std::span<const FileBytes> files,
                                    const std::optional<std::vector<std::uint16_t>>& numbers,
                                    const TundraNames& names, unsigned threads,
                                    std::vector<std::uint8_t>& image);
    // The name rule for members named in `charset` (empty: the plain rule);
    // null where members have no names.
    TundraNames (*names_in)(const std::string& charset);
};

// Every kind, in ArchiveKind's order.
std::span<const KindRow* const> kind_rows();
const KindRow& kind_row(ArchiveKind kind);
// The kind a command line or Python names with `word`; none for a word that names no kind.
const KindRow* kind_row_named(std::string_view word);
// Member `k`'s file name with the name rule `names` (TUNDRA's -O), else as the row names it.
std::string member_file_name_as(const KindRow& row, std::span<const std::uint8_t> bytes, std::size_t k,
                                const TundraNames& names);

// The kinds' words, "tundra, tundra-unpacked, cobalt or chunk", for a message.
std::string kind_word_list();

// Whether each kind reads a file cleanly, and the one kind chosen from
// those that do. A kind reads cleanly when its walk is complete with a
// member or more, none reading past the data, the packed data not cut
// inside a token, and every entry named. The choice never guesses: one
// clean kind (a kind that yields to another clean one not counted) is
// chosen; none, or more than one, is said so.
enum class KindChoiceEnd {
    one,           // `kind` is the one
    none,          // no kind reads it cleanly
    more_than_one, // `candidates` read it cleanly
    out_of_memory, // the packed data could not be decoded to look
};

struct KindChoice {
    KindChoiceEnd end = KindChoiceEnd::none;
    unsigned clean = 0;    // a bit (1u << kind) for each kind that reads it cleanly
    unsigned counted = 0;  // those of them the choice counts
    ArchiveKind kind = {}; // with `one`

    bool reads_cleanly(ArchiveKind k) const { return ((clean >> static_cast<unsigned>(k)) & 1u) != 0; }
    std::vector<ArchiveKind> candidates() const;
};

// Decodes a packed file once for every packed kind, and keeps no member.
// With `image`, the packed kinds' decode is left there for a caller that
// opens the file as the kind chosen, so it is decoded once.
KindChoice choose_kind(std::span<const std::uint8_t> bytes, SongImage* image = nullptr);
// The choice among the kinds whose bits `clean` sets, as choose_kind makes it.
KindChoice choice_among(unsigned clean);

// How a walk of `bytes` (the file as given) as `kind` ends, in words:
// "reads cleanly, 3 members", "damaged after 2 members", "no member", ...
std::string kind_verdict(std::span<const std::uint8_t> bytes, ArchiveKind kind);
// Every kind's verdict in one line: "as tundra: ...; as cobalt: ...".
std::string kind_verdicts(std::span<const std::uint8_t> bytes);

// The kinds other than `own` that read the file cleanly, as `choice`
// counts them, for a word to the user who chose the wrong program: empty
// when `own` reads it cleanly too, when none does, or when memory ran out.
std::vector<ArchiveKind> other_clean_kinds(const KindChoice& choice, ArchiveKind own);

// The extractor's word for that user: "reads cleanly as a COBALT RIVER PLUS
// archive: cobaltunpack extracts it"; none when there is no other kind.
std::optional<std::string> other_kind_hint(const KindChoice& choice, ArchiveKind own);

// A packer's refusal to put files back into an archive of another kind:
// "a COBALT RIVER PLUS archive, not a TUNDRA one (cobaltpack --update puts
// files back into it)", naming the archive; none when `own` reads it
// cleanly or no kind does.
std::optional<Refusal> other_kind_refusal(std::span<const std::uint8_t> bytes, ArchiveKind own);
