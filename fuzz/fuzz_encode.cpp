// Both encoders on any data, decoded again by the plain reference decoders:
// the same bytes back, and a flag-bit stream that decodes within five times
// its own size: the shortest stream, where that one does; and the very bytes
// the plain two-byte match-tree key gives, and small pieces give.
#include "flaglz/flaglz_keyed.hpp"
#include "fuzz/fuzz_check.hpp"
#include "holmunpack/runlz_keyed.hpp"
#include "tests/support/reference.hpp"

#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const std::vector<std::uint8_t> stream = flaglz_encode(input);
    FUZZ_CHECK(size <= flaglz_image_factor * stream.size());
    // The shortest stream, unless readers could not hold it.
    const std::size_t shortest = flaglz_shortest_size(input);
    FUZZ_CHECK(stream.size() == shortest ||
               (flaglz_image_factor * shortest < size && stream.size() > shortest));
    FUZZ_CHECK(support::flaglz_reference_decode(stream, std::numeric_limits<std::size_t>::max()) ==
               support::Bytes(input.begin(), input.end()));
    FUZZ_CHECK(flaglz_encode_keyed(input, 1, {}, MatchTreeKey{MatchTreeHash::first_two_bytes}) == stream);
    // In pieces of a few hundred bytes, chosen by the input, on two threads:
    // the same stream, through the state each piece's search hands the next.
    if (size > 0) {
        const std::size_t piece = 256 + 2 * std::size_t{data[0]} * 4;
        FUZZ_CHECK(flaglz_encode_keyed(input, 2, {}, flaglz_search_key, piece) == stream);
    }

    std::vector<std::uint8_t> block;
    std::vector<std::uint8_t> paired;
    const bool fits = runlz_encode(input, block);
    FUZZ_CHECK(runlz_encode_keyed(input, paired, MatchTreeKey{MatchTreeHash::first_two_bytes}) == fits &&
               paired == block);
    if (fits) {
        FUZZ_CHECK(support::runlz_reference_decode(block, std::numeric_limits<std::size_t>::max()) ==
                   support::Bytes(input.begin(), input.end()));
    } else {
        FUZZ_CHECK(size > 0xFFFF * 8 / 9); // only data this large can overflow the payload
    }
    return 0;
}
