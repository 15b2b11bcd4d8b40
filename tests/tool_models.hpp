// The three tools seen from outside, for tests that hold for all of them:
// how an archive is made from member bodies, and what the tool prints,
// returns and leaves for it.
#pragma once

#include "tests/support/archives.hpp"
#include "tests/support/e2e.hpp"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tools_seen {

using support::Bytes;

// Holds what differs between the tools as plain values and callables, so one test body can run
// against each of them. The callables share one index: member k is bodies[k], its file is
// file_name(k), that file holds contents(bodies[k]), and line and list_line describe it. A change
// to how archive numbers or names its members therefore has to be made in the others too.
struct Tool {
    std::string name;
    std::string exe;
    std::string banner;   // "" for holmunpack
    std::string usage;    // what a command line without an archive prints
    int bare_status;      // ... when it has no argument at all
    int usage_status;     // ... for an unknown option
    int cant_open_status; // also for a folder that can't be used
    int failure_status;
    std::string damaged; // the damage message
    // Turns the bodies, in order, into a complete archive file, compression included.
    std::function<Bytes(const std::vector<Bytes>& bodies)> archive;
    std::function<std::string(std::size_t k)> file_name;
    // What the extracted file holds for a body: the song tools put their signature in front,
    // holmunpack writes the body as it is.
    std::function<Bytes(const Bytes& body)> contents;
    // The line printed before member k is written ("" for holmunpack).
    std::function<std::string(const std::vector<Bytes>& bodies, std::size_t k)> line;
    // The line a listing prints for member k.
    std::function<std::string(const std::vector<Bytes>& bodies, std::size_t k)> list_line;
    std::function<std::string(const std::string& file)> cant_write;
    std::function<std::string(const std::string& path)> cant_open;
};

// One byte longer than cobalt_signature, which is otherwise its prefix, so a comparison of six
// bytes can't tell the two apart.
inline const Bytes tundra_signature = {0x10, 'Z', 'm', 'u', 'S', 'i', 'C'};
inline const Bytes cobalt_signature = {0x10, 'Z', 'm', 'u', 'S', 'i'};
// "アーカイブが壊れています\n" in Shift-JIS: the archive is damaged.
inline const std::string holm_damaged =
    "\x83\x41\x81\x5B\x83\x4A\x83\x43\x83\x75\x82\xAA\x89\xF3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB7\n";

// The format must take an unsigned hex or decimal, an unsigned and a string, in that order; it
// arrives as a variable, so the compiler can't check it against the arguments. A line over 127
// characters is cut, not overrun.
inline std::string printed(const char* format, std::uint32_t offset, std::size_t size,
                           const std::string& last) {
    char buf[128];
    std::snprintf(buf, sizeof buf, format, offset, static_cast<unsigned>(size), last.c_str());
    return buf;
}

// Bodies lie back to back, so member k starts at `first` plus the sizes before it: with bodies of
// 300 and 50 bytes and first = 0x240, member 1 is at 0x240 + 300 = 0x36c.
inline std::uint32_t offset_of(const std::vector<Bytes>& bodies, std::size_t k, std::uint32_t first) {
    for (std::size_t i = 0; i < k; ++i)
        first += static_cast<std::uint32_t>(bodies[i].size());
    return first;
}

// Numbers count from 0 and are padded to three digits: 0 gives 000.DAT, 12 gives 012.DAT.
inline std::string holm_name(std::size_t k) {
    char name[16];
    std::snprintf(name, sizeof name, "%03u.DAT", static_cast<unsigned>(k));
    return name;
}

inline std::string song_cant_write(const std::string& file) {
    return "error: can't write " + file + "\n";
}

inline std::string song_cant_open(const std::string& path) {
    return "error: can't open " + path + "\n";
}

// The data area starts at 0x240, which is room for 32 directory entries of 18 bytes. The name
// printed has to stay the one tundra.file_name gives.
inline std::string tundra_line(const std::vector<Bytes>& bodies, std::size_t k) {
    return printed("ofs:%x size:%u name:%s\n", offset_of(bodies, k, 0x240), bodies[k].size(),
                   "M" + std::to_string(k) + ".ZMD");
}

// The first body follows 4 bytes and a directory of ten bytes per body plus one more entry: two
// bodies put it at 4 + 10 * 3 = 34, printed as ofs:22. The number printed is k + 1, while the file
// names count from 0, so member 0 is no:1 but CR00.ZMD.
inline std::string cobalt_line(const std::vector<Bytes>& bodies, std::size_t k) {
    const auto first = static_cast<std::uint32_t>(4 + 10 * (bodies.size() + 1));
    return printed("ofs:%x size:%u no:%s\n", offset_of(bodies, k, first), bodies[k].size(),
                   std::to_string(k + 1));
}

