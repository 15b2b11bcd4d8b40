// Packed sizes and packing speed of both optimal encoders on each corpus,
// beside the greedy test-support packers and lz4's default and
// high-compression levels, in one process. One timed run each (the encoders
// are slow enough that a run is long). Corpus size: ARCHUNPACK_BENCH_MIB.
#include "bench/corpora.hpp"
#include "bench/paired.hpp"
#include "common/parallel.hpp"
#include "flaglz/flaglz.hpp"
#include "flaglz/flaglz_keyed.hpp"
#include "holmunpack/runlz.hpp"
#include "holmunpack/runlz_keyed.hpp"

#include <lz4.h>
#include <lz4hc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Runs `pack` `runs` times; returns its output size and the median MB/s of input.
std::pair<std::size_t, double> timed(std::size_t input_bytes, const std::function<std::size_t()>& pack,
                                     int runs = 1) {
    // Overwritten by each run, so the size returned is the last run's; `pack` has to give the same
    // size every time for it to stand for them all.
    std::size_t size = 0;
    std::vector<double> speeds;
    for (int k = 0; k < runs; ++k) {
        const auto start = Clock::now();
        size = pack();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // MB here is a million bytes, not a MiB: 33,554,432 bytes (32 MiB) packed in 2 s count as
        // 16.8 MB/s.
        speeds.push_back(static_cast<double>(input_bytes) / 1e6 / seconds);
    }
    std::sort(speeds.begin(), speeds.end());
    // With 3 runs this is index 1, the middle one; with 1 run, index 0. An even count would give
    // the upper of the two middle speeds, and `runs` must be at least 1 or there is no element to
    // read.
    return {size, speeds[speeds.size() / 2]};
}

// The corpus in blocks of 64 KiB, encoded on `threads` threads; a block
// whose payload would not fit 16 bits is split in halves until it fits.
std::size_t runlz_blocks(std::span<const std::uint8_t> data, unsigned threads) {
    // These are views into `data`, not copies, so the halves made further down cost nothing but
    // must not outlive it.
    std::vector<std::span<const std::uint8_t>> inputs;
    // The last block takes what is left: 150,000 bytes give blocks of 65,536, 65,536 and 18,928.
    for (std::size_t pos = 0; pos < data.size(); pos += 65536)
        inputs.push_back(data.subspan(pos, std::min<std::size_t>(65536, data.size() - pos)));
    std::size_t total = 0;
    // Each round encodes whatever is still pending; only the halves of refused blocks go on to the
    // next, and the loop ends when a round refuses none.
    while (!inputs.empty()) {
        const auto blocks = support::runlz_encode_all(inputs, threads);
        std::vector<std::span<const std::uint8_t>> refused;
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            total += blocks[k].size();
            // An empty result marks a refused block. It has just added 0 to the total, so its
            // input is counted only once, through its halves.
            if (blocks[k].empty()) {
                // The two halves cover the block exactly, odd lengths included: 65,536 becomes
                // 32,768 and 32,768, while 101 becomes 50 and 51.
                refused.push_back(inputs[k].first(inputs[k].size() / 2));
                refused.push_back(inputs[k].subspan(inputs[k].size() / 2));
            }
        }
        inputs = std::move(refused);
    }
    return total;
}

// Level 0 selects lz4's default compressor, any other level the HC one. The buffer has
// LZ4_compressBound's worst-case size, so lack of room cannot make either fail. It is allocated
// and zeroed in here, so a timed call pays for that too. lz4 takes its sizes as int, which limits
// how large a corpus may be.
std::size_t lz4_size(const bench::Corpus& c, int level) {
    std::vector<char> out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(c.raw.size()))));
    const auto* src = reinterpret_cast<const char*>(c.raw.data());
    const int n = static_cast<int>(c.raw.size());
    const int cap = static_cast<int>(out.size());
    return static_cast<std::size_t>(level == 0 ? LZ4_compress_default(src, out.data(), n, cap)
                                               : LZ4_compress_HC(src, out.data(), n, cap, level));
}

