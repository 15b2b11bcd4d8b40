// tundraunpack on one 32 MiB song made from each corpus: the real program's
// wall time (median of 5 runs, stdout discarded), then its phases measured
// in-process on the same archive: load, decode (image and decoding), and
// walk and write. Corpus size: ARCHUNPACK_BENCH_MIB (default 32). Then a
// million members of 256 bytes (ARCHUNPACK_BENCH_MEMBERS), where the
// system's calls for each member decide the time.
#include "bench/corpora.hpp"
#include "frame/output_file.hpp"
#include "songtool/song_tool.hpp"
#include "tests/support/archives.hpp"
#include "tests/support/tool_run.hpp"
#include "tundraunpack/tundra_format.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
// With an odd count the median is a run that really happened, not one of two middle values.
constexpr int runs = 5;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes its values by copy, so sorting leaves the caller's list as it was. Five values give index
// 2, the middle one; an even count would give the upper of the two middle ones. The list must not
// be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs the real program in a child process whose working directory is `dir`, so a relative
// `archive` would be looked up from there. The time spans fork, exec and the child's whole run. A
// failed run is reported on stderr, but its time is still returned.
double tool_wall_seconds(const std::string& archive, const std::filesystem::path& dir) {
    std::fflush(stdout); // or the child would print this process's pending output too
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only the child changes its directory and stdout; the parent's stay. Status 127 stands
        // for a failed setup or exec, and _exit leaves without running the exit handlers copied
        // from the parent.
        if (chdir(dir.c_str()) != 0 || !std::freopen("/dev/null", "w", stdout)) _exit(127);
        execl(TUNDRAUNPACK_EXE, TUNDRAUNPACK_EXE, archive.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Read before the status is looked at, so that reporting a failure adds nothing to the time.
    const double elapsed = seconds_since(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "tundraunpack failed\n");
    return elapsed;
}

struct Phases {
    double load = 0;
    double decode = 0;
    double walk_and_write = 0;
};

// The program's own steps, one after the other, as its main flow runs them.
Phases tool_phases(const std::string& archive, const std::filesystem::path& dir) {
    Phases p;
    auto start = Clock::now();
    // Carries the state from step to step: loading fills it, decoding works on it and the walk
    // reads the image from it, so the three calls must keep this order.
    ExtractSource source;
    if (read_song_archive(archive.c_str(), source) != LoadEnd::ok) std::abort();
    p.load = seconds_since(start);
    start = Clock::now();
    if (decode_song_image(source) != LoadEnd::ok) std::abort();
    p.decode = seconds_since(start);
    start = Clock::now();
    // The walk calls this for each song it finds, so the time of writing the files is part of this
    // phase and can't be told from the walk's own.
    extract_named_songs(song_image(source), [&](const NamedSong& song) {
        if (write_member_file((dir / song.file_name).string(), tundra_signature, song.body,
                              {.archive = source.archive.identity}))
            std::abort();
    });
    p.walk_and_write = seconds_since(start);
    return p;
}

// tundraunpack extracting `count` members of 256 bytes (signature and
// body) into a fresh folder, on tmpfs where /dev/shm is one: wall, user and
// system seconds, the median run of three by wall time.
void report_small_members(const support::ScratchDir& dir, std::size_t count) {
    constexpr std::size_t member_bytes = 256;
    // The signature is written in front of each body, so the body is shorter by that much and the
    // file on disk comes to 256 bytes.
    const std::size_t body = member_bytes - sizeof tundra_signature;
    const std::size_t directory = tundra_entry_bytes * (count + 1); // with the entry of size 0 that ends it
    // Zero-filled, which already makes the closing entry: the loop below never writes entry
    // `count`.
    support::Bytes image(directory + count * body, 0);
    // A fixed seed gives the same image on every run, so times can be compared.
    std::uint32_t x = 1;
    for (std::size_t k = 0; k < count; ++k) {
        char name[16];
        // Seven digits, 0000000 to 9999999; the remainder keeps the name at that length, and names
        // repeat only past ten million members.
        std::snprintf(name, sizeof name, "%07zu", k % 10000000);
        // An entry's offset counts from tundra_data_offset, not from the start of the image, hence
        // the subtraction. Member k begins k bodies after the directory.
        support::put_tundra_entry(image, k, name,
                                  static_cast<std::uint32_t>(directory - tundra_data_offset + k * body),
                                  static_cast<std::uint32_t>(body));
        // The generator wraps at 32 bits, and its top four bits (0 to 15) pick a letter from 'a'
        // to 'p'.
        for (std::size_t b = 0; b < body; ++b)
            image[directory + k * body + b] =
                static_cast<std::uint8_t>('a' + ((x = x * 1103515245u + 12345u) >> 28));
    }
    const std::string archive = dir.input("members.tun", support::flaglz_pack_greedy(image));
    // A writable buffer, because mkdtemp puts the name it chose in place of the six X's.
    std::vector<char> folder_name(64);
    const bool tmpfs = std::filesystem::is_directory("/dev/shm");
    std::snprintf(folder_name.data(), folder_name.size(), "%s/archunpack-members-XXXXXX",
                  tmpfs ? "/dev/shm" : dir.root.c_str());
    if (!mkdtemp(folder_name.data())) return;
    const std::filesystem::path folder = folder_name.data();
    struct Times {
        double wall, user, system;
    };
    std::vector<Times> times;
    for (int r = 0; r < 3; ++r) {
        std::fflush(stdout);
        const auto start = Clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(folder.c_str()) != 0 || !std::freopen("/dev/null", "w", stdout)) _exit(127);
            execl(TUNDRAUNPACK_EXE, TUNDRAUNPACK_EXE, archive.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        // wait4 reports the usage of this one child, so the runs' user and system times don't add
        // up across the loop.
        wait4(pid, &status, 0, &usage);
        const double wall = seconds_since(start);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "tundraunpack failed\n");
        const auto seconds = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
        };
        times.push_back({wall, seconds(usage.ru_utime), seconds(usage.ru_stime)});
        // Empties the folder for the next run, after the clock has been read, so that each run
        // creates its files anew.
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            std::filesystem::remove(entry.path());
    }
    // This removes a directory only when it is empty, which the loop above has seen to.
    std::filesystem::remove(folder);
    std::sort(times.begin(), times.end(), [](const Times& a, const Times& b) { return a.wall < b.wall; });
    // The middle of three by wall time. User and system seconds come from that same run, so the
    // three figures belong together.
    const Times& t = times[1];
    std::printf("\ntundraunpack, %zu members of %zu bytes%s: wall %.2f s (user %.2f s, system %.2f s), %.1f "
                "us a member\n",
                count, member_bytes, tmpfs ? " on /dev/shm" : "", t.wall, t.user, t.system,
                1e6 * t.wall / static_cast<double>(count));
}

} // namespace

