// The check every decoder test makes of an output area that was filled with
// a marker byte before the decode: the data is right, the bytes just past it
// are the marker or zero (a decoder may zero a window there), and nothing
// further on changed.
#pragma once

#include "tests/support/decode_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace support {

inline ::testing::AssertionResult decoded_as(std::span<const std::uint8_t> out,
                                             std::span<const std::uint8_t> data, std::size_t capacity,
                                             std::size_t zero_window, std::uint8_t marker) {
    if (data.size() > out.size() || !std::equal(data.begin(), data.end(), out.begin()))
        return ::testing::AssertionFailure() << "the decoded data differs";
    if (const auto i = first_byte_changed_past(out, data.size(), capacity, zero_window, marker))
        return ::testing::AssertionFailure() << "byte " << *i << " past the data (" << data.size()
                                             << " bytes, capacity " << capacity << ") is " << int{out[*i]};
    return ::testing::AssertionSuccess();
}

} // namespace support
