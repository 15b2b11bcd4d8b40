// The archives' byte orders, read and written a byte at a time at a
// position of a buffer, so nothing depends on the host's order or
// alignment. The song archives are big-endian, the chunk archive
// little-endian. The caller keeps the access inside the buffer; an assert
// checks it in debug builds.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>

inline std::uint16_t read_be16(std::span<const std::uint8_t> buf, std::size_t pos) {
    assert(pos <= buf.size() && buf.size() - pos >= 2);
    return static_cast<std::uint16_t>(buf[pos] << 8 | buf[pos + 1]);
}

inline std::uint32_t read_be32(std::span<const std::uint8_t> buf, std::size_t pos) {
    assert(pos <= buf.size() && buf.size() - pos >= 4);
    return std::uint32_t{buf[pos]} << 24 | std::uint32_t{buf[pos + 1]} << 16 |
           std::uint32_t{buf[pos + 2]} << 8 | std::uint32_t{buf[pos + 3]};
}

inline std::uint16_t read_le16(std::span<const std::uint8_t> buf, std::size_t pos) {
    assert(pos <= buf.size() && buf.size() - pos >= 2);
    return static_cast<std::uint16_t>(buf[pos] | buf[pos + 1] << 8);
}

inline std::uint32_t read_le32(std::span<const std::uint8_t> buf, std::size_t pos) {
    assert(pos <= buf.size() && buf.size() - pos >= 4);
    return std::uint32_t{buf[pos]} | std::uint32_t{buf[pos + 1]} << 8 | std::uint32_t{buf[pos + 2]} << 16 |
           std::uint32_t{buf[pos + 3]} << 24;
}

inline void write_be16(std::span<std::uint8_t> buf, std::size_t pos, std::uint16_t value) {
    assert(pos <= buf.size() && buf.size() - pos >= 2);
    buf[pos] = static_cast<std::uint8_t>(value >> 8);
    buf[pos + 1] = static_cast<std::uint8_t>(value);
}

inline void write_be32(std::span<std::uint8_t> buf, std::size_t pos, std::uint32_t value) {
    assert(pos <= buf.size() && buf.size() - pos >= 4);
    for (std::size_t k = 0; k < 4; ++k)
        buf[pos + k] = static_cast<std::uint8_t>(value >> (24 - 8 * k));
}

inline void write_le16(std::span<std::uint8_t> buf, std::size_t pos, std::uint16_t value) {
    assert(pos <= buf.size() && buf.size() - pos >= 2);
    buf[pos] = static_cast<std::uint8_t>(value);
    buf[pos + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void write_le32(std::span<std::uint8_t> buf, std::size_t pos, std::uint32_t value) {
    assert(pos <= buf.size() && buf.size() - pos >= 4);
    for (std::size_t k = 0; k < 4; ++k)
        buf[pos + k] = static_cast<std::uint8_t>(value >> (8 * k));
}
