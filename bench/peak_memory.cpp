// Peak resident memory of tundraunpack and cobaltunpack on archives of at
// least 32 MiB decoded, printed beside n (archive) + L (decoded): the image
// must cost memory only where it is written, not 6 * n. Then the library on
// random bytes, which read as millions of empty COBALT entries: the member
// table must stay a few words a member, and kinds_of must keep none. Last,
// tundrapack building an archive of a million songs named in a list (-T),
// more than a command line holds: its wall time and peak resident memory;
// and its build and update of 32 and 256 MiB of songs, beside their goal.
#include "bench/corpora.hpp"
#include "common/parallel.hpp"
#include "tests/support/archives.hpp"
#include "tests/support/tool_run.hpp"
#include "tundraunpack/tundra_format.hpp"

#include <archunpack.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Measured {
    long peak_rss_kib = 0;
    double seconds = 0; // wall time, from fork to exit
};

// Runs `args` (the program first) in `dir` with stdout discarded.
Measured run_measured(const std::vector<std::string>& args, const std::filesystem::path& dir) {
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0 || !std::freopen("/dev/null", "w", stdout)) _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "%s failed\n", argv[0]);
    return {usage.ru_maxrss, took.count()};
}

// Runs `exe archive` in `dir` with stdout discarded; returns peak RSS in KiB.
long peak_rss_kib(const std::string& exe, const std::string& archive, const std::filesystem::path& dir) {
    return run_measured({exe, archive}, dir).peak_rss_kib;
}

// A million songs of a few bytes each, named E0000000.ZMD on, a thousand to
// a folder, and a NUL-ended list of them: tundrapack --null -T builds the
// archive. Every entry's name and offset differ, so the directory (18 MiB)
// is what the encoder mostly packs.
void report_pack_from_list(const support::ScratchDir& dir) {
    constexpr std::size_t songs = 1'000'000;
    constexpr std::size_t songs_a_folder = 1000;
    const auto made_from = std::chrono::steady_clock::now();
    std::string list;
    for (std::size_t k = 0; k < songs; ++k) {
        char folder[16];
        char name[32];
        std::snprintf(folder, sizeof folder, "%03zu", k / songs_a_folder);
        std::snprintf(name, sizeof name, "%s/E%07zu.ZMD", folder, k);
        if (k % songs_a_folder == 0) std::filesystem::create_directory(dir.in / folder);
        const support::Bytes song = {0x10,
                                     'Z',
                                     'm',
                                     'u',
                                     'S',
                                     'i',
                                     'C',
                                     static_cast<std::uint8_t>(k >> 16),
                                     static_cast<std::uint8_t>(k >> 8),
                                     static_cast<std::uint8_t>(k),
                                     0x90,
                                     0x3C};
        support::write_file(dir.in / name, song);
        list += (dir.in / name).string();
        list.push_back('\0');
    }
    const std::string list_path = dir.input("songs.list", support::bytes_of(list));
    std::string().swap(list);
    const std::chrono::duration<double> making = std::chrono::steady_clock::now() - made_from;
    std::fflush(stdout);
    const Measured run = run_measured({TUNDRAPACK_EXE, "--null", "-T", list_path, "MUSIC.DAT"}, dir.work);
    const double archive_mib =
        static_cast<double>(std::filesystem::file_size(dir.work / "MUSIC.DAT")) / (1024.0 * 1024.0);
    std::printf("%-13s -T list of %zu songs: %6.2f s, peak RSS %7.1f MiB (%4.0f bytes a song), archive %5.2f "
                "MiB, %u cores (the files made in %.1f s)\n",
                "tundrapack", songs, run.seconds, static_cast<double>(run.peak_rss_kib) / 1024.0,
                1024.0 * static_cast<double>(run.peak_rss_kib) / static_cast<double>(songs), archive_mib,
                std::thread::hardware_concurrency(), making.count());
}

struct Archive {
    std::string path;
    std::size_t packed_size;
    std::size_t decoded_size;
};

// Packs the image into a file and lets every buffer go, so that nothing of
// this process's memory is counted against the tool it starts.
Archive make_archive(const support::ScratchDir& dir, const char* name, support::Bytes image) {
    const support::Bytes packed = support::flaglz_pack_greedy(image);
    return {dir.input(name, packed), packed.size(), image.size()};
}

void report(const char* tool, const std::string& exe, const Archive& archive,
            const support::ScratchDir& dir) {
    std::fflush(stdout);
    const long rss = peak_rss_kib(exe, archive.path, dir.work);
    const double mib = 1024.0 * 1024.0;
    const double n = static_cast<double>(archive.packed_size) / mib;
    const double l = static_cast<double>(archive.decoded_size) / mib;
    const double peak = static_cast<double>(rss) / 1024.0;
    std::printf("%-13s n %7.2f MiB  L %7.2f MiB  n+L %7.2f MiB  6n %7.2f MiB  peak RSS %7.2f MiB  %s\n", tool,
                n, l, n + l, 6 * n, peak, peak <= n + l + 8 ? "within n+L+8 MiB" : "OVER n+L+8 MiB");
    std::filesystem::remove_all(dir.work);
    std::filesystem::create_directory(dir.work);
}

