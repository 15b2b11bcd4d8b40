/*
 * Loads a song file whole and checks its signature before handing out the body behind it, and fits
 * the flag-bit decoder and encoder to the packer's codec interface. load_zmd_body copies what
 * load_zmd_song finds, because that view points into an input that ends with the call.
 */
#include "songtool/zmd.hpp"

#include "common/frame/file_platform.hpp"
#include "common/splice.hpp"
#include "flaglz/flaglz.hpp"
#include "songtool/song_tool.hpp"

#include <algorithm>
#include <string>

// On success body is a view into song's bytes, so song must outlive it; a refusal leaves body as
// it was.
int load_zmd_song(const char* path, std::span<const std::uint8_t> signature, std::string_view format,
                  InputBytes& song, std::span<const std::uint8_t>& body) {
    // One byte past the most a body can be, so a longer one is refused as too long;
    // a regular file that long is refused before it is read at all.
    const std::uint64_t most = signature.size() + std::uint64_t{0xFFFFFFFF};
    // With a 6-byte signature most is 4294967301, summed in 64 bits so that it can't wrap.
    // Standard input skips this test and relies on the limit given to pack_load.
    if (std::string_view(path) != standard_input_name && file_length(path) > most)
        return pack_refuse(path, image_too_big_reason);
    if (const int status = pack_load(path, song, input_limit(most + 1)); status != pack_status_ok)
        return status;
    const std::span<const std::uint8_t> bytes = song.bytes();
    // The length test comes first, so the comparison can't read past a short file. A file of just
    // the signature passes with an empty body.
    if (bytes.size() < signature.size() || !std::equal(signature.begin(), signature.end(), bytes.begin()))
        return pack_refuse(path, "not a ZMD file (no " + std::string(format) + " signature)");
    body = bytes.subspan(signature.size());
    return pack_status_ok;
}

int load_zmd_body(const char* path, std::span<const std::uint8_t> signature, std::string_view format,
                  std::vector<std::uint8_t>& body) {
    InputBytes song;
    std::span<const std::uint8_t> bytes;
    if (const int status = load_zmd_song(path, signature, format, song, bytes); status != pack_status_ok)
        return status;
    body.assign(bytes.begin(), bytes.end());
    return pack_status_ok;
}

namespace {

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
    return flaglz_encode(image, 0, progress);
}

} // namespace

// The header's extern declaration gives this const external linkage; without it the name would be
// local to this file.
const PackCodec flaglz_pack_codec{.decode = decode, .encode = encode};
