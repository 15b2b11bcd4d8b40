// Decoded MB/s of both LZ decoders (the fast ones and the plain reference
// ones; the flag-bit one also with the places of its output asked), of
// memcpy and of lz4's decoder over the same bytes, on each corpus,
// in one process (Google Benchmark's own table); then the one report the
// goals are read from: each fast decoder's speed as a share of lz4's,
// measured in pairs.
// Corpus size: ARCHUNPACK_BENCH_MIB (default 32).
#include "bench/corpora.hpp"
#include "bench/paired.hpp"
#include "flaglz/flaglz.hpp"
#include "holmunpack/runlz.hpp"
#include "tests/support/reference.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <lz4.h>

namespace {

using bench::Corpus;

// Speed is counted in decoded bytes, raw.size() per iteration, whatever the packed size, so all
// rows of one corpus share a unit: 10 iterations over 32 MiB count as 320 MiB. It is called after
// the timed loop, when the iteration count is final.
void count_bytes(benchmark::State& state, const Corpus& c) {
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(c.raw.size()));
}

// The output buffer is allocated before the loop, so its cost stays out of the timing. Only the
// decoded length is tested in the loop; the contents were compared once in main.
void flaglz_fast(benchmark::State& state, const Corpus* c) {
    support::Bytes out(c->raw.size());
    for (auto _ : state) {
        std::size_t written = 0;
        flaglz_decode(c->flaglz, out, written);
        benchmark::DoNotOptimize(out.data());
        if (written != c->raw.size()) state.SkipWithError("short decode");
    }
    count_bytes(state, *c);
}

// The decode, then the question of which packed bytes produced what: the
// places of 1,000 positions spread over the output, counted from the start
// (a song image's marks let a listing start nearer; this is the most it costs).
void flaglz_with_places(benchmark::State& state, const Corpus* c) {
    support::Bytes out(c->raw.size());
    std::vector<std::size_t> positions(1000);
    for (std::size_t k = 0; k < positions.size(); ++k)
        positions[k] = c->raw.size() * k / positions.size();
    std::vector<FlaglzPlace> places(positions.size());
    for (auto _ : state) {
        std::size_t written = 0;
        flaglz_decode(c->flaglz, out, written);
        FlaglzCursor at;
        flaglz_places(c->flaglz, at, positions, places);
        benchmark::DoNotOptimize(places.data());
    }
    count_bytes(state, *c);
}

// The reference decoder returns a new buffer on each iteration, so this row includes an allocation
// that the fast row does not.
void flaglz_reference(benchmark::State& state, const Corpus* c) {
    for (auto _ : state) {
        const support::Bytes out = support::flaglz_reference_decode(c->flaglz, c->raw.size());
        benchmark::DoNotOptimize(out.data());
    }
    count_bytes(state, *c);
}

// Built on the first call and then shared. Main's output check makes that call before the
// benchmarks run, so building the table is not part of a timed loop.
const RunTable& run_table() {
    static const RunTable table = build_run_table();
    return table;
}

// Every block into its own 64 KiB slice of one corpus-sized output, as lz4
// and memcpy write the whole corpus: the same bytes to memory, not one
// buffer that stays in cache. Returns the bytes written.
std::size_t runlz_decode_blocks(const Corpus& c, support::Bytes& out) {
    std::size_t written = 0;
    for (std::size_t k = 0; k < c.runlz_blocks.size(); ++k) {
        const std::size_t at = 65536 * k;
        // The min shortens the slice at the end of the output: with 100000 bytes, the slice for k
        // = 1 starts at 65536 and holds 34464 bytes.
        const std::span<std::uint8_t> slice =
            std::span(out).subspan(at, std::min<std::size_t>(65536, out.size() - at));
        written += runlz_decode(run_table(), slice, c.runlz_blocks[k]);
    }
    return written;
}

void runlz_fast(benchmark::State& state, const Corpus* c) {
    support::Bytes out(c->raw.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(runlz_decode_blocks(*c, out));
        // The value kept alive above is only the byte count. The clobber makes the compiler treat
        // memory as observed, so the stores into out cannot be dropped as dead.
        benchmark::ClobberMemory();
    }
    count_bytes(state, *c);
}

void runlz_reference(benchmark::State& state, const Corpus* c) {
    for (auto _ : state) {
        for (const auto& block : c->runlz_blocks) {
            // The same 65536 is passed for a shorter last block too; the size of the returned
            // buffer tells what the block held.
            const support::Bytes out = support::runlz_reference_decode(block, 65536);
            benchmark::DoNotOptimize(out.data());
        }
    }
    count_bytes(state, *c);
}

