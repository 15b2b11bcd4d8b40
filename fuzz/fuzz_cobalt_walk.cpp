// The COBALT table walk over any image: every song handed out lies inside the
// image, numbered by table position, with bodies in order.
#include "cobaltunpack/cobalt_format.hpp"
#include "fuzz/fuzz_check.hpp"

#include "common/byte_order.hpp"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> image(data, size);
    unsigned k = 0;
    std::uint32_t expected_offset = size >= 4 ? read_be32(image, 0) + 4u : 0;
    const WalkEnd end = extract_numbered_songs(image, [&](const NumberedSong& song) {
        FUZZ_CHECK(4 + 10 * std::size_t{k} + 10 <= size);
        FUZZ_CHECK(song.number != 0xFFFF);
        FUZZ_CHECK(song.offset == expected_offset);
        FUZZ_CHECK(song.body.size() == song.size);
        if (song.size != 0) {
            FUZZ_CHECK(song.body.data() == image.data() + song.offset);
            FUZZ_CHECK(song.body.data() + song.body.size() <= image.data() + size);
        }
        char name[24];
        std::snprintf(name, sizeof name, "CR%02u.ZMD", k);
        FUZZ_CHECK(song.file_name == name);
        expected_offset += song.size;
        ++k;
    });
    if (end == WalkEnd::complete) FUZZ_CHECK(read_be16(image, 4 + 10 * std::size_t{k} + 4) == 0xFFFF);
    return 0;
}