// Runs `call` on `megabytes` million random bytes in a child and prints its
// peak RSS (the input's own pages included) and the call's time beside the goals.
template <typename Call>
void report_library(const char* what, std::size_t megabytes, double peak_goal_mib, double seconds_goal,
                    Call call) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        const support::Bytes noise = support::random_bytes(megabytes * 1'000'000, 11);
        const auto start = std::chrono::steady_clock::now();
        const bool ok = call(noise);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const double peak = static_cast<double>(usage.ru_maxrss) / 1024.0;
        std::printf("%-30s %4zu MB  peak RSS %8.1f MiB (goal %6.0f)  %6.2f s (goal %4.0f)  %s\n", what,
                    megabytes, peak, peak_goal_mib, took.count(), seconds_goal,
                    !ok                                                     ? "FAILED"
                    : peak <= peak_goal_mib && took.count() <= seconds_goal ? "met"
                                                                            : "NOT MET");
        std::fflush(stdout);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

// tundrapack building an archive of sequenced songs of `mib` MiB in all,
// then updating one song in it: the peak RSS of each beside the goal, twice
// the songs plus 64 MiB a thread (the encoder's pieces in flight).
void report_pack_and_update(std::size_t mib) {
    support::ScratchDir dir;
    std::vector<std::string> build = {TUNDRAPACK_EXE, "-f", "SONGS.TUN"};
    {
        const support::Bytes all = bench::sequenced(mib << 20);
        const std::size_t songs = std::max<std::size_t>(1, mib / 16);
        const std::size_t each = all.size() / songs;
        for (std::size_t k = 0; k < songs; ++k) {
            char name[32];
            std::snprintf(name, sizeof name, "S%zu.ZMD", k);
            build.push_back(dir.input(name, support::concat(support::Bytes(std::begin(tundra_signature),
                                                                           std::end(tundra_signature)),
                                                            std::span(all).subspan(k * each, each))));
        }
    }
    const std::vector<std::string> update = {TUNDRAPACK_EXE, "--update", "SONGS.TUN", build[3]};
    const double songs_mib = static_cast<double>(mib);
    const unsigned threads = parallel_threads(0);
    const double goal = 2 * songs_mib + 64.0 * threads;
    for (const auto& [what, args] : {std::pair{"build", build}, std::pair{"update", update}}) {
        std::fflush(stdout);
        const double peak = static_cast<double>(run_measured(args, dir.work).peak_rss_kib) / 1024.0;
        std::printf(
            "tundrapack %-6s %4zu MiB of songs  peak RSS %7.1f MiB (%.2f x)  goal %6.0f MiB (2 x + 64 MiB x "
            "%u threads)  %s\n",
            what, mib, peak, peak / songs_mib, goal, threads, peak <= goal ? "met" : "NOT MET");
    }
}

} // namespace

int main() {
    support::ScratchDir dir;
    // Four songs of 9 MiB each: 36 MiB decoded.
    const auto songs = [](auto make) {
        for (int k = 0; k < 4; ++k)
            make(k, bench::song_like(9 << 20));
    };
    Archive tundra;
    Archive cobalt;
    {
        std::vector<support::Song> named;
        std::vector<std::pair<std::uint16_t, support::Bytes>> numbered;
        songs([&](int k, support::Bytes body) {
            named.push_back({"SONG0" + std::to_string(k), body});
            numbered.push_back({static_cast<std::uint16_t>(k), std::move(body)});
        });
        tundra = make_archive(dir, "tundra.bin", support::tundra_image(named));
        cobalt = make_archive(dir, "cobalt.bin", support::cobalt_image(numbered));
    }
    // Noise packs to more than it holds, so there the 5 * n image is mostly
    // never written: it must not be resident.
    Archive noisy;
    {
        support::Bytes noise(32 << 20);
        std::uint32_t x = 1;
        for (auto& b : noise)
            b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 23);
        noisy = make_archive(dir, "noise.bin", support::tundra_image({{"NOISE", std::move(noise)}}));
    }
    report("tundraunpack", TUNDRAUNPACK_EXE, tundra, dir);
    report("cobaltunpack", COBALTUNPACK_EXE, cobalt, dir);
    report("tundraunpack", TUNDRAUNPACK_EXE, noisy, dir);
    report_library("archunpack_open as COBALT", 20, 400, 2, [](const support::Bytes& bytes) {
        archunpack_archive* archive = nullptr;
        const bool ok = archunpack_open(bytes.data(), bytes.size(), ARCHUNPACK_COBALT, &archive, nullptr) ==
                        ARCHUNPACK_OK;
        archunpack_close(archive);
        return ok;
    });
    report_library("archunpack_kinds_of", 200, 1536, 30, [](const support::Bytes& bytes) {
        unsigned kinds = 0;
        return archunpack_kinds_of(bytes.data(), bytes.size(), &kinds, nullptr) == ARCHUNPACK_OK;
    });
    report_pack_from_list(dir);
    for (const std::size_t mib : {std::size_t{32}, std::size_t{256}})
        report_pack_and_update(mib);
    return 0;
}
