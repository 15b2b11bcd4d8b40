// The library's kinds, named once for the fuzzers that check its answers
// against them: every kind's archunpack_kind_info, by its number.
#pragma once

#include "fuzz/fuzz_check.hpp"

#include <archunpack.h>

#include <cstddef>
#include <vector>

namespace fuzz {

inline const archunpack_kind_info& info_of(int kind) {
    static const std::vector<archunpack_kind_info> infos = [] {
        std::vector<archunpack_kind_info> all(1);
        archunpack_kind_info info{};
        for (int k = 1;
             archunpack_kind_about(static_cast<archunpack_kind>(k), &info, nullptr) == ARCHUNPACK_OK; ++k)
            all.push_back(info);
        return all;
    }();
    FUZZ_CHECK(kind >= 1 && static_cast<std::size_t>(kind) < infos.size());
    return infos[static_cast<std::size_t>(kind)];
}

} // namespace fuzz
