// What a listing tells of a file, for every face that lists: how each kind
// reads it (one decode for the packed kinds), the kind it is read as, and
// each member's facts from the member table, written by the one JSON
// writer as archunpack's document (its shape is in archunpack(1); field
// names only ever grow, behind "format").
#pragma once

#include "archive/kinds.hpp"
#include "archive/member_records.hpp"
#include "archive/song_image.hpp"
#include "common/json_writer.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// How one kind's whole walk reads a file.
struct KindReading {
    ArchiveKind kind = {};
    WalkEnd walk = WalkEnd::complete;
    std::size_t members = 0;
    bool past_data = false; // a member reads past the unpacked data
    bool cut_short = false; // the packed data stops inside a token
    bool nameless = false;  // an entry has no name
    // The bytes of the data the members' bodies read (summed, at most the
    // data's size), and the data's size: how much of the file reads as this
    // kind's members, where a walk is not clean.
    std::uint64_t body_bytes = 0;
    std::uint64_t data_size = 0;

    bool clean() const {
        return walk == WalkEnd::complete && members > 0 && !past_data && !cut_short && !nameless;
    }
    // "reads cleanly, 3 members", "damaged after 2 members", "no member", ...
    std::string verdict() const;
};

// Every kind's reading, in the rows' order, and the choice made from them.
// With `image`, the packed kinds' decode is left there (as choose_kind does).
struct FileReading {
    KindChoice choice;
    std::vector<KindReading> kinds;
};
FileReading read_every_kind(std::span<const std::uint8_t> file, SongImage* image = nullptr);
// The kind a file no kind reads cleanly is an archive of, gone bad: the one
// whose members read the most of its data, and at least a quarter of it.
// Bytes that are no archive at all walk as a few members or many empty
// ones, which read almost nothing; a cut or damaged archive reads as most of
// what is left of it. None for a file some kind reads cleanly.
std::optional<ArchiveKind> damaged_as(const FileReading& reading);

// One kind's reading; none when memory runs out.
std::optional<KindReading> read_one_kind(std::span<const std::uint8_t> file, ArchiveKind kind);

// A file opened as one kind: the walk's bytes (the image for a packed kind,
// the file itself for the others) and its member table.
struct OpenedArchive {
    const KindRow* row = nullptr;
    std::span<const std::uint8_t> file;
    SongImage image;
    MemberTable table;

    std::span<const std::uint8_t> bytes() const {
        return row->packed ? std::span<const std::uint8_t>(image.bytes.get(), image.size) : file;
    }
    std::size_t data_size() const { return row->packed ? image.data_size : file.size(); }
    bool cut_short() const { return row->packed && image.cut_short; }
};
// Opens `file` as `kind`, taking the decode in `image` where there is one
// (from read_every_kind); false when memory runs out. `file` must outlive it.
bool open_as(ArchiveKind kind, std::span<const std::uint8_t> file, SongImage&& image, OpenedArchive& opened);

// One member's facts, as the library and the listings give them.
struct MemberFacts {
    std::string file_name;              // as its extractor writes it (with `names`' rule, -O)
    std::span<const std::uint8_t> name; // the entry's name, for named kinds
    std::int32_t number = -1;           // COBALT's song number
    int stored = -1;                    // chunks: 1 stored, 0 packed
    std::uint64_t file_size = 0;        // the member's file: signature and body, or the chunk's data
    std::uint64_t body_size = 0;        // songs: the body; chunks: the chunk's bytes in the archive
    std::uint64_t offset = 0;           // songs: the body's in the image; chunks: the chunk's in the archive
    std::uint64_t past_data = 0;        // bytes of the file read past the data (as zeros)
};
MemberFacts member_facts(const KindRow& row, std::span<const std::uint8_t> bytes, std::size_t data_size,
                         const MemberRecord& record, std::size_t k, const TundraNames& names = {});

// Where each member's body lies in the file: for a packed kind the packed
// bytes the decoder read while it produced the body (packed_ranges: a body
// several members share has one span), else the body's own bytes in the
// file, as far as the file holds them (a chunk's as the archive holds it).
// `image` is the decode of `file` for a packed kind, unused for the others.
std::vector<ByteRange> member_packed_spans(const KindRow& row, std::span<const std::uint8_t> file,
                                           const SongImage& image, const MemberTable& table);

// For each member, the first earlier member whose body is the same bytes
// (the same offset and size, not empty); none for the rest.
std::vector<std::optional<std::size_t>> shared_bodies(const MemberTable& table);

// What a listing of one file says besides its bytes.
struct ListingAsk {
    std::string_view file_name;           // as the user gave it
    std::optional<ArchiveKind> kind = {}; // read as this kind (none: the one the choice takes, if one)
    bool kind_asked = false;              // that kind is the user's (--kind), whatever the choice says
    TundraNames names = {};               // -O's rule for a named kind's file names
    // Fields of the caller's own added to each member's object (what an
    // extraction wrote of it); may be empty.
    std::function<void(JsonWriter& json, std::size_t member)> member_fields = {};
};

// The listing's fields of `file`, into the object `json` has open: the file,
// every kind's verdict, the kind read as (null when no one kind reads it
// and none was forced), how its walk ended and every member. `reading` is
// the file's, from read_every_kind; `opened` the file opened as that kind
// (null for none).
void write_listing_fields(JsonWriter& json, std::span<const std::uint8_t> file, const FileReading& reading,
                          const OpenedArchive* opened, const ListingAsk& ask);

// The whole document for one file: {"format": 1, ...the fields...}. False
// (and nothing written) when memory runs out.
bool listing_json(std::span<const std::uint8_t> file, const ListingAsk& ask, std::string& text);

inline constexpr std::uint64_t listing_format = 1;
