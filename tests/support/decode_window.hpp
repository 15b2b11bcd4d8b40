// The rule for what a decode may change in an output area that was filled
// with a marker byte: past the data, only a window of zeros the decoder's
// contract allows, and only within the capacity it was given. Shared by the
// decoder tests and the fuzz targets.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace support {

// The first byte of `out` past `written` the decode should not have changed; nullopt when none.
inline std::optional<std::size_t> first_byte_changed_past(std::span<const std::uint8_t> out,
                                                          std::size_t written, std::size_t capacity,
                                                          std::size_t zero_window, std::uint8_t marker) {
    const std::size_t window_end = std::min({written + zero_window, capacity, out.size()});
    for (std::size_t i = written; i < out.size(); ++i)
        if (out[i] != marker && !(i < window_end && out[i] == 0)) return i;
    return std::nullopt;
}

} // namespace support
