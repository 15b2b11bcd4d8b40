// The ZMD song files both song formats' tools read and write: the prefix
// every song begins with in either format, a song loaded for a packer, and
// the flag-bit codec between a song archive and its image.
#pragma once

#include "common/frame/input_file.hpp"
#include "common/frame/packer.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// What every ZMD song begins with, in either format (TUNDRA adds a 'C'): a
// file that does is a song, never an archive to replace.
inline constexpr std::uint8_t zmd_prefix[] = {0x10, 'Z', 'm', 'u', 'S', 'i'};

// Reads the song file `path` into `song` and sets `body` to what follows its
// `signature`; the refusal's status when it can't be read, is longer than
// an archive can hold (refused before it is read), or does not begin with
// the signature, which `format` names.
int load_zmd_song(const char* path, std::span<const std::uint8_t> signature, std::string_view format,
                  InputBytes& song, std::span<const std::uint8_t>& body);

// The same, keeping only the body: a song file of an update.
int load_zmd_body(const char* path, std::span<const std::uint8_t> signature, std::string_view format,
                  std::vector<std::uint8_t>& body);

// The song archives' codec: the image every reader walks, and the shortest
// stream readers can hold.
extern const PackCodec flaglz_pack_codec;
