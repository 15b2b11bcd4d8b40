// The TUNDRA directory walk over any image: every song handed out lies
// inside the image where its entry says, and every name is a plain file name.
#include "fuzz/fuzz_check.hpp"
#include "tundraunpack/tundra_format.hpp"

#include "common/byte_order.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> image(data, size);
    std::size_t k = 0;
    const WalkEnd end = extract_named_songs(image, [&](const NamedSong& song) {
        FUZZ_CHECK(18 * k + 18 <= size);
        FUZZ_CHECK(!song.body.empty());
        FUZZ_CHECK(song.body.data() >= image.data() &&
                   song.body.data() + song.body.size() <= image.data() + size);
        FUZZ_CHECK(static_cast<std::size_t>(song.body.data() - image.data()) == song.offset);
        FUZZ_CHECK(song.body.size() == read_be32(image, 18 * k + 14));
        FUZZ_CHECK(song.file_name.size() >= 4 && song.file_name.size() <= 13);
        FUZZ_CHECK(song.file_name.ends_with(".ZMD"));
        FUZZ_CHECK(song.file_name.find_first_of(std::string_view("/\\:\0", 4)) == std::string::npos);
        ++k;
    });
    // A complete walk stopped at an entry of size 0 that lies inside the image.
    if (end == WalkEnd::complete) FUZZ_CHECK(18 * k + 18 <= size && read_be32(image, 18 * k + 14) == 0);
    return 0;
}
