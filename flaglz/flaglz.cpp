// Flag-bit LZ decoder. A fast loop runs while the input and the room left
// cover any step's worst case, so its body needs no per-byte checks; a
// careful loop takes over at a token boundary and finishes. The careful loop
// also serves the size-only pass, so the two can never disagree about where
// a stream ends.
//
// The fast loop keeps its state in locals (stores through the output pointer
// could otherwise alias it, and every token would store and reload it) and
// moves bytes in fixed widths that may run past a token: up to 31 bytes past
// the decode front may hold garbage, which the next token overwrites and the
// loop zeroes when it ends (flaglz_zeroed_tail_bytes).
#include "flaglz/flaglz.hpp"

#include "common/fast_copy.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <limits>
#include <type_traits>

namespace {

// Worst case of one fast-loop step, a literal run falling into a match: a
// flag byte, an eight-byte literal move, a flag byte and three match bytes
// in; eight literals, a 256-byte match with its overreach and the zeroed
// window out.
constexpr std::size_t fast_input_margin = 32;
constexpr std::size_t fast_output_margin = 8 + flaglz_ext_length_max + 2 * flaglz_zeroed_tail_bytes;

// The match copy of the fast loop, for a distance already checked against
// what is written: exact in out[0, length), garbage in at most the 31 bytes
// after.
inline void copy_match_fast(std::uint8_t* dst, std::size_t distance, std::size_t length) {
    const std::uint8_t* src = dst - distance;
    if (distance >= 16) {
        // 32 bytes a step: two moves cover most matches, and each reads bytes
        // at least 16 back, which the move before has written.
        for (std::size_t i = 0;; i += 32) {
            move_bytes<16>(dst + i, src + i);
            move_bytes<16>(dst + i + 16, src + i + 16);
            if (i + 32 >= length) break;
        }
    } else if (length <= distance) {
        move_bytes<16>(dst, src); // the bytes it needs all lie before dst
    } else if (distance >= 8) {
        for (std::size_t i = 0; i < length; i += 8)
            move_bytes<8>(dst + i, src + i);
    } else {
        copy_short_period(dst, distance, length);
    }
}

// Runs while every step is sure of its input and room, from `at` and back
// into it, at a token boundary. Returns false when a malformed token (a
// distance reaching before the output) ended the decode; that token writes
// nothing.
bool decode_fast(std::span<const std::uint8_t> input, std::span<std::uint8_t> output, FlaglzCursor& at) {
    if (input.size() - at.in_pos < fast_input_margin || output.size() - at.out_pos < fast_output_margin)
        return true;
    const std::uint8_t* const out_begin = output.data();
    const std::uint8_t* ip = input.data() + at.in_pos;
    const std::uint8_t* const ip_limit = input.data() + (input.size() - fast_input_margin);
    std::uint8_t* op = output.data() + at.out_pos;
    std::uint8_t* const op_limit = output.data() + (output.size() - fast_output_margin);
    // The unread bits of the current flag byte at the top, zeros below.
    std::uint32_t flags = at.flags;
    unsigned avail = at.avail;
    // One step: a literal run, and the match after it in the same flag
    // byte, if any. False for a malformed match, which writes nothing.
    const auto step = [&](auto checked) {
        if (avail == 0) {
            flags = std::uint32_t{*ip++} << 24;
            avail = 8;
        }
        // Every set bit at the top of the flag byte is a literal: the run
        // (maybe none) moves as one eight-byte block, with no branch on
        // whether there is one, and a match in the same flag byte follows.
        // The bits below the unread ones are zero, so the run is at most avail.
        {
            const unsigned run = static_cast<unsigned>(std::countl_one(flags));
            move_bytes<8>(op, ip);
            ip += run;
            op += run;
            flags <<= run;
            avail -= run;
            if (avail == 0) return true;
        }

        // A clear bit is left in this flag byte: a match. It has at most four
        // code bits; when this flag byte holds fewer, the rest come from the
        // next flag byte, which the stream places at the cursor: right after
        // this token's first bit, before its data. Both forms are decoded and
        // one is picked, since the data gives no pattern to predict.
        std::uint32_t peek = flags;
        if (avail < 4) peek |= std::uint32_t{*ip} << (24 - avail);
        const bool is_long = (peek >> 30) != 0;
        const unsigned bits = is_long ? 2 : 4;
        const bool refill = bits > avail;
        ip += refill;
        flags = (refill ? peek : flags) << bits;
        avail = avail + (refill ? 8 : 0) - bits;

        const unsigned word = unsigned{ip[0]} << 8 | ip[1];
        const unsigned code = word & ((1u << flaglz_long_length_bits) - 1);
        const std::size_t long_distance = flaglz_long_distance_max - (word >> flaglz_long_length_bits);
        // The extended form (code 0) by masks, not a branch: its length is in
        // a third byte.
        const std::size_t extended = code == 0;
        const std::size_t extended_mask = 0 - extended;
        const std::size_t long_length =
            ((std::size_t{code} + 2) & ~extended_mask) | ((std::size_t{ip[2]} + 1) & extended_mask);
        const std::size_t long_bytes = 2 + extended;
        const std::size_t short_length = flaglz_short_length_min + (peek >> 28 & 3);
        const std::size_t short_distance = flaglz_short_distance_max - ip[0];
        const std::size_t distance = is_long ? long_distance : short_distance;
        const std::size_t length = is_long ? long_length : short_length;
        ip += is_long ? long_bytes : 1;
        if constexpr (decltype(checked)::value)
            if (distance > static_cast<std::size_t>(op - out_begin)) return false;
        copy_match_fast(op, distance, length);
        op += length;
        return true;
    };
    bool well_formed = true;
    // Past the first 8192 bytes no distance reaches before the output, and
    // the check goes.
    constexpr std::ptrdiff_t distance_max = flaglz_long_distance_max;
    while (ip <= ip_limit && op <= op_limit && op - out_begin < distance_max) {
        if (!step(std::true_type{})) {
            well_formed = false;
            break;
        }
    }
    while (well_formed && ip <= ip_limit && op <= op_limit)
        step(std::false_type{});
    // What the last moves left past the front is garbage: zero it.
    std::memset(op, 0, flaglz_zeroed_tail_bytes);
    at.in_pos = static_cast<std::size_t>(ip - input.data());
    at.out_pos = static_cast<std::size_t>(op - out_begin);
    at.flags = flags;
    at.avail = avail;
    return well_formed;
}

enum class Room {
    count, // write nothing, with unlimited room
    cut,   // a token that passes the end is written up to it, and the decode stops
    stop,  // the decode stops before a token that does not fit, to be resumed
};

// What one careful step made of the token at the cursor.
enum class Token {
    read,       // decoded, and the cursor is past it
    ended,      // the input is used up, or (Room::cut) the room, written up to its end
    cut_short,  // the token needs more input than is left
    malformed,  // it reaches before the output
    needs_room, // (Room::stop) it does not fit: the cursor is left before it
};

// One token, checking every byte of input and of room. The careful loop and
// the place finder both step with it, so they read every stream alike.
template <Room room>
inline Token careful_token(std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                           std::size_t capacity, FlaglzCursor& at) {
    const std::uint8_t* const in = input.data();
    const std::size_t in_size = input.size();
    // Returns false when a new flag byte is needed and no input is left.
    const auto next_bit = [&](bool& bit) {
        if (at.avail == 0) {
            if (at.in_pos == in_size) return false;
            at.flags = std::uint32_t{in[at.in_pos++]} << 24;
            at.avail = 8;
        }
        bit = (at.flags >> 31) != 0;
        at.flags <<= 1;
        --at.avail;
        return true;
    };
    const FlaglzCursor token_start = at;
    bool literal = false;
    // Note: the end test comes after the first bit, whose flag byte may
    // be the stream's last byte.
    if (!next_bit(literal) || at.in_pos == in_size) return Token::ended;
    if (literal) {
        if (at.out_pos == capacity) {
            if constexpr (room == Room::stop) {
                at = token_start;
                return Token::needs_room;
            }
            return Token::ended;
        }
        if constexpr (room != Room::count) output[at.out_pos] = in[at.in_pos];
        ++at.in_pos;
        ++at.out_pos;
        return Token::read;
    }

    bool long_match = false;
    if (!next_bit(long_match)) return Token::cut_short;
    std::size_t distance = 0;
    std::size_t length = 0;
    if (long_match) {
        if (in_size - at.in_pos < 2) return Token::cut_short;
        const unsigned word = unsigned{in[at.in_pos]} << 8 | in[at.in_pos + 1];
        at.in_pos += 2;
        distance = flaglz_long_distance_max - (word >> flaglz_long_length_bits);
        const unsigned code = word & ((1u << flaglz_long_length_bits) - 1);
        if (code != 0) {
            length = code + 2;
        } else {
            // Note: an extension byte of 0 is a one-byte copy, not an end marker.
            if (in_size - at.in_pos < 1) return Token::cut_short;
            length = std::size_t{in[at.in_pos++]} + 1;
        }
    } else {
        bool b1 = false;
        bool b2 = false;
        if (!next_bit(b1) || !next_bit(b2)) return Token::cut_short;
        if (in_size - at.in_pos < 1) return Token::cut_short;
        length = flaglz_short_length_min + 2 * std::size_t{b1} + std::size_t{b2};
        distance = flaglz_short_distance_max - in[at.in_pos++];
    }

    if (distance > at.out_pos) return Token::malformed;
    if (length > capacity - at.out_pos) {
        if constexpr (room == Room::stop) {
            at = token_start;
            return Token::needs_room;
        }
        length = capacity - at.out_pos;
        if constexpr (room != Room::count) copy_overlapping(output.data() + at.out_pos, distance, length);
        at.out_pos += length;
        return Token::ended;
    }
    if constexpr (room != Room::count) copy_overlapping(output.data() + at.out_pos, distance, length);
    at.out_pos += length;
    return Token::read;
}

// Token by token, checking every byte of input and of room. Returns why it
// stopped: needs_room only with Room::stop; a token cut at the end of the
// room (Room::cut) counts as ended.
template <Room room>
FlaglzStop decode_careful(std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                          FlaglzCursor& at) {
    const std::size_t capacity =
        room == Room::count ? std::numeric_limits<std::size_t>::max() : output.size();
    for (;;) {
        switch (careful_token<room>(input, output, capacity, at)) {
        case Token::read:
            continue;
        case Token::ended:
            return FlaglzStop::ended;
        case Token::cut_short:
            return FlaglzStop::cut_short;
        case Token::malformed:
            return FlaglzStop::malformed;
        case Token::needs_room:
            return FlaglzStop::needs_room;
        }
    }
}

} // namespace

