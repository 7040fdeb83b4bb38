// Volume parameters of a FAT16, FAT32 or NTFS volume built from the input: from its boot sectors,
// and for FAT by the scan for the FAT and two directory clusters.
#include <array>

#include "device/device_map.h"
#include "device/scan_target.h"
#include "device/volume_params.h"
#include "fuzz/fuzz_media.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace snapmend;
    constexpr std::array kFileSystems = {device::FileSystem::Fat16, device::FileSystem::Fat32, device::FileSystem::Ntfs};
    constexpr std::uint64_t kSectors = 16384;
    if (size < 1) return 0;
    const auto& box = fuzz::sandbox();
    box.writeCard(kSectors, {data + 1, size - 1});
    device::DeviceMap devices;
    if (!devices.attachDisk(box.image().string())) return 0;
    device::TargetState state;
    state.targetKind = device::TargetKind::Logical;
    state.devicePath = device::DevicePathTable[0];
    state.target.fileSystem = kFileSystems[data[0] % kFileSystems.size()];
    state.target.endSector = state.target.listedEndSector = kSectors;
    if (!device::computeVolumeParams(devices, state, state.devicePath)) {
        fuzz::QuietSink sink;
        (void)device::searchFatParams(devices, state, sink, {});
    }
    return 0;
}
