// The partition walk (MBR, extended chains, GUID tables) over a 64 MiB disk built from the input,
// and the volume parameters of every partition it lists.
#include "common/item_tree.h"
#include "device/device_map.h"
#include "device/partition_table.h"
#include "device/scan_target.h"
#include "device/volume_params.h"
#include "fuzz/fuzz_media.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace snapmend;
    // 131072 sectors of 512 bytes make the 64 MiB disk.
    constexpr std::uint64_t kSectors = 131072;
    const auto& box = fuzz::sandbox();
    box.writeCard(kSectors, {data, size});
    device::DeviceMap devices;
    const auto disk = devices.attachDisk(box.image().string());
    if (!disk) return 0;
    ItemTree tree;
    // A top-level item gives the walk a parent under which to insert partition items.
    const ItemId diskItem = tree.insert(kNoItem, "Disk");
    device::DiskPartitions entry;
    (void)device::walkPartitionTable(devices, *disk, tree, diskItem, 0, kSectors, entry);
    for (const auto& slot : entry.slots) {
        // Slots whose end does not lie past their start give no volume to read.
        if (slot.endSector <= slot.startSector) continue;
        // Each remaining slot is read as each of the three file systems, so every parameter path
        // runs over the same bytes.
        for (const auto fs : {device::FileSystem::Fat16, device::FileSystem::Fat32, device::FileSystem::Ntfs}) {
            device::TargetState state;
            state.targetKind = device::TargetKind::Partition;
            state.devicePath = device::DevicePathTable[static_cast<std::size_t>(*disk)];
            state.target.fileSystem = fs;
            state.target.startSector = slot.startSector;
            state.target.endSector = slot.endSector;
            (void)device::computeVolumeParams(devices, state, {});
        }
    }
    return 0;
}
