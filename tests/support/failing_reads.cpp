// Preloaded (LD_PRELOAD) into a program by the tests, so that reads of one file fail or hang the
// way a dying card's do, whatever reads it.
//   SNAPMEND_FAIL_FILE  the file (as an absolute path, or as given on the command line)
//   SNAPMEND_FAIL_MODE  "all": every read fails with EIO; "gone:N": after N reads every read
//                       fails with ENODEV, as when the card is pulled out; "stall:MS:FLAG":
//                       while the file FLAG exists every read first hangs for MS milliseconds,
//                       as on a card that stopped answering; "page:S": sector S is bad, and
//                       a read through the page cache loses the whole 4 KiB page it lies in
//                       (as the kernel's does), while a direct (O_DIRECT) read loses only S
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using PreadFn = ssize_t (*)(int, void*, size_t, off_t);

struct Target {
    std::string file;
    bool all = false;
    long goneAfter = -1;
    long stallMs = 0;
    std::string stallFlag;
    long long badSector = -1;
};

const Target& target() {
    static const Target t = [] {
        Target r;
        const char* file = std::getenv("SNAPMEND_FAIL_FILE");
        const char* mode = std::getenv("SNAPMEND_FAIL_MODE");
        if (!file || !mode) return r;
        char resolved[PATH_MAX];
        r.file = ::realpath(file, resolved) ? resolved : file;
        if (std::strcmp(mode, "all") == 0) {
            r.all = true;
        } else if (std::strncmp(mode, "gone:", 5) == 0) {
            r.goneAfter = std::strtol(mode + 5, nullptr, 10);
        } else if (std::strncmp(mode, "stall:", 6) == 0) {
            char* rest = nullptr;
            r.stallMs = std::strtol(mode + 6, &rest, 10);
            if (rest && *rest == ':') r.stallFlag = rest + 1;
        } else if (std::strncmp(mode, "page:", 5) == 0) {
            r.badSector = std::strtoll(mode + 5, nullptr, 10);
        }
        return r;
    }();
    return t;
}

std::atomic<long> g_reads{0};

bool isTarget(int fd, const Target& t) {
    if (t.file.empty()) return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[PATH_MAX];
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    return t.file == path;
}

// The errno a read of n bytes at off of fd fails with, or 0 when it goes through; a read that
// reaches a bad area only delivers the *deliver bytes before it.
int failure(int fd, off_t off, size_t n, size_t* deliver) {
    const Target& t = target();
    if (!isTarget(fd, t)) return 0;
    if (t.stallMs > 0) {
        struct stat st {};
        if (t.stallFlag.empty() || ::stat(t.stallFlag.c_str(), &st) == 0)
            ::usleep(static_cast<useconds_t>(t.stallMs) * 1000);
    }
    if (t.all) return EIO;
    if (t.goneAfter >= 0 && g_reads.fetch_add(1) >= t.goneAfter) return ENODEV;
    if (t.badSector >= 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        const bool direct = flags >= 0 && (flags & O_DIRECT) != 0;
        const long long unit = direct ? 512 : 4096;
        const long long badFrom = t.badSector * 512 / unit * unit;
        const long long badTo = direct ? badFrom + 512 : badFrom + unit;
        const long long from = off;
        const long long to = from + static_cast<long long>(n);
        if (from < badTo && to > badFrom) {
            if (from >= badFrom) return EIO;
            *deliver = static_cast<size_t>(badFrom - from);
        }
    }
    return 0;
}

ssize_t forward(PreadFn real, int fd, void* buf, size_t n, off_t off) {
    size_t deliver = n;
    if (const int err = failure(fd, off, n, &deliver)) {
        errno = err;
        return -1;
    }
    return real(fd, buf, deliver, off);
}

PreadFn g_pread = nullptr;
PreadFn g_pread64 = nullptr;

// Everything is set up at load time, before the program starts a thread: this library is built
// without the sanitizers, so ThreadSanitizer would not see a lazy set-up's guard and would take
// the first reads from two threads for a race.
__attribute__((constructor)) void setUp() {
    target();
    g_pread = reinterpret_cast<PreadFn>(::dlsym(RTLD_NEXT, "pread"));
    g_pread64 = reinterpret_cast<PreadFn>(::dlsym(RTLD_NEXT, "pread64"));
}

} // namespace

// A read made before set-up (by a sanitizer's runtime) looks the real function up itself.
extern "C" ssize_t pread(int fd, void* buf, size_t n, off_t off) {
    const auto real = g_pread ? g_pread : reinterpret_cast<PreadFn>(::dlsym(RTLD_NEXT, "pread"));
    return forward(real, fd, buf, n, off);
}
extern "C" ssize_t pread64(int fd, void* buf, size_t n, off_t off) {
    const auto real =
        g_pread64 ? g_pread64 : reinterpret_cast<PreadFn>(::dlsym(RTLD_NEXT, "pread64"));
    return forward(real, fd, buf, n, off);
}