// Input over output, so higher is better: 32 MiB packed into 8 MiB prints 4.000.
std::string ratio(double n, std::size_t size) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", n / static_cast<double>(size));
    return text;
}

std::string speed(double mb_per_s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", mb_per_s);
    return text;
}

} // namespace

// The size table and the speed table come from one pass over the corpora, the two paired tables
// from a pass each. Outputs that ought to be equal are compared along the way, and a difference
// ends the program with status 1 before the later tables.
int main() {
    const std::vector<bench::Corpus> corpora = bench::make_corpora_from_environment();
    const unsigned cores = parallel_threads(0);

    std::printf("packed ratio (input / output)\n");
    std::printf("%-12s %16s %16s %16s %16s %16s %12s %12s %12s\n", "corpus", "flag-bit greedy",
                "flag-bit optimal", "(unbounded)", "run-table greedy", "run-table optim.", "lz4 default",
                "lz4 HC 9", "lz4 HC 12");
    // Rows wait here while the ratio table is printed, since both tables are filled by the same
    // loop.
    std::vector<std::vector<std::string>> speeds;
    for (const bench::Corpus& c : corpora) {
        const double n = static_cast<double>(c.raw.size());
        std::size_t greedy_runlz = 0;
        for (const auto& block : c.runlz_blocks)
            greedy_runlz += block.size();
        // Declared outside the timed lambdas so that both streams are still there to be compared
        // once the timing is done.
        std::vector<std::uint8_t> stream_one;
        std::vector<std::uint8_t> stream_all;
        const auto flag_one =
            timed(c.raw.size(), [&] { return (stream_one = flaglz_encode(c.raw, 1)).size(); });
        // What the verdict compares is timed three times, and its median taken.
        const auto flag_all = timed(
            c.raw.size(), [&] { return (stream_all = flaglz_encode(c.raw, cores)).size(); }, 3);
        // Only the size is wanted, for the "(unbounded)" column, so this call is not timed.
        const std::size_t flag_shortest = flaglz_shortest_size(c.raw);
        const auto run_one = timed(c.raw.size(), [&] { return runlz_blocks(c.raw, 1); });
        const auto run_all = timed(
            c.raw.size(), [&] { return runlz_blocks(c.raw, cores); }, 3);
        const auto fast = timed(c.raw.size(), [&] { return lz4_size(c, 0); });
        const auto hc = timed(
            c.raw.size(), [&] { return lz4_size(c, 9); }, 3);
        const auto hc_max = timed(c.raw.size(), [&] { return lz4_size(c, 12); });
        // The thread count may change the speed but not the result. Flag-bit streams are compared
        // byte for byte, the run-table ones only by their total size.
        if (stream_one != stream_all || run_one.first != run_all.first) {
            std::fprintf(stderr, "%s: the output changed with the thread count\n", c.name.c_str());
            return 1;
        }
        std::printf("%-12s %16s %16s %16s %16s %16s %12s %12s %12s\n", c.name.c_str(),
                    ratio(n, c.flaglz.size()).c_str(), ratio(n, flag_one.first).c_str(),
                    ratio(n, flag_shortest).c_str(), ratio(n, greedy_runlz).c_str(),
                    ratio(n, run_one.first).c_str(), ratio(n, fast.first).c_str(), ratio(n, hc.first).c_str(),
                    ratio(n, hc_max.first).c_str());
        // The goal is half of HC 9's speed: with HC 9 at 40 MB/s, 20 MB/s is enough, as 2 * 20 >=
        // 40. The verdict is "yes" only when both encoders reach it.
        const bool flag_goal = 2 * flag_all.second >= hc.second;
        const bool run_goal = 2 * run_all.second >= hc.second;
        // The cells are printed by index under the speed table's header, so their order has to
        // match it: HC 9 comes before lz4's default here.
        speeds.push_back({c.name, speed(flag_one.second), speed(flag_all.second), speed(run_one.second),
                          speed(run_all.second), speed(hc.second), speed(fast.second),
                          std::string(flag_goal && run_goal ? "yes" : "no") + ", " + std::to_string(cores) +
                              (cores == 1 ? " thread" : " threads")});
    }
    std::printf(
        "(a flag-bit stream is kept within 5:1, as its readers need; unbounded: the shortest stream,\n"
        " which readers may not hold; lz4 has no such bound)\n\n");

    std::printf("packing MB/s: the optimal encoders on 1 and on %u threads (the same bytes), lz4 on 1\n",
                cores);
    std::printf(
        "(\"all\", HC 9 and the verdict: median of 3 runs; the verdict compares all our threads with\n"
        " lz4 HC 9 on one)\n");
    std::printf("%-12s %14s %14s %14s %14s %10s %12s %20s\n", "corpus", "flag-bit 1", "flag-bit all",
                "run-table 1", "run-table all", "lz4 HC 9", "lz4 default", "all >= HC 9 / 2");
    for (const auto& row : speeds)
        std::printf("%-12s %14s %14s %14s %14s %10s %12s %20s\n", row[0].c_str(), row[1].c_str(),
                    row[2].c_str(), row[3].c_str(), row[4].c_str(), row[5].c_str(), row[6].c_str(),
                    row[7].c_str());

    // The match tree's hashed keys beside its two-byte one, on one thread:
    // the same bytes (checked), and the speed-up of the keys the encoders
    // use measured in pairs; and the flag-bit encoder beside lz4 HC 9, also
    // in pairs.
    const int reps =
        std::getenv("ARCHUNPACK_BENCH_REPS") ? std::atoi(std::getenv("ARCHUNPACK_BENCH_REPS")) : 5;
    std::printf("\none thread, measured in pairs (%d reps): median [quartiles]\n", reps);
    std::printf("%-12s %26s %26s %26s\n", "corpus", "flag-bit: 4-hash / 2-byte", "run-table: 3-hash / 2-byte",
                "flag-bit / lz4 HC 9");
    // `two` is the yardstick that the other keys are checked against; the `runs` variants are
    // checked along with them but timed only in the last table.
    const MatchTreeKey two{MatchTreeHash::first_two_bytes};
    const MatchTreeKey three{MatchTreeHash::hash_of_three};
    const MatchTreeKey four{MatchTreeHash::hash_of_four};
    const MatchTreeKey three_runs{.hash = MatchTreeHash::hash_of_three, .runs = true};
    const MatchTreeKey four_runs{.hash = MatchTreeHash::hash_of_four, .runs = true};
    for (const bench::Corpus& c : corpora) {
        // Keeps each 32 KiB block's output in a vector of its own, so comparing two results also
        // compares where every block ends. A corpus of 100,000 bytes gives four blocks, the last
        // of 1,696 bytes.
        const auto blocks = [&](MatchTreeKey key) {
            std::vector<std::vector<std::uint8_t>> out;
            for (std::size_t pos = 0; pos < c.raw.size(); pos += 32768) {
                out.emplace_back();
                runlz_encode_keyed(
                    std::span(c.raw).subspan(pos, std::min<std::size_t>(32768, c.raw.size() - pos)),
                    out.back(), key);
            }
            return out;
        };
        const std::vector<std::uint8_t> paired = flaglz_encode_keyed(c.raw, 1, {}, two);
        // The speed ratios below, and those of the last table, mean something only if every key
        // yields the same bytes, so this comes before any of them is timed.
        if (flaglz_encode_keyed(c.raw, 1, {}, four) != paired ||
            flaglz_encode_keyed(c.raw, 1, {}, four_runs) != paired ||
            flaglz_encode_keyed(c.raw, 1, {}, three) != paired || blocks(three) != blocks(two) ||
            blocks(three_runs) != blocks(two)) {
            std::fprintf(stderr, "%s: the keys gave different bytes\n", c.name.c_str());
            return 1;
        }
        // Returns the work to be timed without running it. The key is captured by value because
        // the parameter is gone by the time the inner lambda runs.
        const auto flag = [&](MatchTreeKey key) {
            return [&c, key] { static_cast<void>(flaglz_encode_keyed(c.raw, 1, {}, key)); };
        };
        const auto run = [&](MatchTreeKey key) { return [&blocks, key] { static_cast<void>(blocks(key)); }; };
        // The first argument is the side being judged, the second its yardstick: 2 s against the
        // yardstick's 3 s prints 1.500, so above 1 means faster. All the work runs on the calling
        // thread, so its CPU clock sees the whole of it.
        std::printf("%-12s %26s %26s %26s\n", c.name.c_str(),
                    bench::quartile_cell(bench::paired_speed_ratio(flag(four), flag(two), reps)).c_str(),
                    bench::quartile_cell(bench::paired_speed_ratio(run(three), run(two), reps)).c_str(),
                    bench::quartile_cell(bench::paired_speed_ratio(
                                             flag(four), [&] { static_cast<void>(lz4_size(c, 9)); }, reps))
                        .c_str());
    }

    // The run trees: each encoder beside the same search without them, the
    // flag-bit one on one thread (CPU clock) and on four (the wall's), and
    // on two against lz4 HC 9 on one; the run-table one on one, in its
    // 32 KiB blocks. The same bytes checked above.
    std::printf("\nthe run trees, measured in pairs (%d reps): median [quartiles]\n", reps);
    std::printf("%-12s %26s %26s %26s %26s\n", "corpus", "flag-bit: runs / 4-hash", "the same, 4 threads",
                "2 threads / lz4 HC 9", "run-table: runs / 3-hash");
    for (const bench::Corpus& c : corpora) {
        // In one scratch, kept from block to block, as holmpack packs.
        const auto blocks = [&](MatchTreeKey key) {
            return [&c, key] {
                std::vector<std::uint8_t> out;
                // Made inside the timed work, so each rep starts with a new one and nothing is
                // carried over between the two sides of a pair.
                RunlzScratch scratch;
                for (std::size_t pos = 0; pos < c.raw.size(); pos += 32768)
                    runlz_encode_keyed(
                        std::span(c.raw).subspan(pos, std::min<std::size_t>(32768, c.raw.size() - pos)), out,
                        key, scratch);
            };
        };
        const auto flag = [&](MatchTreeKey key, unsigned threads) {
            return [&c, key, threads] { static_cast<void>(flaglz_encode_keyed(c.raw, threads, {}, key)); };
        };
        // The trailing `true` selects the wall clock for the columns with 4 and 2 threads: the CPU
        // clock covers the calling thread alone and would miss work done on others. In the "2
        // threads" column lz4 is timed by the wall too, so both sides share one clock.
        std::printf(
            "%-12s %26s %26s %26s %26s\n", c.name.c_str(),
            bench::quartile_cell(bench::paired_speed_ratio(flag(four_runs, 1), flag(four, 1), reps)).c_str(),
            bench::quartile_cell(bench::paired_speed_ratio(flag(four_runs, 4), flag(four, 4), reps, true))
                .c_str(),
            bench::quartile_cell(
                bench::paired_speed_ratio(
                    flag(four_runs, 2), [&] { static_cast<void>(lz4_size(c, 9)); }, reps, true))
                .c_str(),
            bench::quartile_cell(bench::paired_speed_ratio(blocks(three_runs), blocks(three), reps)).c_str());
    }
    // Status 0 says that the compared outputs agreed; a missed speed goal shows only as "no" in
    // its table and does not change the status.
    return 0;
}
