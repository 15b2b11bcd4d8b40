// The C interface's open-and-read on any bytes as any kind: every call
// returns a status (no crash, no leak), each member's bytes come out at
// exactly their size and never into a smaller buffer, a name finds its
// member, and a kind said to read cleanly opens with a clean walk.
#include "fuzz/fuzz_check.hpp"

#include <archunpack.h>

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto kind = static_cast<archunpack_kind>(1 + data[0] % 4);
    const std::uint8_t* bytes = data + 1;
    const std::size_t length = size - 1;

    archunpack_archive* archive = nullptr;
    archunpack_error error{};
    if (archunpack_open(bytes, length, kind, &archive, &error) != ARCHUNPACK_OK) {
        FUZZ_CHECK(error.status == ARCHUNPACK_OUT_OF_MEMORY && archive == nullptr);
        return 0;
    }
    archunpack_about about{};
    FUZZ_CHECK(archunpack_about_of(archive, &about, &error) == ARCHUNPACK_OK);
    FUZZ_CHECK(about.kind == kind);
    for (std::size_t k = 0; k < about.members; ++k) {
        archunpack_member member{};
        FUZZ_CHECK(archunpack_member_at(archive, k, &member, &error) == ARCHUNPACK_OK);
        FUZZ_CHECK(member.name != nullptr && member.past_data <= member.size);
        // Exactly `size` bytes, so ASan sees any write past them.
        std::vector<std::uint8_t> out(static_cast<std::size_t>(member.size));
        FUZZ_CHECK(archunpack_member_data(archive, k, out.data(), out.size(), &error) == ARCHUNPACK_OK);
        if (!out.empty()) {
            std::vector<std::uint8_t> small(out.size() - 1);
            FUZZ_CHECK(archunpack_member_data(archive, k, small.data(), small.size(), &error) ==
                       ARCHUNPACK_BUFFER_TOO_SMALL);
        }
        std::size_t found = about.members;
        FUZZ_CHECK(archunpack_find(archive, member.name, &found, &error) == ARCHUNPACK_OK && found <= k);
    }
    archunpack_member past{};
    FUZZ_CHECK(archunpack_member_at(archive, about.members, &past, &error) == ARCHUNPACK_INVALID_ARGUMENT);
    archunpack_close(archive);

    unsigned kinds = 0;
    if (archunpack_kinds_of(bytes, length, &kinds, &error) == ARCHUNPACK_OK && (kinds & (1u << kind)) != 0)
        FUZZ_CHECK(about.end == ARCHUNPACK_END_CLEAN && about.members > 0);
    return 0;
}
