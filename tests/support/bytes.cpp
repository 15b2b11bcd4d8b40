/*
 * Makes and moves the byte strings the tests work on: text as bytes, repeatable random data, and
 * whole files. Each generator seeds its own engine, so calls don't affect one another.
 */
#include "tests/support/bytes.hpp"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace support {

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// `letters` must be 1 to 26: zero would divide by zero, more would leave the lower-case letters.
Bytes random_letters(std::size_t size, unsigned seed, unsigned letters) {
    std::mt19937 rng(seed);
    Bytes b(size);
    for (auto& x : b)
        x = static_cast<std::uint8_t>(rng() % letters + 'a');
    return b;
}

Bytes random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(size);
    for (auto& x : b)
        x = static_cast<std::uint8_t>(rng());
    return b;
}

Bytes word_text(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    const std::string_view words[] = {"note ", "rest ", "tempo ", "volume ", "loop ", "\n"};
    Bytes text;
    // Words are added whole, so the text can run up to 6 bytes over `size`.
    while (text.size() < size) {
        const std::string_view w = words[rng() % 6];
        text.insert(text.end(), w.begin(), w.end());
    }
    return text;
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open shows here too, as the stream stays in its failed state.
    if (!f) throw std::runtime_error("can't write " + path.string());
}

// A file that can't be opened reads as empty.
Bytes read_file(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

} // namespace support
