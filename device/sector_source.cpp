#include "device/sector_source.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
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

// SNAPMEND_NO_MMAP=1 makes every byte come through a read, as a fault injected into reads needs.
bool mappingAllowed() {
    static const bool allowed = [] {
        const char* v = std::getenv("SNAPMEND_NO_MMAP");
        return !v || !*v || std::strcmp(v, "0") == 0;
    }();
    return allowed;
}

// A mapped page that cannot be brought in (its file was cut short, or it was dropped from memory
// and reading it back failed) raises SIGBUS on access. Mappings are listed here so the handler can
// tell ours from any other: it puts a zero page in place of the lost one, marks the mapping and
// lets the access go on; the carver sees the mark and takes the bytes as unread.
struct GuardSlot {
    std::atomic<bool> taken{false};
    std::atomic<std::uintptr_t> begin{0};  // 0 while the slot is not watched
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> faulted{false};
};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the SIGBUS handler may only touch lock-free atomics");

// More than the mappings a scan holds at once (one per read-ahead buffer); when all are taken
// the next block is read instead.
constexpr std::size_t kGuardSlots = 64;
GuardSlot g_guards[kGuardSlots];
struct sigaction g_previousBus {};
std::size_t g_pageSize = 4096;

void onBusError(int sig, siginfo_t* info, void* context) {
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (GuardSlot& g : g_guards) {
        const std::uintptr_t begin = g.begin.load(std::memory_order_acquire);
        if (begin == 0 || at < begin || at >= g.end.load(std::memory_order_acquire)) continue;
        void* page = reinterpret_cast<void*>(at / g_pageSize * g_pageSize);
        if (::mmap(page, g_pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) break;
        g.faulted.store(true, std::memory_order_release);
        return;
    }
    // Not one of ours: whoever handled it before, else the default, which ends the process when
    // the access is tried again.
    if ((g_previousBus.sa_flags & SA_SIGINFO) != 0 && g_previousBus.sa_sigaction) {
        g_previousBus.sa_sigaction(sig, info, context);
        return;
    }
    if ((g_previousBus.sa_flags & SA_SIGINFO) == 0 && g_previousBus.sa_handler != SIG_DFL &&
        g_previousBus.sa_handler != SIG_IGN) {
        g_previousBus.sa_handler(sig);
        return;
    }
    ::signal(sig, SIG_DFL);
}

bool guardInstalled() {
    static const bool installed = [] {
        g_pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, &g_previousBus) == 0;
    }();
    return installed;
}

GuardSlot* watch(void* base, std::size_t length) {
    for (GuardSlot& g : g_guards) {
        bool expected = false;
        if (!g.taken.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) continue;
        g.faulted.store(false, std::memory_order_relaxed);
        const auto begin = reinterpret_cast<std::uintptr_t>(base);
        g.end.store(begin + length, std::memory_order_release);
        g.begin.store(begin, std::memory_order_release);
        return &g;
    }
    return nullptr;
}

class FileMapping final : public MappedBytes {
public:
    FileMapping(void* base, std::size_t mapped, std::size_t skip, std::size_t length, GuardSlot& guard)
        : m_base(base), m_mapped(mapped), m_view(static_cast<const std::byte*>(base) + skip, length), m_guard(guard) {}
    ~FileMapping() override {
        // Unwatched before unmapped: the address range may be handed out again at once.
        m_guard.begin.store(0, std::memory_order_release);
        ::munmap(m_base, m_mapped);
        m_guard.taken.store(false, std::memory_order_release);
    }
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;
    std::span<const std::byte> bytes() const override { return m_view; }
    bool intact() const override { return !m_guard.faulted.load(std::memory_order_acquire); }

private:
    void* m_base;
    std::size_t m_mapped;
    std::span<const std::byte> m_view;
    GuardSlot& m_guard;
};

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

    // Image files only: a block device's bad sector would surface as a fault on access.
    std::unique_ptr<MappedBytes> mapResident(std::uint64_t offset, std::size_t length) const override {
        static const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        if (m_block || !mappingAllowed() || length == 0 || offset > m_size || length > m_size - offset) return nullptr;
        const std::uint64_t base = offset / page * page;
        const auto skip = static_cast<std::size_t>(offset - base);
        if (length > SIZE_MAX - skip) return nullptr;
        const std::size_t mapped = skip + length;
        // Populating reads in what the page cache lacks; a page that still is not there (a read
        // error) sends the caller back to readAt, which reports it.
        // The file as it is now: pages past a new end may still look resident, and fault.
        struct stat st {};
        if (!guardInstalled() || ::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) ||
            offset + length > static_cast<std::uint64_t>(st.st_size))
            return nullptr;
        void* p = ::mmap(nullptr, mapped, PROT_READ, MAP_SHARED | MAP_POPULATE, m_fd, static_cast<off_t>(base));
        if (p == MAP_FAILED) return nullptr;
        GuardSlot* guard = watch(p, mapped);
        if (!guard) {
            ::munmap(p, mapped);
            return nullptr;
        }
        auto view = std::make_unique<FileMapping>(p, mapped, skip, length, *guard);
        constexpr std::size_t kChunk = 1024;
        unsigned char resident[kChunk];
        const std::size_t pages = (mapped + page - 1) / page;
        for (std::size_t first = 0; first < pages; first += kChunk) {
            const std::size_t n = std::min(kChunk, pages - first);
            const std::size_t bytes = std::min<std::size_t>(n * page, mapped - first * page);
            if (::mincore(static_cast<char*>(p) + first * page, bytes, resident) != 0) return nullptr;
            for (std::size_t i = 0; i < n; ++i)
                if ((resident[i] & 1) == 0) return nullptr;
        }
        tally().count(ReadResult{length, 0}, m_path);
        return view;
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