void flaglz_decode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                   std::size_t& written) {
    FlaglzCursor at;
    if (decode_fast(input, output, at)) static_cast<void>(decode_careful<Room::cut>(input, output, at));
    written = at.out_pos;
}

FlaglzStop flaglz_decode_from(std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                              FlaglzCursor& at) {
    if (!decode_fast(input, output, at)) return FlaglzStop::malformed;
    return decode_careful<Room::stop>(input, output, at);
}

std::size_t flaglz_decoded_size(std::span<const std::uint8_t> input, const FlaglzCursor& from) {
    FlaglzCursor at = from;
    static_cast<void>(decode_careful<Room::count>(input, {}, at));
    return at.out_pos;
}

void flaglz_places(std::span<const std::uint8_t> input, FlaglzCursor& at,
                   std::span<const std::size_t> positions, std::span<FlaglzPlace> places) {
    assert(places.size() >= positions.size());
    constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();
    // `at` is a token boundary at or before the position asked about; `next`
    // the boundary after the token that starts there, while `has_next`.
    FlaglzCursor next;
    bool has_next = false;
    bool ended = false;
    for (std::size_t k = 0; k < positions.size(); ++k) {
        const std::size_t position = positions[k];
        assert(at.out_pos <= position);
        for (;;) {
            if (!has_next && !ended) {
                next = at;
                has_next = careful_token<Room::count>(input, {}, unlimited, next) == Token::read;
                ended = !has_next;
            }
            if (!has_next || next.out_pos > position) break;
            at = next;
            has_next = false;
        }
        // Past the data no token wrote the byte: what follows is the rest of the input.
        places[k] = {.before = at.in_pos,
                     .after = at.out_pos == position ? at.in_pos
                              : has_next             ? next.in_pos
                                                     : input.size()};
    }
}