int main() {
    const std::vector<bench::Corpus> corpora = bench::make_corpora_from_environment();
    support::ScratchDir dir;

    std::printf("tundraunpack on one song per corpus: median of %d runs, ms\n", runs);
    std::printf("%-12s %9s %9s %7s %9s %8s %8s %12s\n", "corpus", "n MiB", "L MiB", "L/n", "wall", "load",
                "decode", "walk+write");
    for (const bench::Corpus& c : corpora) {
        const support::Bytes packed = support::flaglz_pack_greedy(support::tundra_image({{"SONG", c.raw}}));
        const std::string archive = dir.input(c.name + ".tun", packed);
        std::vector<double> wall;
        std::vector<double> load;
        std::vector<double> decode;
        std::vector<double> write;
        // Each round times the whole program and then the phases, on the same archive and in the
        // same folder, so a slow spell of the machine tends to touch both.
        for (int r = 0; r < runs; ++r) {
            wall.push_back(tool_wall_seconds(archive, dir.work));
            const Phases p = tool_phases(archive, dir.work);
            load.push_back(p.load);
            decode.push_back(p.decode);
            write.push_back(p.walk_and_write);
        }
        // n is the packed size and L the unpacked one, so L/n is the compression ratio: 32 MiB
        // packed into 8 gives 4.00.
        const double n = static_cast<double>(packed.size());
        const double l = static_cast<double>(c.raw.size() + tundra_data_offset);
        std::printf("%-12s %9.2f %9.2f %7.2f %9.1f %8.1f %8.1f %12.1f\n", c.name.c_str(), n / 1048576,
                    l / 1048576, l / n, 1e3 * median(wall), 1e3 * median(load), 1e3 * median(decode),
                    1e3 * median(write));
    }
    const char* const members = std::getenv("ARCHUNPACK_BENCH_MEMBERS");
    report_small_members(dir, members ? std::strtoull(members, nullptr, 10) : 1000000);
    return 0;
}
