// Read access to a block device the user may not open, through UDisks2: OpenForBackup asks the
// system (polkit, one prompt) and hands back a read-only descriptor, which becomes the disk's
// sector source. Nothing here blocks: the answer arrives through the event loop.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "common/result.h"
#include "device/sector_source.h"

namespace snapmend::ui {

inline constexpr const char* kUDisksService = "org.freedesktop.UDisks2";
inline constexpr const char* kUDisksBlockInterface = "org.freedesktop.UDisks2.Block";

// The object UDisks2 keeps for a block device: its kernel name (symbolic links resolved) under
// /org/freedesktop/UDisks2/block_devices/, every character but letters and digits written as
// "_" and two hex digits.
QString udisksBlockObjectPath(const QString& devicePath);

class UDisksAccess : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(Result<std::shared_ptr<const device::SectorSource>>)>;

    // bus: the system bus in the program, a private bus in tests.
    explicit UDisksAccess(QDBusConnection bus, QObject* parent = nullptr);

    // Asks for a read-only descriptor of devicePath; done runs on this object's thread with the
    // source, or with an error whose detail says why (refused, no UDisks2, not a device).
    void requestRead(const QString& devicePath, Done done);

private:
    QDBusConnection m_bus;
};

} // namespace snapmend::ui
