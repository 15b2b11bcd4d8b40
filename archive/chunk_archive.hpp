// The way back for chunk archives, the packers' and the library's one home
// for it: a file as a chunk, the count a build may hold, a build and an
// update by files, each refusal made as a value where its rule is.
#pragma once

#include "archive/update_files.hpp"
#include "holmunpack/chunk_format.hpp"
#include "holmunpack/runlz.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// The run table every chunk walk and update in this process decodes with,
// built on first use.
const RunTable& chunk_run_table();

// File `k`'s bytes as the chunk area holds them (stored as it is, or its
// packed block, encoded in `scratch`); a too_big refusal naming it when it
// can't be packed into a chunk.
std::optional<Refusal> chunk_of(std::span<const std::uint8_t> file, std::size_t k,
                                std::vector<std::uint8_t>& chunk, RunlzScratch& scratch);

// File k's bytes, asked for in order on the caller's thread; a refusal
// naming it when they can't be had.
using ChunkFileRead =
    std::function<std::optional<Refusal>(std::size_t k, std::span<const std::uint8_t>& bytes)>;

// The chunks of `count` files, chunks[k] as chunk_of makes it from what
// `read` gives for k, packed on up to `threads` threads (0: one per core)
// and the same on any number. The first refusal in the files' order comes
// back, and no file is read after one whose chunk is refused, as when each
// is read and packed in turn.
std::optional<Refusal> chunks_of(std::size_t count, const ChunkFileRead& read, unsigned threads,
                                 std::vector<std::vector<std::uint8_t>>& chunks);

// A too_big refusal naming the first file past the most chunks an archive
// holds, before any is read.
std::optional<Refusal> chunk_count_refusal(std::size_t count);

// The archive of `chunks`, each as the chunk area holds it.
std::optional<Refusal> build_chunk_archive(std::span<const std::span<const std::uint8_t>> chunks,
                                           std::vector<std::uint8_t>& archive);

// `archive` with each file of `files` put back as the chunk written under
// its name; a refusal when the format refuses, the walk is damaged or a file
// matches no chunk.
std::optional<Refusal> update_chunk_archive(std::span<const std::uint8_t> archive, UpdateFiles& files,
                                            std::string_view archive_name,
                                            std::vector<std::uint8_t>& updated);
