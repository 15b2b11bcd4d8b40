// The flag-bit decoder against the plain reference: the same written count
// and bytes at every capacity, tight ones included, and nothing touched past
// the written count.
#include "flaglz.hpp"
#include "fuzz_check.hpp"
#include "reference.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const support::Bytes full =
        support::flaglz_reference_decode(input, std::numeric_limits<std::size_t>::max());
    FUZZ_CHECK(flaglz_decoded_size(input) == full.size());

    const std::size_t capacities[] = {
        0, 1, full.size() / 2, full.size() ? full.size() - 1 : 0, full.size(), full.size() + 13, 5 * size};
    for (const std::size_t capacity : capacities) {
        // Exactly `capacity` bytes, so ASan sees any write past the end.
        std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[capacity == 0 ? 1 : capacity]);
        std::memset(out.get(), 0xA5, capacity);
        std::size_t written = 0;
        flaglz_decode(input, std::span(out.get(), capacity), written);
        FUZZ_CHECK(written == std::min(capacity, full.size()));
        FUZZ_CHECK(std::equal(out.get(), out.get() + written, full.begin()));
        FUZZ_CHECK(
            std::all_of(out.get() + written, out.get() + capacity, [](std::uint8_t b) { return b == 0xA5; }));
    }
    return 0;
}
