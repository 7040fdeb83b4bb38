// The adapter bus a disk hangs on, numbered as the storage query reports it. drive_enum.h turns it
// into the bus name the drive tree shows.
#pragma once

#include <cstdint>

namespace snapmend::device {

enum class BusType : std::uint8_t {
    Unknown = 0, Scsi = 1, Atapi = 2, Ata = 3, Ieee1394 = 4, Ssa = 5, Fibre = 6, Usb = 7, Raid = 8, Iscsi = 9,
    Sas = 10, Sata = 11, Sd = 12, Mmc = 13, Nvme = 17
};

} // namespace snapmend::device
