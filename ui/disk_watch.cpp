#include "ui/disk_watch.h"

#include "device/sysfs_disks.h"

namespace snapmend::ui {

RemovableDiskWatch::RemovableDiskWatch(std::string sysfsRoot, std::string devRoot)
    : m_sysfsRoot(std::move(sysfsRoot)), m_devRoot(std::move(devRoot)), m_baseline(snapshot()) {}

RemovableDiskWatch::Snapshot RemovableDiskWatch::snapshot() const {
    Snapshot disks;
    if (m_sysfsRoot.empty()) return disks;
    for (const auto& d : device::readSysfsDisks(m_sysfsRoot, m_devRoot))
        // A reader without a card is listed by nobody; its card arriving is what counts.
        if (d.removable && d.sizeSectors != 0) disks.emplace(d.name, d.sizeSectors);
    return disks;
}

void RemovableDiskWatch::rebase() { m_baseline = snapshot(); }

bool RemovableDiskWatch::poll() { return snapshot() != m_baseline; }

} // namespace snapmend::ui
