/*
 * Checks a song file in steps, length, then load, then signature, stopping at the first refusal
 * and returning its status. The packer frame reaches the core's image decoder and encoder through
 * the codec at the end.
 */
#include "songpack/zmd_file.hpp"

#include "archive/song_archive.hpp"
#include "common/files/file_platform.hpp"

// On success body is a view into the bytes song holds, so song must outlive it.
int load_zmd_song(const PackJob& job, std::size_t k, const char* path, ArchiveKind kind, InputBytes& song,
                  std::span<const std::uint8_t>& body) {
    // One byte past the most a song file can be, so a longer one is refused
    // as too long; a regular file that long is refused before it is read at all.
    const std::uint64_t most = song_file_bytes_max(kind);
    // Standard input skips the length check; the load's limit of most + 1 bounds it instead.
    if (std::string_view(path) != standard_input_name && file_length(path) > most)
        return pack_refuse(job, path, image_too_big_reason);
    if (const int status = pack_load(job, path, song, input_limit(most + 1)); status != pack_status_ok)
        return status;
    if (const std::optional<Refusal> refusal = song_body_of(kind, song.bytes(), k, body))
        return pack_refuse(job, *refusal);
    return pack_status_ok;
}

int load_zmd_body(const PackJob& job, std::size_t k, const char* path, ArchiveKind kind,
                  std::vector<std::uint8_t>& body) {
    InputBytes song;
    std::span<const std::uint8_t> bytes;
    if (const int status = load_zmd_song(job, k, path, kind, song, bytes); status != pack_status_ok)
        return status;
    // The span points into the local song, which is gone on return, so the bytes are copied out.
    body.assign(bytes.begin(), bytes.end());
    return pack_status_ok;
}

namespace {

// The outputs are set only after a successful decode; on false they keep their old values.
bool decode(std::span<const std::uint8_t> archive, ByteBuffer& bytes, std::size_t& size,
            std::size_t& data_size, bool& cut_short) {
    SongImage image;
    if (!decode_to_song_image(archive, image)) return false;
    bytes = std::move(image.bytes);
    size = image.size;
    data_size = image.data_size;
    cut_short = image.cut_short;
    return true;
}

std::vector<std::uint8_t> encode(std::span<const std::uint8_t> image,
                                 const std::function<void(std::size_t, std::size_t)>& progress) {
    return encode_song_image(image, 0, progress);
}

} // namespace

const PackCodec song_pack_codec{.decode = decode, .encode = encode};
