#include "device/sector_source.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <utility>

#include "device/read_stats.h"

namespace snapmend::device {

bool ReadResult::mediumGone() const { return error == ENODEV || error == ENXIO || error == ENOMEDIUM; }

ReadResult SectorSource::readSectors(std::uint64_t firstSector, std::uint64_t count, std::span<std::byte> out) const {
    if (count == 0 || firstSector > (~std::uint64_t{0} >> kSectorShift)) return {0, EINVAL};
    const std::uint64_t bytes = count << kSectorShift;
    if (count > (~std::uint64_t{0} >> kSectorShift) || out.size() < bytes) return {0, EINVAL};
    return readAt(firstSector << kSectorShift, out.first(static_cast<std::size_t>(bytes)));
}

namespace {

std::string errnoText(int err) { return std::strerror(err); }

struct ReadTally {
    std::atomic<std::uint64_t> reads{0};
    std::atomic<std::uint64_t> failed{0};
    std::mutex mutex;  // guards the last failure's details
    int lastError = 0;
    std::string failedPath;
    bool gone = false;

    void count(const ReadResult& r, const std::string& path) {
        if (r.error == 0) {
            reads.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        failed.fetch_add(1, std::memory_order_relaxed);
        std::lock_guard lock(mutex);
        lastError = r.error;
        failedPath = path;
        gone = gone || r.mediumGone();
    }
};

ReadTally& tally() {
    static ReadTally t;
    return t;
}

// An opened read-only image file or block device; closed with the last reference.
class FileSource final : public SectorSource {
public:
    FileSource(std::string path, int fd, std::uint64_t size, bool block, std::uint64_t rdev, int directFd = -1)
        : m_path(std::move(path)), m_fd(fd), m_directFd(directFd), m_size(size), m_block(block), m_rdev(rdev) {}
    ~FileSource() override {
        ::close(m_fd);
        if (m_directFd >= 0) ::close(m_directFd);
    }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::uint64_t sizeBytes() const override { return m_size; }

    // pread until the request is met, the medium ends or an error stops it.
    ReadResult readAt(std::uint64_t offset, std::span<std::byte> out) const override {
        const ReadResult r = preadAll(offset, out);
        tally().count(r, m_path);
        if (r.mediumGone()) m_gone.store(true, std::memory_order_relaxed);
        return r;
    }

    // A device that said it is gone stays gone: opening it again fails until it is attached anew.
    bool available() const override { return !m_gone.load(std::memory_order_relaxed); }

    ReadResult preadAll(std::uint64_t offset, std::span<std::byte> out) const {
        ReadResult r;
        while (r.bytes < out.size()) {
            const ssize_t n =
                ::pread(m_fd, out.data() + r.bytes, out.size() - r.bytes, static_cast<off_t>(offset + r.bytes));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) r.error = errno;
            if (n <= 0) break;
            r.bytes += static_cast<std::size_t>(n);
        }
        return r;
    }

    // Retries of a block device go around the page cache: through it, one bad sector fails the
    // whole page (and read-ahead) it lies in, and the sectors beside it read as lost too.
    ReadResult rereadAt(std::uint64_t offset, std::span<std::byte> out) const override {
        if (m_directFd < 0 || offset % kSectorSize != 0 || out.size() % kSectorSize != 0 || out.empty())
            return readAt(offset, out);
        constexpr std::size_t kAlign = 4096;
        const std::size_t bytes = (out.size() + kAlign - 1) / kAlign * kAlign;
        void* raw = std::aligned_alloc(kAlign, bytes);
        if (!raw) return readAt(offset, out);
        auto* bounce = static_cast<std::byte*>(raw);
        ReadResult r;
        while (r.bytes < out.size()) {
            const ssize_t n = ::pread(m_directFd, bounce + r.bytes, out.size() - r.bytes,
                                      static_cast<off_t>(offset + r.bytes));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) r.error = errno;
            if (n <= 0) break;
            r.bytes += static_cast<std::size_t>(n) / kSectorSize * kSectorSize;
            if (static_cast<std::size_t>(n) % kSectorSize != 0) break;
        }
        std::memcpy(out.data(), bounce, r.bytes);
        std::free(raw);
        // A device that refuses direct reads of this size is read the ordinary way.
        if (r.bytes == 0 && r.error == EINVAL) return readAt(offset, out);
        tally().count(r, m_path);
        if (r.mediumGone()) m_gone.store(true, std::memory_order_relaxed);
        return r;
    }

