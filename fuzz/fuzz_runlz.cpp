// The run-table decoder against the plain reference: the same written count
// and bytes at every capacity, and nothing changed past the written count but
// its window of zeros.
#include "fuzz/fuzz_check.hpp"
#include "holmunpack/runlz.hpp"
#include "tests/support/decode_window.hpp"
#include "tests/support/reference.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const RunTable table = build_run_table();
    const std::span<const std::uint8_t> block(data, size);
    const support::Bytes full =
        support::runlz_reference_decode(block, std::numeric_limits<std::size_t>::max());

    const std::size_t capacities[] = {
        0, 1, full.size() / 2, full.size() ? full.size() - 1 : 0, full.size(), full.size() + 13, 1024, 65536};
    for (const std::size_t capacity : capacities) {
        std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[capacity == 0 ? 1 : capacity]);
        std::memset(out.get(), 0xA5, capacity);
        const std::size_t written = runlz_decode(table, std::span(out.get(), capacity), block);
        FUZZ_CHECK(written == std::min(capacity, full.size()));
        FUZZ_CHECK(std::equal(out.get(), out.get() + written, full.begin()));
        FUZZ_CHECK(!support::first_byte_changed_past({out.get(), capacity}, written, capacity,
                                                     runlz_zeroed_tail_bytes, 0xA5));
    }
    return 0;
}
