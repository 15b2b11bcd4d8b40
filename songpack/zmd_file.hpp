// What the two song packers share on the packer frame: a ZMD song file read
// for a build or an update (the core says what its body is), and the codec
// between a song archive and its image, which is the core's.
#pragma once

#include "archive/archive_kind.hpp"
#include "common/files/input_file.hpp"
#include "frame/packer.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Reads song file `k`, `path`, into `song` and sets `body` to what follows
// the signature of `kind`; the refusal's status when it can't be read, is
// longer than an archive can hold (refused before it is read), or is no ZMD
// file of that kind.
int load_zmd_song(const PackJob& job, std::size_t k, const char* path, ArchiveKind kind, InputBytes& song,
                  std::span<const std::uint8_t>& body);

// The same, keeping only the body: a song file of an update.
int load_zmd_body(const PackJob& job, std::size_t k, const char* path, ArchiveKind kind,
                  std::vector<std::uint8_t>& body);

// The song archives' codec: the image every reader walks, and the shortest
// stream readers can hold.
extern const PackCodec song_pack_codec;
