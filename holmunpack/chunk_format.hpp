// The chunk archive, both ways: a packed index block of little-endian 32-bit
// offsets, then the chunk area at 4 + P. Chunk k spans offsets T[k] to
// T[k + 1] of that area; the list ends at the first later offset that is 0.
// A chunk that begins "hcg4" or "CCG4" is stored as it is; any other is a
// packed block. Chunks come out numbered, 000.DAT, 001.DAT, ...
#pragma once

#include "common/refusal.hpp"
#include "common/splice.hpp"
#include "common/walk_end.hpp"
#include "holmunpack/runlz.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t chunk_index_bytes = 1024;
inline constexpr std::size_t chunk_offset_bytes = 4;
inline constexpr std::size_t chunk_index_offsets = chunk_index_bytes / chunk_offset_bytes;
inline constexpr std::size_t chunk_output_bytes = 65536;
inline constexpr std::size_t chunk_signature_bytes = 4;
// The index holds one more offset than chunks, then the 0 that ends it,
// all decoded within the reader's 1024 bytes.
inline constexpr std::size_t chunk_count_max = chunk_index_offsets - 2;

// Begins "hcg4" or "CCG4" (case matters): stored, not packed.
bool is_stored_chunk(std::span<const std::uint8_t> chunk);

// "%03u.DAT" for chunk `index`.
std::string chunk_file_name(unsigned index);

// Why a file can't be a chunk, or a list can't be an archive.
inline constexpr char chunk_too_big_reason[] =
    "too big to pack (65536 bytes at most, and a packed block of 64 KiB)";
inline constexpr char chunk_too_many_reason[] = "too many chunks (254 at most)";
inline constexpr char chunk_area_too_big_reason[] = "the chunk area would pass 4 GiB";

// A chunk's file as the chunk area holds it, into `chunk`: the file itself
// when it is stored, else its packed block, encoded in `scratch`. False
// when it is too big to pack.
bool chunk_of_file(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& chunk,
                   RunlzScratch& scratch);

struct ChunkFile {
    unsigned index;                     // position in the index, from 0
    bool stored;                        // begins "hcg4" or "CCG4": handed out as it is
    std::span<const std::uint8_t> data; // the bytes the chunk's file holds
    std::span<const std::uint8_t> raw;  // the chunk's bytes in the archive (what of them it has)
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

// The archive of `chunks`, each as the chunk area holds it (a stored
// chunk's file, or a packed block), from offset 0 on. A refusal naming the
// first chunk that does not fit when there are more than chunk_count_max or
// the area would pass 4 GiB.
std::optional<Refusal> chunk_build_archive(std::span<const std::span<const std::uint8_t>> chunks,
                                           std::vector<std::uint8_t>& archive);

// The archive `archive` with every chunk whose file name `replacement`
// answers replaced by those bytes, as the chunk area is to hold them (a
// stored chunk's file, or a packed block). Every other chunk is copied byte
// for byte, and so are the bytes before the first chunk and after the last;
// the index is packed again from its decoded bytes with only the offsets
// changed. Ends damaged where the walk does; refused, with `refusal`, past
// 4 GiB or where the index can't be packed again.
UpdateEnd chunk_update_archive(const RunTable& table, std::span<const std::uint8_t> archive,
                               const ReplacementFor& replacement, std::vector<std::uint8_t>& updated,
                               Refusal& refusal);
