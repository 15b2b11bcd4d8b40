// Makes the demo archives from made-up songs and chunks: demo.tundra,
// demo.cobalt and demo.holm in the folder named on the command line, and in
// its changed/ folder one member of each as a user might have changed it.
#include "tests/support/archives.hpp"
#include "tests/support/tool_run.hpp"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// A little sequencer-like event stream: a phrase repeated with transpositions.
support::Bytes song_body(unsigned seed, std::size_t bars) {
    support::Bytes body = support::bytes_of("TEMPO 120\n");
    for (std::size_t bar = 0; bar < bars; ++bar) {
        for (unsigned step = 0; step < 8; ++step) {
            body.push_back(0x90);
            body.push_back(static_cast<std::uint8_t>(48 + (seed * 5 + step * 3 + bar % 4) % 24));
            body.push_back(static_cast<std::uint8_t>(step % 2 ? 0x40 : 0x60));
            body.push_back(0x18);
        }
    }
    return body;
}

support::Bytes stored(const char* signature, const support::Bytes& data) {
    support::Bytes chunk = support::bytes_of(signature);
    chunk.insert(chunk.end(), data.begin(), data.end());
    return chunk;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_demo <folder>\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    support::write_file(
        dir / "demo.tundra",
        support::flaglz_pack(support::tundra_image(
            {{"OPENING", song_body(1, 16)}, {"FIELD", song_body(2, 32)}, {"BATTLE", song_body(3, 24)}})));
    support::write_file(dir / "demo.cobalt",
                        support::flaglz_pack(support::cobalt_image(
                            {{1, song_body(4, 12)}, {2, song_body(5, 20)}, {7, song_body(6, 8)}})));
    support::write_file(dir / "demo.holm", support::chunk_archive({stored("hcg4", song_body(7, 4)),
                                                                   support::runlz_pack(song_body(8, 40)),
                                                                   stored("CCG4", song_body(9, 2))}));
    std::filesystem::create_directories(dir / "changed");
    const support::Bytes tundra_signature = {0x10, 'Z', 'm', 'u', 'S', 'i', 'C'};
    const support::Bytes cobalt_signature = {0x10, 'Z', 'm', 'u', 'S', 'i'};
    support::write_file(dir / "changed" / "FIELD.ZMD", support::concat(tundra_signature, song_body(12, 40)));
    support::write_file(dir / "changed" / "CR01.ZMD", support::concat(cobalt_signature, song_body(15, 5)));
    support::write_file(dir / "changed" / "001.DAT", song_body(18, 60));
    return 0;
}
