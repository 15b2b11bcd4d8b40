/*
 * Appends one record, with the count choosing the slot: record 4095 fills the first block and
 * record 4096 opens the second at slot 0.
 */
#include "archive/member_records.hpp"

void MemberRecords::push_back(const MemberRecord& record) {
    if (count_ % block_records == 0) blocks_.push_back(std::make_unique<MemberRecord[]>(block_records));
    blocks_.back()[count_ % block_records] = record;
    ++count_;
}
