// Preloaded (LD_PRELOAD) into the command-line program by the tests, so that reads of one file
// fail the way a dying card's do, whatever command reads it.
//   SNAPMEND_FAIL_FILE  the file whose reads fail
//   SNAPMEND_FAIL_MODE  "all": every read fails with EIO; "gone:N": after N reads every read
//                       fails with ENODEV, as when the card is pulled out
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

using PreadFn = ssize_t (*)(int, void*, size_t, off_t);

struct Target {
    bool set = false;
    dev_t dev = 0;
    ino_t ino = 0;
    bool all = false;
    long goneAfter = -1;
};

const Target& target() {
    static const Target t = [] {
        Target r;
        const char* file = std::getenv("SNAPMEND_FAIL_FILE");
        const char* mode = std::getenv("SNAPMEND_FAIL_MODE");
        struct stat st {};
        if (!file || !mode || ::stat(file, &st) != 0) return r;
        r.set = true;
        r.dev = st.st_dev;
        r.ino = st.st_ino;
        if (std::strcmp(mode, "all") == 0) r.all = true;
        else if (std::strncmp(mode, "gone:", 5) == 0) r.goneAfter = std::strtol(mode + 5, nullptr, 10);
        return r;
    }();
    return t;
}

std::atomic<long> g_reads{0};

// The errno a read of fd fails with, or 0 when it goes through.
int failure(int fd) {
    const Target& t = target();
    struct stat st {};
    if (!t.set || ::fstat(fd, &st) != 0 || st.st_dev != t.dev || st.st_ino != t.ino) return 0;
    if (t.all) return EIO;
    if (t.goneAfter >= 0 && g_reads.fetch_add(1) >= t.goneAfter) return ENODEV;
    return 0;
}

ssize_t forward(const char* name, int fd, void* buf, size_t n, off_t off) {
    static const auto real = reinterpret_cast<PreadFn>(::dlsym(RTLD_NEXT, name));
    if (const int err = failure(fd)) {
        errno = err;
        return -1;
    }
    return real(fd, buf, n, off);
}

} // namespace

extern "C" ssize_t pread(int fd, void* buf, size_t n, off_t off) { return forward("pread", fd, buf, n, off); }
extern "C" ssize_t pread64(int fd, void* buf, size_t n, off_t off) { return forward("pread64", fd, buf, n, off); }