// The plain cost of moving the decoded bytes. Its source is the unpacked corpus, so it also reads
// more memory than a decoder whose input is smaller.
void copy_memcpy(benchmark::State& state, const Corpus* c) {
    support::Bytes out(c->raw.size());
    for (auto _ : state) {
        std::memcpy(out.data(), c->raw.data(), c->raw.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    count_bytes(state, *c);
}

struct Lz4Data {
    std::vector<char> packed;
};
// Keyed by the address of the corpus, so main's vector must not move or grow while this is in use.
// Main fills each entry before the benchmark that reads it can run; operator[] would quietly add
// an empty entry for an unknown address.
std::map<const Corpus*, Lz4Data> lz4_data;

void lz4_decompress(benchmark::State& state, const Corpus* c) {
    const Lz4Data& d = lz4_data[c];
    std::vector<char> out(c->raw.size());
    for (auto _ : state) {
        // lz4 takes and returns int, and a negative result means malformed input. The comparison
        // with the raw size catches that as well as a short decode.
        const int got = LZ4_decompress_safe(d.packed.data(), out.data(), static_cast<int>(d.packed.size()),
                                            static_cast<int>(out.size()));
        benchmark::DoNotOptimize(out.data());
        if (got != static_cast<int>(c->raw.size())) state.SkipWithError("lz4 short decode");
    }
    count_bytes(state, *c);
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<Corpus> corpora = bench::make_corpora_from_environment();

    for (const Corpus& c : corpora) {
        std::fprintf(stderr, "%s: %zu bytes, flag-bit %zu packed, run-table %zu blocks\n", c.name.c_str(),
                     c.raw.size(), c.flaglz.size(), c.runlz_blocks.size());
        benchmark::RegisterBenchmark(("flaglz/" + c.name).c_str(), flaglz_fast, &c);
        benchmark::RegisterBenchmark(("flaglz_with_places/" + c.name).c_str(), flaglz_with_places, &c);
        benchmark::RegisterBenchmark(("flaglz_reference/" + c.name).c_str(), flaglz_reference, &c);
        benchmark::RegisterBenchmark(("runlz/" + c.name).c_str(), runlz_fast, &c);
        benchmark::RegisterBenchmark(("runlz_reference/" + c.name).c_str(), runlz_reference, &c);
        benchmark::RegisterBenchmark(("memcpy/" + c.name).c_str(), copy_memcpy, &c);
        Lz4Data& d = lz4_data[&c];
        d.packed.resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(c.raw.size()))));
        d.packed.resize(static_cast<std::size_t>(
            LZ4_compress_default(reinterpret_cast<const char*>(c.raw.data()), d.packed.data(),
                                 static_cast<int>(c.raw.size()), static_cast<int>(d.packed.size()))));
        benchmark::RegisterBenchmark(("lz4/" + c.name).c_str(), lz4_decompress, &c);
    }

    // A fast wrong decoder would report a fine ratio: every side's output is
    // compared with the corpus once, before anything is timed.
    for (const Corpus& c : corpora) {
        support::Bytes out(c.raw.size());
        std::size_t written = 0;
        flaglz_decode(c.flaglz, out, written);
        bool same = written == c.raw.size() && out == c.raw;
        same = same && support::flaglz_reference_decode(c.flaglz, c.raw.size()) == c.raw;
        std::fill(out.begin(), out.end(), 0);
        same = same && runlz_decode_blocks(c, out) == c.raw.size() && out == c.raw;
        support::Bytes joined;
        for (const auto& block : c.runlz_blocks) {
            const support::Bytes part = support::runlz_reference_decode(block, 65536);
            joined.insert(joined.end(), part.begin(), part.end());
        }
        same = same && joined == c.raw;
        const Lz4Data& d = lz4_data[&c];
        std::vector<char> lz4_out(c.raw.size());
        same = same &&
               LZ4_decompress_safe(d.packed.data(), lz4_out.data(), static_cast<int>(d.packed.size()),
                                   static_cast<int>(lz4_out.size())) == static_cast<int>(c.raw.size()) &&
               std::equal(lz4_out.begin(), lz4_out.end(), reinterpret_cast<const char*>(c.raw.data()));
        if (!same) {
            std::fprintf(stderr, "%s: a decoder's output is not the corpus\n", c.name.c_str());
            return 1;
        }
    }

    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitions.data(), aggregates.data()});
    int arg_count = static_cast<int>(args.size());
    benchmark::Initialize(&arg_count, args.data());
    benchmark::RunSpecifiedBenchmarks();

    // The one report: the goals are ratios to lz4, measured as pairs, rep by rep.
    const int reps =
        std::getenv("ARCHUNPACK_BENCH_REPS") ? std::atoi(std::getenv("ARCHUNPACK_BENCH_REPS")) : 21;
    std::printf("\nspeed as a share of lz4's, measured in pairs (%d reps): median [quartiles]\n", reps);
    std::printf("%-18s", "decoder");
    for (const Corpus& c : corpora)
        std::printf(" %24s", c.name.c_str());
    std::printf("\n");
    for (const char* decoder : {"flaglz", "runlz"}) {
        std::printf("%-18s", decoder);
        for (const Corpus& c : corpora) {
            support::Bytes out(c.raw.size());
            std::vector<char> lz4_out(c.raw.size());
            const Lz4Data& d = lz4_data[&c];
            const auto lz4 = [&] {
                benchmark::DoNotOptimize(LZ4_decompress_safe(d.packed.data(), lz4_out.data(),
                                                             static_cast<int>(d.packed.size()),
                                                             static_cast<int>(lz4_out.size())));
            };
            const bool flag_bit = std::string_view(decoder) == "flaglz";
            const auto ours = [&] {
                if (flag_bit) {
                    std::size_t written = 0;
                    flaglz_decode(c.flaglz, out, written);
                } else {
                    benchmark::DoNotOptimize(runlz_decode_blocks(c, out));
                }
                benchmark::ClobberMemory();
            };
            std::printf(" %24s", bench::quartile_cell(bench::paired_speed_ratio(ours, lz4, reps)).c_str());
        }
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
