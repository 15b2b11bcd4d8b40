// A walk's members, each kept in a few words, and how the walk ended: what
// every kind's row hands out and the member table keeps.
#pragma once

#include "common/walk_end.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// One member, wherever it lies. A TUNDRA member's entry is the table's
// index times the entry size, so only its body is kept.
struct MemberRecord {
    std::uint64_t offset; // songs: the body's offset in the image; chunks: the chunk's in the archive
    std::uint32_t size;   // songs: the body's bytes; chunks: the chunk's bytes in the archive
    std::uint32_t extra;  // COBALT: the song number; chunks: the bytes its file holds, and member_stored_bit
};
inline constexpr std::uint32_t member_stored_bit = 0x80000000u;

// Members in blocks, so a table of millions never moves nor doubles what it holds to grow.
class MemberRecords {
  public:
    void push_back(const MemberRecord& record);
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const MemberRecord& operator[](std::size_t k) const {
        return blocks_[k / block_records][k % block_records];
    }

  private:
    static constexpr std::size_t block_records = 4096;
    std::vector<std::unique_ptr<MemberRecord[]>> blocks_;
    std::size_t count_ = 0;
};

// What a walk read: its members in archive order and how it ended.
struct MemberTable {
    WalkEnd walk = WalkEnd::complete;
    bool nameless = false;  // a TUNDRA entry whose name is empty
    bool past_data = false; // a member reads bytes past the data, which read as zeros
    MemberRecords records;
};
