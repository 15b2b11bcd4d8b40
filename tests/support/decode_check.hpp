// The check every decoder test makes of an output area that was filled with
// a marker byte before the decode: the data is right, the bytes just past it
// are the marker or zero (a decoder may zero a window there), and nothing
// further on changed.
#pragma once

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
    const std::size_t window_end = std::min({data.size() + zero_window, capacity, out.size()});
    for (std::size_t i = data.size(); i < out.size(); ++i) {
        const bool may_be_zero = i < window_end;
        if (out[i] != marker && !(may_be_zero && out[i] == 0))
            return ::testing::AssertionFailure() << "byte " << i << " past the data (" << data.size()
                                                 << " bytes, capacity " << capacity << ") is " << int{out[i]};
    }
    return ::testing::AssertionSuccess();
}

} // namespace support
