// The basic helpers every test, fuzzer and benchmark uses: a byte string,
// text as bytes, joining two, and whole files read and written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace support {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text);

inline Bytes concat(Bytes a, std::span<const std::uint8_t> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes concat(Bytes a, std::initializer_list<std::uint8_t> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// `size` bytes drawn from the first `letters` lower-case letters, the same
// for the same seed: a body that packs a little.
Bytes random_letters(std::size_t size, unsigned seed, unsigned letters);

// `size` bytes of noise, the same for the same seed.
Bytes random_bytes(std::size_t size, unsigned seed);

// About `size` bytes of a few words in random order: text that packs well.
Bytes word_text(std::size_t size, unsigned seed);

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
Bytes read_file(const std::filesystem::path& path);

} // namespace support
