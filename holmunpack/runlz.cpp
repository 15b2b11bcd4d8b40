// Run-table LZ decoder: one table lookup per flag byte, literal runs moved
// whole, back-references copied in doubling blocks. A fast loop takes whole
// flag bytes while their worst case fits in the input and the room left,
// then, near the end of the room, while what their own tokens say fits
// (else the last 2 KiB of every 64 KiB chunk would fall to the slow loop); a
// careful loop, checking every token, finishes. The fast loop's moves may
// leave garbage in up to 31 bytes past the decode front, which the next
// token overwrites and the loop zeroes when it ends (runlz_zeroed_tail_bytes).
#include "holmunpack/runlz.hpp"

#include "common/fast_copy.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <type_traits>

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

// The fast loop's copy: the same bytes, in 16-, 8-byte moves or period
// stores that may leave garbage in up to 31 bytes past the copy. From 8
// bytes back on, each move reads only bytes the moves before it have
// written; nearer, the period is laid out in a word and stored whole.
inline void copy_back_reference_wide(std::uint8_t* dst, std::size_t distance, std::size_t length) {
    const std::uint8_t* src = dst - distance;
    if (length <= 16 && length <= distance) {
        move_bytes<16>(dst, src); // the most of them: one move, whose bytes all lie before dst
    } else if (distance >= 16) {
        // 32 bytes a step: most longer copies take one, with no exit to
        // mispredict on their lengths.
        for (std::size_t i = 0;; i += 32) {
            move_bytes<16>(dst + i, src + i);
            move_bytes<16>(dst + i + 16, src + i + 16);
            if (i + 32 >= length) break;
        }
    } else if (distance >= 8) {
        for (std::size_t i = 0; i < length; i += 8)
            move_bytes<8>(dst + i, src + i);
    } else {
        copy_short_period(dst, distance, length);
    }
}

struct Cursor {
    std::span<const std::uint8_t> block;
    std::span<std::uint8_t> output;
    std::size_t flag_pos;
    std::size_t token_pos;
    std::size_t out_pos = 0;
};

// Worst cases of one flag byte: 16 token bytes taken plus an eight-byte
// literal move's overreach; eight 258-byte copies, their overreach and the
// zeroed window.
constexpr std::size_t fast_input_margin = 2 * runlz_tokens_per_flag + 8;
constexpr std::size_t fast_output_margin =
    runlz_tokens_per_flag * runlz_length_max + 2 * runlz_zeroed_tail_bytes;

// The least room a flag byte needs: eight literals and the zeroed window.
constexpr std::size_t fast_room_min = runlz_tokens_per_flag + runlz_zeroed_tail_bytes;

// Whole flag bytes while they fit; leaves `c` at a flag byte boundary. The
// state lives in locals, so stores through the output pointer can't make the
// compiler reload it. Returns false when a malformed back-reference ended
// the decode; it writes nothing.
bool decode_fast(Cursor& c) {
    const std::uint8_t* const in = c.block.data();
    std::uint8_t* const out = c.output.data();
    const std::size_t room = c.output.size() - c.out_pos;
    if (c.block.size() - c.token_pos < fast_input_margin || room < fast_room_min) return true;
    const std::uint8_t* flag = in + c.flag_pos;
    const std::uint8_t* ip = in + c.token_pos;
    const std::uint8_t* const ip_limit = in + (c.block.size() - fast_input_margin);
    std::uint8_t* op = out + c.out_pos;
    std::uint8_t* const op_end = out + c.output.size();
    // The worst case fits while op < op_stop: never, with less room than it.
    std::uint8_t* const op_stop = op_end - std::min(room, fast_output_margin - 1);
    // One flag byte: its set bits are its back-references; the literals
    // before each (a run of 0 to 7) and after the last (0 to 8) move in one
    // block each. These are the runs the run table lists, found by a scan of
    // the bits rather than a walk of the row. False for a malformed
    // back-reference, which writes nothing.
    const auto take = [&](unsigned bits, auto checked) {
        const auto tail = static_cast<unsigned>(std::countl_zero(static_cast<std::uint8_t>(bits)));
        while (bits != 0) {
            const auto run = static_cast<unsigned>(std::countr_zero(bits));
            move_bytes<8>(op, ip);
            ip += run;
            op += run;
            bits >>= run + 1;
            const std::size_t distance = std::size_t{ip[0]} + 1;
            const std::size_t length = std::size_t{ip[1]} + runlz_length_min;
            if constexpr (decltype(checked)::value)
                if (distance > static_cast<std::size_t>(op - out)) return false;
            ip += 2;
            copy_back_reference_wide(op, distance, length);
            op += length;
        }
        move_bytes<8>(op, ip);
        ip += tail;
        op += tail;
        return true;
    };
    bool well_formed = true;
    // Past the first 256 bytes no distance reaches before the output, and
    // the check goes.
    constexpr std::ptrdiff_t distance_max = 256;
    while (ip <= ip_limit && op < op_stop && op - out < distance_max) {
        if (!take(*flag++, std::true_type{})) {
            well_formed = false;
            break;
        }
    }
    while (well_formed && ip <= ip_limit && op < op_stop)
        take(*flag++, std::false_type{});
    // Near the end of the room, a flag byte is taken while its own tokens
    // fit: what its back-references' lengths say, eight literals at most,
    // and the moves' overreach, which the zeroed window covers.
    while (well_formed && ip <= ip_limit) {
        const unsigned bits = *flag;
        std::size_t need = fast_room_min;
        unsigned before = 0; // the back-references before this one
        for (unsigned rest = bits; rest != 0; rest &= rest - 1, ++before)
            need += std::size_t{ip[static_cast<unsigned>(std::countr_zero(rest)) + before + 1]} +
                    runlz_length_min;
        if (need > static_cast<std::size_t>(op_end - op)) break;
        ++flag;
        well_formed = take(bits, std::true_type{});
    }
    // What the last moves left past the front is garbage: zero it.
    std::memset(op, 0, runlz_zeroed_tail_bytes);
    c.flag_pos = static_cast<std::size_t>(flag - in);
    c.token_pos = static_cast<std::size_t>(ip - in);
    c.out_pos = static_cast<std::size_t>(op - out);
    return well_formed;
}

} // namespace

std::size_t runlz_decode(const RunTable& table, std::span<std::uint8_t> output,
                         std::span<const std::uint8_t> block) {
    // in_end is the block's end, header included; token_pos the token cursor;
    // out_pos <= capacity throughout.
    const std::size_t in_end = block.size();
    const std::size_t capacity = output.size();
    if (in_end < runlz_header_bytes) return 0;
    Cursor c{block, output, runlz_header_bytes,
             runlz_header_bytes + read_le16(block, runlz_flag_length_field)};
    if (c.token_pos >= in_end) return 0;
    if (!decode_fast(c)) return c.out_pos;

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
                copy_overlapping(output.data() + c.out_pos, distance, length);
                c.out_pos += length;
                if (cut) return c.out_pos;
            }
        }
    }
    return c.out_pos;
}
