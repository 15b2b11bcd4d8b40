// The chunk archive: a packed index block of little-endian 32-bit offsets,
// then the chunk area at 4 + P. Chunk k spans offsets T[k] to T[k + 1] of
// that area; the list ends at the first later offset that is 0. A chunk that
// begins "hcg4" or "CCG4" is stored as it is; any other is a packed block.
#pragma once

#include "runlz.hpp"
#include "walk_end.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

inline constexpr std::size_t chunk_index_bytes = 1024;
inline constexpr std::size_t chunk_offset_bytes = 4;
inline constexpr std::size_t chunk_index_offsets = chunk_index_bytes / chunk_offset_bytes;
inline constexpr std::size_t chunk_output_bytes = 65536;
inline constexpr std::size_t chunk_signature_bytes = 4;

struct ChunkFile {
    unsigned index;                     // position in the index, from 0
    bool stored;                        // begins "hcg4" or "CCG4": handed out as it is
    std::span<const std::uint8_t> data; // the bytes the chunk's file holds
};

// Walks the index of `archive` and hands every chunk's data to `emit`, in
// order; packed chunks are decoded into `decode_area` (their output cap).
// Returns damaged when the archive is: its index block is cut short, a
// chunk ends before it starts (the walk stops there), a chunk runs past the
// end of the file (what the file has of it is handed out), or the index has
// no terminating 0 (the walk stops after the last offset pair).
WalkEnd extract_chunks(const RunTable& table, std::span<const std::uint8_t> archive,
                       std::span<std::uint8_t> decode_area,
                       const std::function<void(const ChunkFile&)>& emit);
