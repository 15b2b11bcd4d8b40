// The flag-bit decoder against the plain reference: the same written count
// and bytes at every capacity, tight ones included, and nothing changed past
// the written count but its window of zeros. Then the resumable decode as
// the song tools run it: into 5 * n, and where that is too small, counted
// from where it stopped, grown to exactly the decoded size and resumed.
// Last, where the decode stands at a few output positions: the input up to
// a position's `after` decodes at least that far, one byte less does not,
// and the input up to its `before` decodes no further.
#include "flaglz/flaglz.hpp"
#include "fuzz/fuzz_check.hpp"
#include "tests/support/decode_window.hpp"
#include "tests/support/reference.hpp"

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
        FUZZ_CHECK(!support::first_byte_changed_past({out.get(), capacity}, written, capacity,
                                                     flaglz_zeroed_tail_bytes, 0xA5));
    }

    const std::size_t first = 5 * size;
    std::unique_ptr<std::uint8_t[]> image(new std::uint8_t[std::max(first, full.size()) + 1]);
    std::memset(image.get(), 0, std::max(first, full.size()) + 1);
    // How the stream ends (used up, or at a malformed token) does not depend
    // on the room the decode had, nor on resuming it.
    const std::size_t roomy_size = std::max(first, full.size()) + 64;
    std::unique_ptr<std::uint8_t[]> roomy(new std::uint8_t[roomy_size]);
    FlaglzCursor whole_at;
    const FlaglzStop whole = flaglz_decode_from(input, std::span(roomy.get(), roomy_size), whole_at);
    FUZZ_CHECK(whole != FlaglzStop::needs_room && whole_at.out_pos == full.size());
    FlaglzCursor at;
    FlaglzStop stop = flaglz_decode_from(input, std::span(image.get(), first), at);
    if (stop == FlaglzStop::needs_room) {
        FUZZ_CHECK(full.size() > first && at.out_pos <= first);
        FUZZ_CHECK(flaglz_decoded_size(input, at) == full.size());
        stop = flaglz_decode_from(input, std::span(image.get(), full.size()), at);
    }
    FUZZ_CHECK(stop == whole);
    FUZZ_CHECK(at.out_pos == full.size());
    FUZZ_CHECK(std::equal(full.begin(), full.end(), image.get()));
    // Zero past the data, as a zero-filled image must stay.
    const std::size_t end = std::max(first, full.size());
    FUZZ_CHECK(
        std::all_of(image.get() + full.size(), image.get() + end + 1, [](std::uint8_t b) { return b == 0; }));

    const std::size_t positions[] = {0, full.size() / 3, full.size() / 2, full.size(), full.size() + 1};
    FlaglzPlace places[std::size(positions)];
    FlaglzCursor from;
    flaglz_places(input, from, positions, places);
    for (std::size_t k = 0; k < std::size(positions); ++k) {
        const std::size_t p = positions[k];
        const FlaglzPlace place = places[k];
        FUZZ_CHECK(place.before <= place.after && place.after <= size);
        FUZZ_CHECK(k == 0 || (places[k - 1].before <= place.before && places[k - 1].after <= place.after));
        FUZZ_CHECK(flaglz_decoded_size(input.first(place.before)) <= p);
        if (p > full.size()) {
            FUZZ_CHECK(place.after == size);
            continue;
        }
        FUZZ_CHECK(flaglz_decoded_size(input.first(place.after)) >= p);
        FUZZ_CHECK(place.after == 0 || flaglz_decoded_size(input.first(place.after - 1)) < p);
    }
    return 0;
}
