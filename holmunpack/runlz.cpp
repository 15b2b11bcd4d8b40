// Run-table LZ decoder: one table lookup per flag byte, literal runs moved
// whole, back-references copied in doubling blocks.
#include "runlz.hpp"

#include <algorithm>
#include <cstring>

RunTable build_run_table() {
    RunTable table{};
    for (unsigned value = 0; value < table.size(); ++value) {
        RunTableRow& row = table[value];
        int last = -1; // index of the last entry filled
        for (unsigned bit = 0; bit < runlz_tokens_per_flag; ++bit) {
            const bool reference = (value >> bit & 1u) != 0;
            if (reference || last < 0 || row[static_cast<std::size_t>(last)] == 0)
                row[static_cast<std::size_t>(++last)] = 0;
            if (!reference) ++row[static_cast<std::size_t>(last)];
        }
        if (last < static_cast<int>(runlz_tokens_per_flag) - 1)
            row[static_cast<std::size_t>(last + 1)] = run_table_end;
    }
    return table;
}

namespace {

// Copies `length` bytes to out[pos..] from `distance` bytes back. Blocks start
// at min(distance, length) and double, all read from out[pos - distance]; each
// block's source is already written and ends where the block begins, so plain
// memcpy gives the same bytes as the byte-by-byte overlapping copy.
void copy_back_reference(std::uint8_t* out, std::size_t pos, std::size_t distance, std::size_t length) {
    const std::uint8_t* src = out + pos - distance;
    std::uint8_t* dst = out + pos;
    std::size_t block = std::min(distance, length);
    for (std::size_t done = 0; done < length; block *= 2) {
        const std::size_t step = std::min(block, length - done);
        std::memcpy(dst + done, src, step);
        done += step;
    }
}

} // namespace

std::size_t runlz_decode(const RunTable& table, std::span<std::uint8_t> output,
                         std::span<const std::uint8_t> block) {
    // in_end is n; token_pos the token cursor; out_pos <= capacity throughout.
    const std::size_t in_end = block.size();
    const std::size_t capacity = output.size();
    if (in_end < runlz_header_bytes) return 0;
    std::size_t flag_pos = runlz_header_bytes;
    std::size_t token_pos = runlz_header_bytes + read_le16(block, runlz_flag_length_field);
    std::size_t out_pos = 0;
    if (token_pos >= in_end) return 0;

    do {
        // Each flag byte yields at least one token byte, so the flag cursor
        // never passes the token cursor; it is never compared with F.
        assert(flag_pos <= token_pos);
        for (const std::int8_t entry : table[block[flag_pos++]]) {
            if (token_pos >= in_end) return out_pos;
            if (entry == run_table_end) break;
            if (entry > 0) {
                const std::size_t wanted = static_cast<std::size_t>(entry);
                const std::size_t run = std::min({wanted, in_end - token_pos, capacity - out_pos});
                if (run > 0) std::memcpy(output.data() + out_pos, block.data() + token_pos, run);
                token_pos += run;
                out_pos += run;
                if (run < wanted) return out_pos;
            } else {
                if (in_end - token_pos < 2) return out_pos;
                const std::size_t distance = std::size_t{block[token_pos]} + 1;
                std::size_t length = std::size_t{block[token_pos + 1]} + runlz_length_min;
                if (distance > out_pos) return out_pos;
                token_pos += 2;
                const bool cut = length > capacity - out_pos;
                if (cut) length = capacity - out_pos;
                copy_back_reference(output.data(), out_pos, distance, length);
                out_pos += length;
                if (cut) return out_pos;
            }
        }
    } while (token_pos < in_end);
    return out_pos;
}
