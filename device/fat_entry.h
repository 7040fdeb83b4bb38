// What a FAT entry says about the cluster it belongs to. Shared by everything that follows a
// cluster chain, so the walker, the listings and the saved files agree on where a chain ends.
#pragma once

#include <cstdint>

namespace snapmend::device {

// FAT32 keeps four reserved bits at the top of each entry; they are no part of the value.
constexpr std::uint32_t fatEntryValue(std::uint32_t raw, bool fat32) { return fat32 ? raw & 0x0FFFFFFFu : raw; }

// True when the entry names a next cluster. Free (0), reserved (1), bad-cluster (xFF7) and every
// end mark (xFF8..xFFF, which cameras and other systems write in full range) end the chain.
constexpr bool isNextCluster(std::uint32_t raw, bool fat32) {
    const std::uint32_t v = fatEntryValue(raw, fat32);
    return v >= 2 && v < (fat32 ? 0x0FFFFFF7u : 0xFFF7u);
}

} // namespace snapmend::device
