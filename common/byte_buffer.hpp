// An owned block of bytes from malloc, freed with free, so that realloc can
// grow it in place; shared by the tools' frame and the codecs' image code.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using ByteBuffer = std::unique_ptr<std::uint8_t[], FreeDeleter>;

// A zero-length buffer still gets a real pointer, so spans over it are valid.
inline ByteBuffer allocate_bytes(std::size_t size, bool zeroed) {
    const std::size_t bytes = size == 0 ? 1 : size;
    return ByteBuffer(static_cast<std::uint8_t*>(zeroed ? std::calloc(bytes, 1) : std::malloc(bytes)));
}
