// An archive of any kind as a table of its members, for the code that reads
// archives without writing files (the library, the page): the walk the
// extractor makes, each member kept in a few words, its name and bytes made
// when asked exactly as the extractor makes them, each by its kind's row.
#pragma once

#include "archive/archive_kind.hpp"
#include "archive/member_records.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The walk of `bytes` as an archive of `kind`: for the song kinds the image
// (its first `data_size` bytes the data, the rest zero fill), for chunks the
// archive itself.
MemberTable walk_members(ArchiveKind kind, std::span<const std::uint8_t> bytes, std::size_t data_size);

// Member `k`'s file name as its extractor writes it.
std::string member_file_name(ArchiveKind kind, std::span<const std::uint8_t> bytes, std::size_t k);
// A TUNDRA member's name as its entry holds it, up to the first NUL; empty for the other kinds.
std::span<const std::uint8_t> member_name_bytes(ArchiveKind kind, std::span<const std::uint8_t> bytes,
                                                std::size_t k);
// How many of the bytes a member's file holds lie past the data.
std::uint64_t member_past_data(ArchiveKind kind, const MemberRecord& record, std::size_t data_size);
// The size of the member's file: its signature and body, or the chunk's data.
std::uint64_t member_file_size(ArchiveKind kind, const MemberRecord& record);
// Writes the member's file, member_file_size bytes, to `out`.
void member_file_bytes(ArchiveKind kind, std::span<const std::uint8_t> bytes, const MemberRecord& record,
                       std::span<std::uint8_t> out);

// What a span of the walked bytes holds, for a picture of the archive.
enum class RegionRole {
    directory, // TUNDRA's directory or COBALT's table, each with its end entry; a chunk archive's index block
    body,      // a member's body (a song's, or a chunk as the archive holds it); shared bodies once
    uncovered, // bytes of the data nothing reads
    past_data, // bytes past the unpacked data that members read, as zeros
};

struct ArchiveRegion {
    std::uint64_t start;
    std::uint64_t end;
    RegionRole role;
    std::size_t member; // body: the first member whose body it is
};

// The regions of `bytes` (walked as `table` says; the data its first
// `data_size` bytes), in order of their starts. Bodies may overlap where
// entries read overlapping bytes; nothing else does.
std::vector<ArchiveRegion> archive_regions(ArchiveKind kind, std::span<const std::uint8_t> bytes,
                                           std::size_t data_size, const MemberTable& table);
