/*
 * Asks UDisks2 over D-Bus for read access to a block device and turns the answer into a sector
 * source. udisksBlockObjectPath maps a device path to the object UDisks2 keeps for it. requestRead
 * sends OpenForBackup to that object, then hands done either an error or a source built on a
 * duplicate of the returned descriptor.
 */
#include "ui/udisks_access.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QFileInfo>
#include <QVariantMap>
#include <fcntl.h>

namespace snapmend::ui {

namespace {

// The password prompt waits for the user; the bus's default 25 s would cut them short.
constexpr int kPromptTimeoutMs = 5 * 60 * 1000;

} // namespace

QString udisksBlockObjectPath(const QString& devicePath) {
    const QString canonical = QFileInfo(devicePath).canonicalFilePath();
    const QString name = QFileInfo(canonical.isEmpty() ? devicePath : canonical).fileName();
    QString escaped;
    // Example: /dev/dm-0 becomes dm_2d0, since '-' is byte 2d; a path that does not resolve keeps
    // its own file name.
    for (const char c : name.toUtf8()) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (plain) escaped += QLatin1Char(c);
        else escaped += QStringLiteral("_%1").arg(static_cast<unsigned char>(c), 2, 16, QLatin1Char('0'));
    }
    return QStringLiteral("/org/freedesktop/UDisks2/block_devices/") + escaped;
}

UDisksAccess::UDisksAccess(QDBusConnection bus, QObject* parent) : QObject(parent), m_bus(std::move(bus)) {}

void UDisksAccess::requestRead(const QString& devicePath, Done done) {
    const std::string name = devicePath.toStdString();
    // Without a bus, done runs at once, before requestRead returns; every other outcome arrives
    // later through the watcher.
    if (!m_bus.isConnected()) {
        done(makeError(Errc::Unsupported, "the system bus cannot be reached to ask for access to " + name));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kUDisksService),
                                                       udisksBlockObjectPath(devicePath),
                                                       QString::fromLatin1(kUDisksBlockInterface),
                                                       QStringLiteral("OpenForBackup"));
    call << QVariantMap{};
    // The user may still be typing the password when the prompt's answer is due.
    call.setInteractiveAuthorizationAllowed(true);
    // The watcher is a child of this object, so if UDisksAccess is destroyed before the reply
    // comes, the watcher goes with it and done never runs.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kPromptTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, name, done = std::move(done)] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
        if (reply.isError()) {
            done(makeError(Errc::Io, "read access to " + name + " was not given: " +
                                         reply.error().message().toStdString()));
            return;
        }
        const QDBusUnixFileDescriptor handed = reply.value();
        // The reply owns its descriptor; the source gets a copy of its own.
        const int fd = handed.isValid() ? ::fcntl(handed.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
        if (fd < 0) {
            done(makeError(Errc::Io, "UDisks2 gave no usable descriptor for " + name));
            return;
        }
        done(device::sectorSourceFromDescriptor(fd, name));
    });
}

} // namespace snapmend::ui
