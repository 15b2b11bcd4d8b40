// Run-table LZ decoder: one table lookup per flag byte, literal runs moved
// whole, back-references copied in doubling blocks. A fast loop takes whole
// flag bytes while their worst case fits in the input and the room left; a
// careful loop, checking every token, finishes.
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

// Fixed-width moves, through a local so that source and destination may overlap.
template <std::size_t N>
void move(std::uint8_t* dst, const std::uint8_t* src) {
    std::uint8_t block[N];
    std::memcpy(block, src, N);
    std::memcpy(dst, block, N);
}

// Copies `length` bytes to out[pos..] from `distance` bytes back. Blocks start
// at min(distance, length) and double, all read from out[pos - distance]; each
// block's source is already written and ends where the block begins, so plain
// copies give the same bytes as the byte-by-byte overlapping copy. `Wide`
// moves each block in 16-byte steps that may run up to 15 bytes past it: the
// next block overwrites them, and past the last block they are the fast
// loop's to put back (TailGuard).
template <bool Wide>
void copy_back_reference(std::uint8_t* out, std::size_t pos, std::size_t distance, std::size_t length) {
    const std::uint8_t* src = out + pos - distance;
    std::uint8_t* dst = out + pos;
    std::size_t block = std::min(distance, length);
    for (std::size_t done = 0; done < length; block *= 2) {
        const std::size_t step = std::min(block, length - done);
        if constexpr (Wide) {
            for (std::size_t i = 0; i < step; i += 16)
                move<16>(dst + done + i, src + i);
        } else {
            std::memcpy(dst + done, src, step);
        }
        done += step;
    }
}

// The fast loop's moves may write up to 15 bytes past their token, so the
// bytes just past out_pos are not always the caller's. Before each token
// writes, the guard keeps the caller's bytes that the token may reach, in a
// linear buffer indexed by output position (stores only, so no load waits on
// them); when the loop ends it puts out[out_pos, out_pos + 16) back, and
// nothing past the written count differs from what the caller had (the
// chunk index relies on its zero fill). The flag-bit decoder guards its fast
// loop the same way; the tools share no code, so each has its own.
struct TailGuard {
    static constexpr std::size_t bytes = 4096;
    static constexpr std::size_t token_max = runlz_length_max;
    std::uint8_t saved[bytes];
    std::size_t first = 0; // output position of saved[0]

    void start(const std::uint8_t* out, std::size_t pos) {
        first = pos;
        std::memcpy(saved, out + pos, 16);
    }
    // Invariant: saved holds the caller's out[pos, pos + 16). A token of
    // `length` bytes moves that window to pos + length; out[pos + 16, ...)
    // is still the caller's, so keeping 16 bytes from there (or from the new
    // window itself, for a long token) keeps the invariant.
    void keep(const std::uint8_t* out, std::size_t pos, std::size_t length) {
        if (pos - first + token_max + 32 > bytes) {
            std::memmove(saved, saved + (pos - first), 16);
            first = pos;
        }
        const std::size_t from = length < 16 ? pos + 16 : pos + length;
        std::memcpy(saved + (from - first), out + from, 16);
    }
    void restore(std::uint8_t* out, std::size_t pos) const {
        std::memcpy(out + pos, saved + (pos - first), 16);
    }
};

struct Cursor {
    std::span<const std::uint8_t> block;
    std::span<std::uint8_t> output;
    std::size_t flag_pos;
    std::size_t token_pos;
    std::size_t out_pos = 0;
};

// Worst cases of one flag byte: 16 token bytes taken plus an eight-byte
// literal move's overreach; eight 258-byte copies and the 16 bytes past them
// that the tail guard reads.
constexpr std::size_t fast_input_margin = 2 * runlz_tokens_per_flag + 8;
constexpr std::size_t fast_output_margin = runlz_tokens_per_flag * runlz_length_max + 32;

// Whole flag bytes while their worst case fits; leaves `c` at a flag byte
// boundary. Returns false when a malformed back-reference ended the decode.
bool decode_fast(const RunTable& table, Cursor& c) {
    const std::size_t in_end = c.block.size();
    const std::size_t capacity = c.output.size();
    const std::uint8_t* in = c.block.data();
    std::uint8_t* out = c.output.data();
    if (in_end - c.token_pos < fast_input_margin || capacity - c.out_pos < fast_output_margin) return true;
    TailGuard guard;
    guard.start(out, c.out_pos);
    bool well_formed = true;
    while (well_formed && in_end - c.token_pos >= fast_input_margin &&
           capacity - c.out_pos >= fast_output_margin) {
        for (const std::int8_t entry : table[in[c.flag_pos++]]) {
            if (entry == run_table_end) break;
            if (entry > 0) {
                const std::size_t run = static_cast<std::size_t>(entry);
                guard.keep(out, c.out_pos, run);
                move<8>(out + c.out_pos, in + c.token_pos);
                c.token_pos += run;
                c.out_pos += run;
                continue;
            }
            const std::size_t distance = std::size_t{in[c.token_pos]} + 1;
            const std::size_t length = std::size_t{in[c.token_pos + 1]} + runlz_length_min;
            if (distance > c.out_pos) {
                well_formed = false;
                break;
            }
            c.token_pos += 2;
            guard.keep(out, c.out_pos, length);
            copy_back_reference<true>(out, c.out_pos, distance, length);
            c.out_pos += length;
        }
    }
    guard.restore(out, c.out_pos);
    return well_formed;
}

} // namespace

std::size_t runlz_decode(const RunTable& table, std::span<std::uint8_t> output,
                         std::span<const std::uint8_t> block) {
    // in_end is n; token_pos the token cursor; out_pos <= capacity throughout.
    const std::size_t in_end = block.size();
    const std::size_t capacity = output.size();
    if (in_end < runlz_header_bytes) return 0;
    Cursor c{block, output, runlz_header_bytes,
             runlz_header_bytes + read_le16(block, runlz_flag_length_field)};
    if (c.token_pos >= in_end) return 0;
    if (!decode_fast(table, c)) return c.out_pos;

    while (c.token_pos < in_end) {
        // Each flag byte yields at least one token byte, so the flag cursor
        // never passes the token cursor; it is never compared with F.
        assert(c.flag_pos <= c.token_pos);
        for (const std::int8_t entry : table[block[c.flag_pos++]]) {
            if (c.token_pos >= in_end) return c.out_pos;
            if (entry == run_table_end) break;
            if (entry > 0) {
                const std::size_t wanted = static_cast<std::size_t>(entry);
                const std::size_t run = std::min({wanted, in_end - c.token_pos, capacity - c.out_pos});
                if (run > 0) std::memcpy(output.data() + c.out_pos, block.data() + c.token_pos, run);
                c.token_pos += run;
                c.out_pos += run;
                if (run < wanted) return c.out_pos;
            } else {
                if (in_end - c.token_pos < 2) return c.out_pos;
                const std::size_t distance = std::size_t{block[c.token_pos]} + 1;
                std::size_t length = std::size_t{block[c.token_pos + 1]} + runlz_length_min;
                if (distance > c.out_pos) return c.out_pos;
                c.token_pos += 2;
                const bool cut = length > capacity - c.out_pos;
                if (cut) length = capacity - c.out_pos;
                copy_back_reference<false>(output.data(), c.out_pos, distance, length);
                c.out_pos += length;
                if (cut) return c.out_pos;
            }
        }
    }
    return c.out_pos;
}
