/*
 * Makes the byte sequences that the benchmarks pack and decode, and packs each in both formats.
 * Two come from installed files and depend on the machine; the other two are generated from fixed
 * seeds and are the same for a given size. Each source yields exactly the requested number of
 * bytes or throws, and the result then passes through pack(), which fills in the packed forms. The
 * size comes from the caller or, through the last function, from the environment.
 */
#include "bench/corpora.hpp"

#include "tests/support/tool_run.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace bench {

namespace {

// Regular files under `roots`, in name order, concatenated up to `bytes`.
support::Bytes gather(const std::vector<std::filesystem::path>& roots, std::size_t bytes,
                      bool (*wanted)(const std::filesystem::path&)) {
    std::vector<std::filesystem::path> files;
    for (const auto& root : roots) {
        // With an error code instead of exceptions, a root that is missing or cannot be opened
        // yields the end iterator, and the walk moves on to the next root.
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(
                 root, std::filesystem::directory_options::skip_permission_denied, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            // Here ec comes from opening the root or from the last increment, which overwrites
            // errors of the file tests below. A file that cannot be examined is therefore skipped,
            // while a failed step ends this root and keeps the files found so far.
            if (ec) break;
            // is_regular_file follows links, so the is_symlink test is what keeps a linked library
            // from being counted again under its other names.
            if (it->is_regular_file(ec) && !it->is_symlink(ec) && wanted(it->path()))
                files.push_back(it->path());
        }
    }
    // Directory order is unspecified; sorting makes the same set of files give the same corpus on
    // each run.
    std::sort(files.begin(), files.end());
    support::Bytes out;
    for (const auto& f : files) {
        if (out.size() >= bytes) break;
        const support::Bytes data = support::read_file(f);
        // The last file is cut to fit: with 900 of 1000 bytes gathered, a 300-byte file adds 100.
        out.insert(out.end(), data.begin(),
                   data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), bytes - out.size())));
    }
    if (out.size() < bytes) throw std::runtime_error("not enough files for a corpus");
    return out;
}

} // namespace

support::Bytes song_like(std::size_t bytes) {
    support::Bytes out;
    std::uint32_t x = 2009;
    // A linear congruential generator modulo 2^32. Its low bits repeat with short periods, so
    // callers shift down the high ones: next() >> 28 gives 0 to 15, next() >> 30 gives 0 to 3.
    const auto next = [&] { return x = x * 1664525u + 1013904223u; };
    std::vector<support::Bytes> phrases;
    for (int p = 0; p < 32; ++p) {
        support::Bytes phrase;
        // 4 to 19 events of four bytes each. Notes run from 36 to 67, velocities from 0x40 to 0x7C
        // in steps of 4, and lengths are 6, 12, 24 or 48.
        const int events = 4 + static_cast<int>(next() >> 28);
        for (int e = 0; e < events; ++e) {
            phrase.push_back(static_cast<std::uint8_t>(0x80 + (next() >> 30)));        // event kind
            phrase.push_back(static_cast<std::uint8_t>(36 + (next() >> 27)));          // note
            phrase.push_back(static_cast<std::uint8_t>(0x40 + ((next() >> 28) << 2))); // velocity
            phrase.push_back(static_cast<std::uint8_t>(6 << (next() >> 30)));          // length
        }
        phrases.push_back(phrase);
    }
    while (out.size() < bytes) {
        // The shift leaves 0 to 31, exactly the indexes of the 32 phrases; a different phrase
        // count needs a different shift.
        const support::Bytes& phrase = phrases[next() >> 27];
        const int repeats = 1 + static_cast<int>(next() >> 30);
        // Most repeats are exact (loops, drum and bass patterns); some are transposed.
        const int transpose = (next() >> 30) == 0 ? static_cast<int>(next() >> 29) - 4 : 0;
        for (int r = 0; r < repeats; ++r) {
            for (std::size_t i = 0; i < phrase.size(); ++i) {
                // Byte 1 of each four is the note. The transposition is -4 to 3, so notes stay
                // within 32 to 70, and it is the same for all repeats of this draw.
                out.push_back(i % 4 == 1 ? static_cast<std::uint8_t>(phrase[i] + transpose) : phrase[i]);
            }
        }
        // One time in 16 a three-byte message follows, which shifts later events off their
        // four-byte alignment.
        if ((next() >> 28) == 0) out.insert(out.end(), {0xF0, static_cast<std::uint8_t>(next() >> 24), 0xF7});
    }
    out.resize(bytes);
    return out;
}

