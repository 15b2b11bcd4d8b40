// The benchmark corpora, made at run time from what any Debian machine has
// (system headers, programs and libraries) and a synthesized song-like
// event stream, each packed with our own packers.
#pragma once

#include "tests/support/packers.hpp"

#include <string>
#include <vector>

namespace bench {

struct Corpus {
    std::string name;
    support::Bytes raw;
    support::Bytes flaglz;                    // the whole corpus as one stream
    std::vector<support::Bytes> runlz_blocks; // blocks of at most 64 KiB of output
};

// A sequencer's data: short phrases of note events, repeated with
// transpositions, velocities and lengths varying slowly.
support::Bytes song_like(std::size_t bytes);

// Music as games sequence it: event streams with variable-length delta
// times and running status, and tracker pattern tables of 5-byte cells,
// most of them empty; bar-long units repeated with transpositions and small
// velocity changes.
support::Bytes sequenced(std::size_t bytes);

// Corpora of about `bytes` each: "text", "executables", "song-like", "sequenced".
std::vector<Corpus> make_corpora(std::size_t bytes);

// The same, of ARCHUNPACK_BENCH_MIB MiB each (32 when it is unset), saying so on stderr.
std::vector<Corpus> make_corpora_from_environment();

} // namespace bench
