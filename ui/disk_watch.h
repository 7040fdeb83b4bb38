// Notices removable disks coming and going (a card put in a reader, a stick pulled out) by
// reading sysfs, which is cheap and reads no medium. The drive tree then offers a refresh; it is
// never rebuilt by itself.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>

namespace snapmend::ui {

class RemovableDiskWatch {
public:
    // sysfsRoot empty: nothing is watched and nothing ever changes.
    RemovableDiskWatch(std::string sysfsRoot, std::string devRoot);

    // What the drive list now shows: later changes are measured against it.
    void rebase();
    // Reads sysfs again; true when its removable disks differ from the baseline.
    bool poll();

private:
    using Snapshot = std::set<std::pair<std::string, std::uint64_t>>;
    // Each removable disk with a medium in it, by name and size.
    Snapshot snapshot() const;

    std::string m_sysfsRoot;
    std::string m_devRoot;
    Snapshot m_baseline;
};

} // namespace snapmend::ui
