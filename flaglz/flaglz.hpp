// Flag-bit LZ: the scheme both song archives are packed with.
//
// The stream interleaves flag bytes with data bytes. Each flag byte gives
// eight control bits, most significant first, and is taken from the stream
// only when its first bit is needed, so it sits between the data bytes of the
// tokens around it. Tokens (first bits, then data bytes):
//   1          literal: one byte
//   0 1        long match: big-endian word w; distance 8192 - (w >> 3);
//              length (w & 7) + 2, or when w & 7 == 0 one more byte e, length e + 1
//   0 0 b1 b2  short match: length 2 + 2*b1 + b2; one byte o, distance 256 - o
// There is no end marker: decoding ends when the input is used up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

inline constexpr std::size_t flaglz_long_distance_max = 8192;
inline constexpr std::size_t flaglz_short_distance_max = 256;
inline constexpr unsigned flaglz_long_length_bits = 3;
inline constexpr std::size_t flaglz_long_length_min = 3;
inline constexpr std::size_t flaglz_long_length_max = 9;
inline constexpr std::size_t flaglz_ext_length_max = 256;
inline constexpr std::size_t flaglz_short_length_min = 2;
inline constexpr std::size_t flaglz_short_length_max = 5;
static_assert(flaglz_long_distance_max == (std::size_t{0x10000} >> flaglz_long_length_bits));
static_assert(flaglz_long_length_max == (1u << flaglz_long_length_bits) - 1 + 2);

// Readers of this format decode into an image of this many times the
// stream's size.
inline constexpr std::size_t flaglz_image_factor = 5;

// How far past the written count a decode may change the output: bytes in
// [written, written + flaglz_zeroed_tail_bytes) that lie within the output may be
// set to zero. Nothing past that window is ever written. So an output that
// was zero-filled stays zero past the data.
inline constexpr std::size_t flaglz_zeroed_tail_bytes = 32;

// Decodes the whole of `input` into `output`, from its first byte on, and
// sets `written` to the number of bytes decoded: out[0, written) is the data.
// A malformed token (one that needs more input than is left, or whose
// distance reaches before the output's first byte) ends the decode and
// writes nothing; a token that would pass the output's end is written up to
// the end, and the decode stops there. So the data is always a prefix of the
// unbounded decode. Past it, see flaglz_zeroed_tail_bytes.
void flaglz_decode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output, std::size_t& written);

// Where a resumable decode stands: between two tokens, at input position
// in_pos with the unread bits of the current flag byte (`avail` of them, at
// the top of `flags`), after out_pos bytes of output. The first decode starts
// from a default cursor.
struct FlaglzCursor {
    std::size_t in_pos = 0;
    std::size_t out_pos = 0;
    std::uint32_t flags = 0;
    unsigned avail = 0;
};

enum class FlaglzStop {
    ended,      // the input is used up, between two tokens
    cut_short,  // a token needs more input than is left: the stream was cut inside it
    malformed,  // a token reaches before the output
    needs_room, // the next token does not fit the output; nothing of it is written
};

// Decodes from `at` into `output` (whose first at.out_pos bytes hold what is
// decoded so far) and leaves `at` where it stopped. Unlike flaglz_decode it
// writes no part of a token that does not fit: it stops before it with
// needs_room, so the caller can give a larger output holding the same bytes
// and call again with the same cursor. The bytes written are those
// flaglz_decode gives with room for them all; past them, see
// flaglz_zeroed_tail_bytes.
FlaglzStop flaglz_decode_from(std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                              FlaglzCursor& at);

// The number of bytes a decode of `input` gives with unlimited room, counted
// without writing anything from the cursor `from` on (from.out_pos plus what
// follows it).
std::size_t flaglz_decoded_size(std::span<const std::uint8_t> input, const FlaglzCursor& from = {});

// Where a decode stands around an output position: `before` is the input
// position of the last token boundary at or before it, `after` that of the
// first at or after it (the same where a token ends there). So the token
// that writes output byte p is read from places(p).before to
// places(p + 1).after, and the input bytes the decoder reads while it
// produces output [a, b) are [places(a).before, places(b).after): decoding
// only the input before places(b).after gives at least b bytes, one byte less
// gives fewer. A token boundary's input position is before the flag byte
// the next token's first bit takes. No token writes a byte past where the
// decode ends: `after` is then the input's size, `before` where it ended.
struct FlaglzPlace {
    std::size_t before = 0;
    std::size_t after = 0;
};

// The places of `positions` (ascending; the first at or past at.out_pos),
// into places[0, positions.size()), counted from the token boundary `at`
// without writing anything. `at` is left at the last boundary at or before
// the last position, so a later call can go on with later positions.
void flaglz_places(std::span<const std::uint8_t> input, FlaglzCursor& at,
                   std::span<const std::size_t> positions, std::span<FlaglzPlace> places);

// The shortest stream that decodes to `data` and, as every reader of this
// format needs, decodes wholly within flaglz_image_factor times its own
// size: where the shortest one packs tighter, the fewest leading bytes that
// make it long enough are written as literals. The match search runs on
// `threads` threads (0: one per core); the stream is the same on any number.
// `progress`, if set, is told on the calling thread how many of the input's
// bytes are searched, as the search goes.
using FlaglzProgress = std::function<void(std::size_t searched, std::size_t total)>;
std::vector<std::uint8_t> flaglz_encode(std::span<const std::uint8_t> data, unsigned threads = 0,
                                        const FlaglzProgress& progress = {});
