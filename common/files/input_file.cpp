/*
 * Reads an opened path or standard input to its end, or up to a limit, into one growing heap
 * buffer. The stream's facts are recorded first and pick the starting capacity; then a loop grows
 * the buffer when full, reads a piece and asks the caller for the limit again. The fixed-limit
 * overload runs the same loop with a callback that ignores the bytes.
 */
#include "common/files/input_file.hpp"

#include "common/files/file_platform.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

} // namespace

InputRead read_whole_input(const char* path, std::size_t limit, InputBytes& input) {
    return read_whole_input(
        path, [limit](std::span<const std::uint8_t>) { return limit; }, input);
}

InputRead read_whole_input(const char* path,
                           const std::function<std::size_t(std::span<const std::uint8_t>)>& limit_for,
                           InputBytes& input) {
    const bool from_stdin = std::strcmp(path, standard_input_name) == 0;
    // Cleared so that a failure which sets no errno is reported as EIO, not as some earlier call's
    // error.
    errno = 0;
    // Standard input stays out of the handle, so returning never closes it.
    FileHandle opened(from_stdin ? nullptr : std::fopen(path, "rb"));
    std::FILE* const file = from_stdin ? stdin : opened.get();
    if (!file) {
        input.error = {errno != 0 ? errno : EIO, std::generic_category()};
        return InputRead::cant_open;
    }
    if (from_stdin) set_binary_mode(file);
    const StreamFacts facts = stream_facts(file);
    input.identity = facts.identity;
    input.regular = facts.regular;
    input.length = facts.length;
    input.modified = facts.modified;
    // Some hosts open a folder for reading, but it has no bytes to give.
    if (facts.folder) {
        input.error = std::make_error_code(std::errc::is_a_directory);
        return InputRead::cant_open;
    }

    std::size_t limit = limit_for({});
    constexpr std::size_t first_capacity = 65536;
    std::size_t capacity = first_capacity;
    // A 10-byte file gets 11 bytes: one read returns 10, the next returns 0, with no growth.
    // Comparing with the limit first also keeps the cast and the + 1 from overflowing.
    if (facts.regular) {
        // One spare byte lets the read that meets end of file land in the buffer.
        capacity = facts.length >= limit ? limit : static_cast<std::size_t>(facts.length) + 1;
    }
    if (capacity > limit) capacity = limit;
    input.data = allocate_bytes(capacity, false);
    if (!input.data) return InputRead::out_of_memory;
    input.size = 0;
    while (input.size < limit) {
        if (input.size == capacity) {
            // Halving the limit avoids overflow in the doubling: at 65536 with a limit of 100000,
            // the buffer grows to 100000.
            std::size_t grown = capacity > limit / 2 ? limit : 2 * capacity;
            // A regular file whose limit has grown since: its own length, once.
            if (facts.regular && facts.length >= capacity && facts.length < limit)
                grown = std::max(grown, static_cast<std::size_t>(facts.length) + 1);
            auto* moved = static_cast<std::uint8_t*>(std::realloc(input.data.get(), grown));
            if (!moved) return InputRead::out_of_memory;
            // realloc has already disposed of the old block, so reset must not free it again.
            static_cast<void>(input.data.release());
            input.data.reset(moved);
            capacity = grown;
        }
        const std::size_t got = std::fread(input.data.get() + input.size, 1, capacity - input.size, file);
        input.size += got;
        limit = std::max(input.size, limit_for(input.bytes()));
        // A short read is not the end, as pipes deliver pieces; only an empty one is.
        if (got == 0) {
            if (std::ferror(file)) {
                input.error = {errno != 0 ? errno : EIO, std::generic_category()};
                return InputRead::cant_open;
            }
            break;
        }
    }
    return InputRead::ok;
}
