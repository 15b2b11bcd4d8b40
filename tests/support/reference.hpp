// Reference decoders: the plainest reading of each LZ scheme, one bit and
// one byte at a time, with the same rules for malformed input as our
// decoders in flaglz/ and holmunpack/. Whatever fast paths those grow, they
// must give the same written count and bytes as these on every input and
// capacity.
#pragma once

#include "tests/support/packers.hpp"

#include <cstddef>
#include <span>

namespace support {

// Flag-bit LZ, straight from the stream: a flag register, a bits-left
// counter and a count of the input bytes remaining.
Bytes flaglz_reference_decode(std::span<const std::uint8_t> input, std::size_t capacity);

// Run-table LZ without a run table: each flag bit in turn, the end test
// before each token.
Bytes runlz_reference_decode(std::span<const std::uint8_t> block, std::size_t capacity);

} // namespace support
