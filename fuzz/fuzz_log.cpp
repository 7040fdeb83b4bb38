// The recovery log reader and reload: the input is a u32 length, that many bytes of log, and the
// patches of an 8 MiB card the log is reloaded against, listed and saved from.
#include "device/device_map.h"
#include "fuzz/fuzz_saving.h"
#include "saving/recovery_log.h"
#include "saving/log_reload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace snapmend;
    if (size < 4) return 0;
    const std::size_t logBytes =
        std::min<std::size_t>(size - 4, data[0] | std::size_t{data[1]} << 8 | std::size_t{data[2]} << 16);
    const auto log = saving::parseRecoveryLog(Bytes(reinterpret_cast<const std::byte*>(data + 4), logBytes));
    if (!log) return 0;
    // A log read back is written out again the same way.
    (void)saving::encodeRecoveryLog(*log);

    const auto& box = fuzz::sandbox();
    box.writeCard(16384, {data + 4 + logBytes, size - 4 - logBytes});
    device::DeviceMap devices;
    if (!devices.attachDisk(box.image().string())) return 0;
    fsrecovery::Session session(devices);
    fuzz::QuietSink sink;
    saving::applyRecoveryLog(session, *log, device::DevicePathTable[0], sink);
    fuzz::saveEverything(session);
    return 0;
}