inline const Tool tundra{
    .name = "tundraunpack",
    .exe = TUNDRAUNPACK_EXE,
    .banner = "TUNDRA 68K decompress tool (May 23 2009) ripkit\n",
    .usage = "usage: tundraunpack <filename>\n",
    .bare_status = 255,
    .usage_status = 255,
    .cant_open_status = 254,
    .failure_status = 253,
    .damaged = "error: damaged archive\n",
    .archive =
        [](const std::vector<Bytes>& bodies) {
            // Entries are named without .ZMD; the tool adds that when it writes the file.
            std::vector<support::Song> songs;
            for (std::size_t k = 0; k < bodies.size(); ++k)
                songs.push_back({"M" + std::to_string(k), bodies[k]});
            return support::flaglz_pack(support::tundra_image(songs));
        },
    .file_name = [](std::size_t k) { return "M" + std::to_string(k) + ".ZMD"; },
    .contents = [](const Bytes& body) { return support::concat(tundra_signature, body); },
    .line = tundra_line,
    .list_line = tundra_line,
    .cant_write = song_cant_write,
    .cant_open = song_cant_open,
};

inline const Tool cobalt{
    .name = "cobaltunpack",
    .exe = COBALTUNPACK_EXE,
    .banner = "COBALT RIVER PLUS decompress tool (May 14 2009) ripkit\n",
    .usage = "usage: cobaltunpack <filename>\n",
    .bare_status = 255,
    .usage_status = 255,
    .cant_open_status = 254,
    .failure_status = 253,
    .damaged = "error: damaged archive\n",
    .archive =
        [](const std::vector<Bytes>& bodies) {
            // The ids stored here start at 1 and are what cobalt_line prints after no:.
            std::vector<std::pair<std::uint16_t, Bytes>> songs;
            for (std::size_t k = 0; k < bodies.size(); ++k)
                songs.emplace_back(static_cast<std::uint16_t>(k + 1), bodies[k]);
            return support::flaglz_pack(support::cobalt_image(songs));
        },
    .file_name =
        [](std::size_t k) {
            char name[16];
            std::snprintf(name, sizeof name, "CR%02u.ZMD", static_cast<unsigned>(k));
            // The conversion is needed: the lambda's return type is deduced, and a bare `name`
            // would make it a pointer to a buffer that is gone once the lambda returns.
            return std::string(name);
        },
    .contents = [](const Bytes& body) { return support::concat(cobalt_signature, body); },
    .line = cobalt_line,
    .list_line = cobalt_line,
    .cant_write = song_cant_write,
    .cant_open = song_cant_open,
};

// Differs from the song tools in more than its texts: no banner, no line per member while
// extracting, and status 0 for a command line with no argument.
inline const Tool holm{
    .name = "holmunpack",
    .exe = HOLMUNPACK_EXE,
    .banner = "",
    .usage = "holmunpack.exe [infile]\n\n",
    .bare_status = 0,
    .usage_status = 1,
    .cant_open_status = 1,
    .failure_status = 1,
    .damaged = holm_damaged,
    .archive =
        [](const std::vector<Bytes>& bodies) {
            std::vector<Bytes> chunks;
            // Each body is compressed on its own and becomes one chunk, where the song tools
            // compress the whole image at once.
            for (const Bytes& body : bodies)
                chunks.push_back(support::runlz_pack(body));
            return support::chunk_archive(chunks);
        },
    .file_name = holm_name,
    .contents = [](const Bytes& body) { return body; },
    .line = [](const std::vector<Bytes>&, std::size_t) { return std::string(); },
    .list_line =
        [](const std::vector<Bytes>& bodies, std::size_t k) {
            // The size is the body's own, before packing, although the word after it is "packed".
            return holm_name(k) + " " + std::to_string(bodies[k].size()) + " packed\n";
        },
    // "%s に書き込めません\n": can't write %s.
    .cant_write =
        [](const std::string& file) {
            return file + " \x82\xC9\x8F\x91\x82\xAB\x8D\x9E\x82\xDF\x82\xDC\x82\xB9\x82\xF1\n";
        },
    // "%s が存在しません\n": %s does not exist.
    .cant_open =
        [](const std::string& path) {
            return path + " \x82\xAA\x91\xB6\x8D\xDD\x82\xB5\x82\xDC\x82\xB9\x82\xF1\n";
        },
};

// Pointers, so a loop over the tools copies none of their strings and callables.
inline const Tool* const tools[] = {&tundra, &cobalt, &holm};

} // namespace tools_seen
