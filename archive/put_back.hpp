// Files in memory put back into an archive, or built into a new one: the
// matching, the bodies and the format's update or build, stopping at the
// first refusal, which comes back as a value naming the file it is about.
// The library's update and build, and the page's check of one before its
// packer runs, are these, each a call of the kind's row.
#pragma once

#include "archive/kinds.hpp"
#include "common/refusal.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The files matched to the members they replace, each as the archive is
// to hold it (a song's body, a chunk as stored); before the archive is read,
// as the packers read theirs. Chunks are packed on up to `threads` threads
// (0: one a core); the bytes are the same on any number.
std::optional<Refusal> gather_update_files(ArchiveKind kind, std::span<const FileBytes> files,
                                           UpdateFiles& given, unsigned threads = 0);

// `source` is the archive for chunks and the image for the song kinds (its
// first `data_size` bytes the data); `updated` gets the new archive
// (chunks) or image (songs), still to be packed. `archive_name` names the
// archive in a refusal's words where it is given.
std::optional<Refusal> update_with_files(ArchiveKind kind, std::span<const std::uint8_t> source,
                                         std::size_t data_size, UpdateFiles& given, const TundraNames& names,
                                         std::string_view archive_name, std::vector<std::uint8_t>& updated);

// The two, one after the other.
std::optional<Refusal> put_back_files(ArchiveKind kind, std::span<const std::uint8_t> source,
                                      std::size_t data_size, std::span<const FileBytes> files,
                                      const TundraNames& names, std::vector<std::uint8_t>& updated,
                                      unsigned threads = 0);

// A new archive (chunks) or image (songs) from `files` in order. COBALT:
// `numbers` one a file, or none for 0, 1, 2, ...; the other kinds take none.
// Chunks are packed on up to `threads` threads (0: one a core).
std::optional<Refusal> build_from_files(ArchiveKind kind, std::span<const FileBytes> files,
                                        const std::optional<std::vector<std::uint16_t>>& numbers,
                                        const TundraNames& names, std::vector<std::uint8_t>& image,
                                        unsigned threads = 0);