support::Bytes sequenced(std::size_t bytes) {
    support::Bytes out;
    std::uint32_t x = 1987;
    const auto next = [&] { return x = x * 1664525u + 1013904223u; };
    // Skips the weak low 16 bits and returns 0 to range - 1.
    const auto small = [&](unsigned range) { return static_cast<int>((next() >> 16) % range); };
    // A bar of events: delta time, then a status byte only where it changes.
    const auto event_bar = [&](int transpose, int velocity_shift) {
        support::Bytes bar;
        // No status is 0, so the first event of a bar always writes its status byte and the bar
        // can be repeated or joined to others as it stands.
        std::uint8_t status = 0;
        const int events = 8 + small(9);
        for (int e = 0; e < events; ++e) {
            // Every fourth event waits 96, 144, 192 or 240 ticks, the others 24. Values from 128
            // up take two bytes of seven bits, the first with its high bit set: 144 becomes 0x81
            // 0x10.
            const unsigned delta = (e % 4 == 0) ? 96u + static_cast<unsigned>(small(4)) * 48u : 24u;
            if (delta >= 128)
                bar.push_back(static_cast<std::uint8_t>(0x80 | (delta >> 7))); // a two-byte delta
            bar.push_back(static_cast<std::uint8_t>(delta & 0x7F));
            const std::uint8_t now = e % 5 == 4 ? 0x80 : 0x90; // note off now and then
            if (now != status) bar.push_back(status = now);
            // 7 and 24 share no factor, so the notes of a bar, at most 16, all differ.
            bar.push_back(static_cast<std::uint8_t>(48 + (e * 7) % 24 + transpose));
            bar.push_back(static_cast<std::uint8_t>(std::clamp(80 + (e % 3) * 12 + velocity_shift, 1, 127)));
        }
        return bar;
    };
    // A tracker pattern: rows of channels of 5-byte cells (note, instrument,
    // volume, effect, parameter), most of them empty.
    const auto pattern = [&](int transpose, int volume_shift) {
        support::Bytes rows;
        for (int row = 0; row < 16; ++row)
            for (int channel = 0; channel < 4; ++channel) {
                // 13 of the 64 cells are filled: four in channel 0, eight in channel 1 and one in
                // channel 2. Empty cells still take five bytes, so a pattern is always 320 bytes.
                const bool hit = (row % 4 == 0 && channel == 0) || (row % 2 == 1 && channel == 1) ||
                                 (row == 8 && channel == 2);
                if (!hit) {
                    rows.insert(rows.end(), 5, 0);
                    continue;
                }
                rows.push_back(static_cast<std::uint8_t>(37 + channel * 12 + transpose));
                rows.push_back(static_cast<std::uint8_t>(1 + channel));
                rows.push_back(static_cast<std::uint8_t>(std::clamp(48 + volume_shift - row, 0, 64)));
                rows.push_back(row == 8 ? 0x0C : 0);
                rows.push_back(row == 8 ? 0x20 : 0);
            }
        return rows;
    };
    while (out.size() < bytes) {
        // A song of one kind: its bars or patterns repeated, transposed and
        // with their velocities moved a little, as composers loop them.
        const bool tracker = small(2) == 0;
        const int sections = 4 + small(8);
        for (int s = 0; s < sections && out.size() < bytes; ++s) {
            const int transpose = small(3) == 0 ? small(7) - 3 : 0;
            const int shift = small(5) - 2;
            // The unit is made once and then repeated byte for byte. pattern() draws no random
            // numbers, so equal transpose and shift give equal patterns, while event_bar() draws
            // its event count and deltas anew.
            const support::Bytes unit = tracker ? pattern(transpose, shift) : event_bar(transpose, shift);
            const int repeats = 2 + small(6);
            for (int r = 0; r < repeats; ++r)
                out.insert(out.end(), unit.begin(), unit.end());
        }
    }
    // The last section usually runs past the end; the cut may fall inside an event or cell.
    out.resize(bytes);
    return out;
}

namespace {

Corpus pack(std::string name, support::Bytes raw) {
    Corpus c{std::move(name), std::move(raw), {}, {}};
    c.flaglz = support::flaglz_pack_greedy(c.raw);
    for (std::size_t pos = 0; pos < c.raw.size();) {
        // A block's payload must fit 16 bits; incompressible data needs smaller blocks.
        for (std::size_t size = std::min<std::size_t>(65536, c.raw.size() - pos);; size /= 2) {
            try {
                // A refusal arrives as length_error before anything is appended, and the loop
                // retries at half the size. If 65536 is refused and 32768 fits, pos moves by 32768
                // and the next block starts again from the full size.
                c.runlz_blocks.push_back(support::runlz_pack_greedy(std::span(c.raw).subspan(pos, size)));
                pos += size;
                break;
            } catch (const std::length_error&) {
            }
        }
    }
    return c;
}

} // namespace

std::vector<Corpus> make_corpora(std::size_t bytes) {
    std::vector<Corpus> corpora;
    corpora.push_back(pack("text", gather({"/usr/include"}, bytes, [](const std::filesystem::path& p) {
                               const auto ext = p.extension();
                               // An empty extension lets in the C++ standard headers, such as
                               // vector.
                               return ext == ".h" || ext == ".hpp" || ext == ".hh" || ext == ".tcc" ||
                                      ext.empty();
                           })));
    // Paths are sorted across both roots, so /usr/bin is used up before anything from /usr/lib is
    // taken.
    corpora.push_back(pack("executables", gather({"/usr/bin", "/usr/lib"}, bytes,
                                                 [](const std::filesystem::path&) { return true; })));
    corpora.push_back(pack("song-like", song_like(bytes)));
    corpora.push_back(pack("sequenced", sequenced(bytes)));
    return corpora;
}

std::vector<Corpus> make_corpora_from_environment() {
    const char* mib = std::getenv("ARCHUNPACK_BENCH_MIB");
    // Parsed as a floating-point number, so fractions work: 0.5 gives 524288 bytes.
    const std::size_t bytes = static_cast<std::size_t>(mib ? std::atof(mib) * 1048576 : 32 * 1048576.0);
    std::fprintf(stderr, "making corpora of %zu bytes each...\n", bytes);
    return make_corpora(bytes);
}

} // namespace bench
