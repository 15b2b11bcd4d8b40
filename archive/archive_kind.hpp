// The kinds of archive the tools read and write; what each kind is and does
// is its row (archive/kinds.hpp).
#pragma once

#include <cstdint>

// What every ZMD song begins with, in either song format (TUNDRA adds a
// 'C'): a file that does is a song, never an archive of any kind to replace.
inline constexpr std::uint8_t zmd_prefix[] = {0x10, 'Z', 'm', 'u', 'S', 'i'};

enum class ArchiveKind {
    tundra,          // a TUNDRA song archive, packed
    tundra_unpacked, // a TUNDRA archive already unpacked (tundraunpack's raw mode)
    cobalt,          // a COBALT RIVER PLUS song archive
    chunk,           // a chunk archive
};

inline constexpr ArchiveKind archive_kinds[] = {ArchiveKind::tundra, ArchiveKind::tundra_unpacked,
                                                ArchiveKind::cobalt, ArchiveKind::chunk};