    void adviseSequential(std::uint64_t byteOffset, std::uint64_t length) const override {
        ::posix_fadvise(m_fd, static_cast<off_t>(byteOffset), static_cast<off_t>(length), POSIX_FADV_SEQUENTIAL);
    }
    bool blockDevice() const override { return m_block; }
    std::uint64_t deviceNumber() const override { return m_rdev; }

private:
    std::string m_path;
    int m_fd;
    int m_directFd;  // the same device opened for direct reads, or -1
    std::uint64_t m_size;
    bool m_block;
    std::uint64_t m_rdev;
    mutable std::atomic<bool> m_gone{false};
};

// The source over fd; byPath: name is a path this process may open again (for direct reads).
Result<std::shared_ptr<const SectorSource>> sourceOver(int fd, const std::string& name, bool byPath) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return makeError(Errc::Io, "cannot use the descriptor of " + name + ": " + errnoText(errno));
    if ((flags & O_ACCMODE) != O_RDONLY) {
        ::close(fd);
        return makeError(Errc::Unsupported, name + " was opened for writing; media are only read");
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return makeError(Errc::Io, "cannot examine " + name + ": " + errnoText(err));
    }
    if (S_ISREG(st.st_mode))
        return std::shared_ptr<const SectorSource>(
            std::make_shared<FileSource>(name, fd, static_cast<std::uint64_t>(st.st_size), false, 0));
    if (S_ISBLK(st.st_mode)) {
        std::uint64_t size = 0;
        if (::ioctl(fd, BLKGETSIZE64, &size) != 0) {
            const int err = errno;
            ::close(fd);
            return makeError(Errc::Io, "cannot read the size of " + name + ": " + errnoText(err));
        }
        // Direct reads of single sectors only work where the device's logical sector is 512 bytes.
        // A descriptor handed over cannot be opened again: its retries go through the page cache.
        int logical = 0;
        int directFd = -1;
        if (byPath && ::ioctl(fd, BLKSSZGET, &logical) == 0 && logical == static_cast<int>(kSectorSize))
            directFd = ::open(name.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
        return std::shared_ptr<const SectorSource>(
            std::make_shared<FileSource>(name, fd, size, true, static_cast<std::uint64_t>(st.st_rdev), directFd));
    }
    ::close(fd);
    return makeError(Errc::Unsupported, name + " is neither an image file nor a block device");
}

} // namespace

Result<std::shared_ptr<const SectorSource>> openSectorSource(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        std::string detail = "cannot open " + path + ": " + errnoText(err);
        if (err == EACCES || err == EPERM) detail += ". " + accessAdvice(path);
        return makeError(Errc::Io, std::move(detail));
    }
    return sourceOver(fd, path, true);
}

Result<std::shared_ptr<const SectorSource>> sectorSourceFromDescriptor(int fd, const std::string& name) {
    return sourceOver(fd, name, false);
}

std::string accessAdviceText(const std::string& path, const std::string& group, const std::string& user) {
    std::string text = "To read it, run the program as root (with sudo)";
    if (group.empty()) return text + ".";
    return text + ", or add your user to the group '" + group + "' that owns " + path + ": sudo usermod -a -G " +
           group + " " + (user.empty() ? std::string("$USER") : user) + ", then log out and in again.";
}

std::string accessAdvice(const std::string& path) {
    struct stat st {};
    std::string group;
    // Root's group gives its members far more than one card; that is no advice to give.
    if (::stat(path.c_str(), &st) == 0 && st.st_gid != 0) {
        std::array<char, 4096> buf{};
        struct group entry {};
        struct group* found = nullptr;
        if (::getgrgid_r(st.st_gid, &entry, buf.data(), buf.size(), &found) == 0 && found && found->gr_name)
            group = found->gr_name;
        else
            group = std::to_string(st.st_gid);
    }
    std::string user;
    std::array<char, 4096> buf{};
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
        user = found->pw_name;
    return accessAdviceText(path, group, user);
}

MediumReadStats mediumReadStats() {
    ReadTally& t = tally();
    MediumReadStats s;
    s.reads = t.reads.load();
    s.failed = t.failed.load();
    std::lock_guard lock(t.mutex);
    s.lastError = t.lastError;
    s.failedPath = t.failedPath;
    s.gone = t.gone;
    return s;
}

} // namespace snapmend::device
