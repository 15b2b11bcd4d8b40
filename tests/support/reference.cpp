/*
 * Decodes both LZ formats into a buffer of at most capacity bytes. Running out of input, filling
 * the capacity and meeting a back-reference before the start all end the same way: the bytes
 * written so far are returned, with no sign of which it was. The flag-bit decoder takes flags and
 * data from one shared cursor, while the run-table decoder walks two cursors, one per area.
 */
#include "tests/support/reference.hpp"

#include <algorithm>

namespace support {

Bytes flaglz_reference_decode(std::span<const std::uint8_t> input, std::size_t capacity) {
    Bytes out;
    // Room for the most a stream can give (an extended match of 256 from 3
    // bytes and a bit), so a timed decode never reallocates.
    out.reserve(std::min(capacity, input.size() / 3 * 257 + 8));
    std::size_t remaining = input.size();
    std::size_t in_pos = 0;
    unsigned flags = 0;
    // One, not zero: the first call of bit counts it down to 0 and so loads a flag byte.
    int bits_left = 1;
    bool starved = false; // a bit was needed and no flag byte was left
    const auto bit = [&] {
        if (--bits_left > 0) {
            flags <<= 1;
        } else if (remaining == 0) {
            starved = true;
            return false;
        } else {
            flags = input[in_pos++];
            --remaining;
            bits_left = 8;
        }
        return (flags & 0x80) != 0;
    };
    // Does no check of its own; each caller must first make sure enough input remains.
    const auto byte = [&] {
        --remaining;
        return input[in_pos++];
    };
    for (;;) {
        const bool literal = bit();
        // Every token needs at least one more data byte, so unused flag bits after the last token
        // end the decoding here.
        if (starved || remaining == 0) return out;
        if (literal) {
            if (out.size() == capacity) return out;
            out.push_back(byte());
            continue;
        }
        const bool long_match = bit();
        if (starved) return out;
        std::size_t distance;
        std::size_t length;
        if (long_match) {
            if (remaining < 2) return out;
            // Read in its own statement because the operands of | have no fixed evaluation order.
            const unsigned high = byte();
            const unsigned word = high << 8 | byte();
            // For 0xFFF9 this gives 8192 - 8191 = 1, and the low bits 1 give length 3.
            distance = 8192 - (word >> 3);
            length = (word & 7) + 2;
            if ((word & 7) == 0) {
                if (remaining < 1) return out;
                length = std::size_t{byte()} + 1;
            }
        } else {
            const bool b1 = bit();
            const bool b2 = !starved && bit();
            if (starved || remaining < 1) return out;
            length = 2 + 2 * std::size_t{b1} + std::size_t{b2};
            distance = 256 - std::size_t{byte()};
        }
        if (distance > out.size()) return out;
        for (std::size_t i = 0; i < length; ++i) {
            // Tested per byte, so a match that crosses the capacity is kept up to it.
            if (out.size() == capacity) return out;
            out.push_back(out[out.size() - distance]);
        }
    }
}

Bytes runlz_reference_decode(std::span<const std::uint8_t> block, std::size_t capacity) {
    Bytes out;
    out.reserve(std::min(capacity, block.size() / 2 * 258 + 8));
    const std::size_t n = block.size();
    if (n < 4) return out;
    std::size_t flag_pos = 4;
    // Skips the flag area, whose size is in bytes 2 and 3. The payload size in bytes 0 and 1 is
    // not used; the end is the block's own size.
    std::size_t t = 4 + (std::size_t{block[2]} | std::size_t{block[3]} << 8);
    while (t < n) {
        // This stays in bounds whatever the header says: flag_pos starts no later than t, and each
        // full round moves it by 1 and t by at least 8.
        const unsigned flags = block[flag_pos++];
        for (unsigned b = 0; b < 8; ++b) {
            if (t >= n) return out;
            if ((flags >> b & 1) == 0) {
                if (out.size() == capacity) return out;
                out.push_back(block[t++]);
                continue;
            }
            // A back-reference takes two bytes, so one cut in half writes nothing.
            if (n - t < 2) return out;
            const std::size_t distance = std::size_t{block[t]} + 1;
            const std::size_t length = std::size_t{block[t + 1]} + 3;
            if (distance > out.size()) return out;
            t += 2;
            for (std::size_t i = 0; i < length; ++i) {
                if (out.size() == capacity) return out;
                out.push_back(out[out.size() - distance]);
            }
        }
    }
    return out;
}

} // namespace support
