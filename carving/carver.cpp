#include "carving/carver.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <cstdlib>
#include <thread>
#include <vector>

#include "carving/format_end.h"
#include "common/progress_throttle.h"
#include "device/rescue_read.h"
#include "saving/save_context.h"

namespace snapmend::carving {

namespace {

constexpr std::size_t kWindow = kReadWindowBytes;
constexpr std::size_t kSector = device::kSectorSize;
// A device that keeps failing to open is given up after this many attempts, so a remembered
// Retry cannot spin for ever.
constexpr int kMaxOpenAttempts = 10;
constexpr int kSpinMicroseconds = 300;

// The records of a set grouped by header offset and first byte, so that each sector position costs
// one byte test per distinct offset; records keep their list order within a group.
class SignatureIndex {
public:
    explicit SignatureIndex(const SignatureSet& set) : m_set(set) {
        for (const std::int32_t o : set.offsets) {
            Group g;
            g.skip = static_cast<std::size_t>(o) - 1;
            for (std::size_t i = 0; i < set.records.size(); ++i) {
                const FileType1& r = set.records[i];
                if (r.headerOffset != o || r.signatureLength < 1) continue;
                g.byFirst[static_cast<std::size_t>(r.firstByte & 0xFF)].push_back(static_cast<std::uint32_t>(i));
                g.hasFirst[static_cast<std::size_t>(r.firstByte & 0xFF)] = 1;
                m_reach = std::max(m_reach, g.skip + static_cast<std::size_t>(r.signatureLength));
            }
            m_groups.push_back(std::move(g));
        }
    }

    // Bytes past a sector's start that a signature can reach.
    std::size_t reach() const { return m_reach; }

    // Calls found(record index) for each record matching at pos, in offset-list order and then list
    // order; stops early when found returns false. base holds avail bytes that exist.
    template <typename Found>
    void matchAt(const std::byte* base, std::size_t avail, std::size_t pos, Found&& found) const {
        for (const Group& g : m_groups) {
            const std::size_t p = pos + g.skip;
            if (p >= avail) continue;
            const auto& candidates = g.byFirst[static_cast<std::uint8_t>(base[p])];
            for (const std::uint32_t idx : candidates) {
                const FileType1& r = m_set.records[idx];
                const auto len = static_cast<std::size_t>(r.signatureLength);
                if (len > avail - p) continue;
                bool same = true;
                for (std::size_t k = 1; k < len && same; ++k)
                    same = static_cast<std::uint8_t>(base[p + k]) == static_cast<std::uint8_t>(r.signature[k]);
                if (same && !found(idx)) return;
            }
        }
    }

    // Marks (bit n of marks for the sector at n x 512) the positions of one window whose byte at
    // some header offset starts a signature; matchAt tells whether one really matches there. All
    // offsets are tested in one branch-free pass, so each sector's bytes are fetched once and the
    // loads of many sectors overlap.
    void markCandidates(const std::byte* base, std::size_t valid, std::size_t avail,
                        std::array<std::uint64_t, kReadWindowBytes / 512 / 64>& marks) const {
        constexpr std::size_t kSectorBytes = 512;
        // Positions where every offset's byte exists; only a window at the medium's end has others.
        std::size_t whole = valid;
        for (const Group& g : m_groups) whole = std::min(whole, avail > g.skip ? avail - g.skip : 0);
        std::size_t pos = 0, n = 0;
        for (; pos < whole; pos += kSectorBytes, ++n) {
            std::uint64_t any = 0;
            for (const Group& g : m_groups) any |= g.hasFirst[static_cast<std::uint8_t>(base[pos + g.skip])];
            marks[n / 64] |= any << (n % 64);
        }
        for (; pos < valid; pos += kSectorBytes, ++n) {
            std::uint64_t any = 0;
            for (const Group& g : m_groups)
                if (pos + g.skip < avail) any |= g.hasFirst[static_cast<std::uint8_t>(base[pos + g.skip])];
            marks[n / 64] |= any << (n % 64);
        }
    }

private:
    struct Group {
        std::size_t skip = 0;
        std::array<std::vector<std::uint32_t>, 256> byFirst;
        std::array<std::uint8_t, 256> hasFirst{};
    };
    const SignatureSet& m_set;
    std::vector<Group> m_groups;
    std::size_t m_reach = 0;
};

// Read buffers in whole huge pages where the kernel allows it: on some machines a page fault costs
// as much as copying the page, and a scan's buffers are faulted in once per run.
class ReadBuffer {
public:
    explicit ReadBuffer(std::size_t bytes) {
        constexpr std::size_t kHuge = 2 * 1024 * 1024;
        m_size = bytes;
        const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
        void* p = nullptr;
        if (::posix_memalign(&p, kHuge, rounded) != 0) throw std::bad_alloc();
        ::madvise(p, rounded, MADV_HUGEPAGE);
        m_data = static_cast<std::byte*>(p);
    }
    ~ReadBuffer() { std::free(m_data); }
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;
    std::byte* data() { return m_data; }
    std::size_t size() const { return m_size; }

private:
    std::byte* m_data = nullptr;
    std::size_t m_size = 0;
};

// One read of several windows (plus the look-ahead bytes after them).
struct Block {
    explicit Block(std::size_t bytes) : data(bytes) {}
    ReadBuffer data;  // where the bytes are copied when the medium cannot show them in place
    // The block's bytes: in data, or in mapped. An image file in the page cache is looked at where
    // it lies; copying it out cost more than all the matching.
    const std::byte* bytes = nullptr;
    std::unique_ptr<device::MappedBytes> mapped;
    std::uint64_t firstWindow = 0;
    std::size_t windows = 0;
    std::size_t present = 0;  // bytes from the block's start that lie inside the medium
    std::vector<char> failed;  // per window: some of its present bytes could not be read
    bool gone = false;         // a read said the medium is no longer there
    std::uint64_t generation = 0;  // of the handle it was read through
    // Sectors of the block's own windows that could not be read (zeros in data), in order.
    std::vector<std::uint32_t> lost;
    // Sector positions (from the block's start, in sectors) where some record matches, in order.
    std::vector<std::uint32_t> hits;
};

// Reads blocks ahead of the scanner and finds the sector positions where some signature matches.
// Matching right after the read finds the bytes in this core's cache; handing every byte to
// another core to test cost more than the test itself. Several readers may take blocks in turn;
// the scanner gets them in order.
class ReadAhead {
public:
    ReadAhead(device::DeviceHandle handle, const SignatureIndex& index, std::uint64_t firstByte,
              std::uint64_t totalWindows, std::size_t perRead, std::size_t lookahead, std::size_t buffers,
              std::size_t readers)
        : m_handle(std::move(handle)), m_index(index), m_firstByte(firstByte), m_totalWindows(totalWindows),
          m_perRead(perRead), m_lookahead(lookahead) {
        readers = std::max<std::size_t>(1, readers);
        buffers = std::max(buffers, readers + 1);  // the scanner holds one while each reader fills one
        for (std::size_t i = 0; i < buffers; ++i) {
            auto b = std::make_unique<Block>(perRead * kWindow + lookahead);
            b->failed.resize(perRead);
            b->hits.reserve(perRead * kWindowSectors);
            m_free.push_back(std::move(b));
        }
        m_handle.adviseSequential();
        m_running = readers;
        for (std::size_t i = 0; i < readers; ++i) m_threads.emplace_back([this](std::stop_token st) { run(st); });
    }
    ~ReadAhead() {
        for (auto& t : m_threads) t.request_stop();
    }

    // The next block in order, or null after the last.
    std::unique_ptr<Block> next() {
        // A short spin first: from a warm cache the next block is ready within a fraction of a
        // millisecond, and waking a sleeping scanner would cost a reader a system call per block.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinMicroseconds);
        while (!m_headReady.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();  // lets a reader run should they share a processor
        std::unique_lock lock(m_mutex);
        m_readyCv.wait(lock, [&] { return m_ready.count(m_nextOut) != 0 || m_running == 0; });
        const auto it = m_ready.find(m_nextOut);
        if (it == m_ready.end()) return nullptr;
        auto b = std::move(it->second);
        m_ready.erase(it);
        m_nextOut += m_perRead;
        m_headReady.store(m_ready.count(m_nextOut) != 0 || m_running == 0, std::memory_order_release);
        return b;
    }
    // Blocks read from now on come through handle: after a Retry the medium may be a new one, and
    // the old handle would keep failing.
    void useHandle(device::DeviceHandle handle) {
        std::lock_guard lock(m_mutex);
        m_handle = std::move(handle);
        ++m_generation;
    }
    // Counts the handles given by useHandle: a block read through an older one may have failed
    // only because the medium was away then.
    std::uint64_t generation() {
        std::lock_guard lock(m_mutex);
        return m_generation;
    }
    void recycle(std::unique_ptr<Block> b) {
        b->mapped.reset();
        b->bytes = nullptr;
        {
            std::lock_guard lock(m_mutex);
            m_free.push_back(std::move(b));
        }
        m_freeCv.notify_one();
    }

private:
    void run(std::stop_token st) {
        // Taking the lock first keeps the wake-up from slipping in between a reader's test of the
        // stop flag and its wait.
        std::stop_callback wake(st, [this] {
            { std::lock_guard lock(m_mutex); }
            m_freeCv.notify_all();
        });
        while (!st.stop_requested()) {
            std::unique_ptr<Block> b;
            std::uint64_t w = 0;
            device::DeviceHandle handle;
            {
                std::unique_lock lock(m_mutex);
                m_freeCv.wait(lock, [&] {
                    return !m_free.empty() || m_nextRead >= m_totalWindows || st.stop_requested();
                });
                if (st.stop_requested() || m_nextRead >= m_totalWindows) break;
                b = std::move(m_free.back());
                m_free.pop_back();
                w = m_nextRead;
                m_nextRead += m_perRead;
                handle = m_handle;
                b->generation = m_generation;
            }
            const std::uint64_t size = handle.sizeBytes();
            b->firstWindow = w;
            b->windows = static_cast<std::size_t>(std::min<std::uint64_t>(m_perRead, m_totalWindows - w));
            const std::uint64_t start = m_firstByte + w * kWindow;
            const std::size_t want = b->windows * kWindow + m_lookahead;
            b->present = start >= size ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(want, size - start));
            std::fill(b->failed.begin(), b->failed.end(), 0);
            b->lost.clear();
            b->gone = false;
            if (b->present > 0) b->mapped = handle.mapResident(start, b->present);
            if (b->mapped) {
                b->bytes = b->mapped->bytes().data();
                findHits(*b);
                if (b->mapped->intact()) {
                    publish(w, std::move(b));
                    continue;
                }
                // Some of it could not be brought in after all: a read says what.
                b->mapped.reset();
            }
            b->bytes = b->data.data();
            // A failed read is retried sector by sector, so the readable sectors after a bad one
            // are still carved. Lost sectors of the look-ahead belong to the next block's windows.
            const std::size_t own = b->windows * kWindow;
            const auto outcome = device::rescueRead(
                handle, start, std::span(b->data.data(), b->present), [&](std::size_t from, std::size_t) {
                    if (from >= own) return;
                    b->failed[from / kWindow] = 1;
                    b->lost.push_back(static_cast<std::uint32_t>(from / kSector));
                });
            b->gone = outcome.mediumGone;
            std::fill(b->data.data() + b->present, b->data.data() + want, std::byte{0});
            findHits(*b);
            publish(w, std::move(b));
        }
        {
            std::lock_guard lock(m_mutex);
            if (--m_running == 0) m_headReady.store(true, std::memory_order_release);  // ends a spin
        }
        m_readyCv.notify_one();
    }

    void publish(std::uint64_t w, std::unique_ptr<Block> b) {
        {
            std::lock_guard lock(m_mutex);
            m_ready.emplace(w, std::move(b));
            if (w == m_nextOut) m_headReady.store(true, std::memory_order_release);
        }
        m_readyCv.notify_one();
    }

    // Each window is matched against its own bytes and the look-ahead after it, never past what
    // the medium holds.
    void findHits(Block& b) const {
        b.hits.clear();
        for (std::size_t i = 0; i < b.windows; ++i) {
            const std::size_t off = i * kWindow;
            if (off >= b.present) break;
            const std::size_t valid = std::min(b.present - off, kWindow);
            const std::size_t avail = std::min(b.present - off, kWindow + m_lookahead);
            const std::byte* window = b.bytes + off;
            std::array<std::uint64_t, kWindowSectors / 64> marks{};
            m_index.markCandidates(window, valid, avail, marks);
            for (std::size_t w = 0; w < marks.size(); ++w) {
                for (std::uint64_t bits = marks[w]; bits != 0; bits &= bits - 1) {
                    const std::size_t pos = (w * 64 + static_cast<std::size_t>(std::countr_zero(bits))) * kSector;
                    bool hit = false;
                    m_index.matchAt(window, avail, pos, [&](std::uint32_t) {
                        hit = true;
                        return false;
                    });
                    if (hit) b.hits.push_back(static_cast<std::uint32_t>((off + pos) / kSector));
                }
            }
        }
    }

    device::DeviceHandle m_handle;
    const SignatureIndex& m_index;
    std::uint64_t m_firstByte;
    std::uint64_t m_totalWindows;
    std::size_t m_perRead;
    std::size_t m_lookahead;
    std::mutex m_mutex;
    std::condition_variable m_readyCv;  // the scanner waits here for a block
    std::condition_variable m_freeCv;   // readers wait here for a buffer
    std::map<std::uint64_t, std::unique_ptr<Block>> m_ready;  // by first window, read ahead of order
    std::vector<std::unique_ptr<Block>> m_free;
    std::uint64_t m_nextRead = 0;  // first window of the next block to read
    std::uint64_t m_nextOut = 0;   // first window of the block the scanner takes next
    std::size_t m_running = 0;     // readers still running
    std::uint64_t m_generation = 0;
    std::atomic<bool> m_headReady{false};  // the next block is in (or no more will come), for the spin
    std::vector<std::jthread> m_threads;  // last: joined before the members they use go
};

// A carved file's bytes for finding where its structure ends: those still in the read buffer come
// from there, the rest straight from the device.
class MediumBytes final : public FileBytes {
public:
    MediumBytes(const device::DeviceHandle& handle, std::uint64_t start, const std::byte* held, std::size_t heldBytes)
        : m_handle(handle), m_start(start), m_held(held), m_heldBytes(heldBytes) {}
    std::size_t read(std::uint64_t offset, std::span<std::byte> out) const override {
        std::size_t done = 0;
        if (offset < m_heldBytes) {
            done = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), m_heldBytes - offset));
            std::memcpy(out.data(), m_held + offset, done);
            if (done == out.size()) return done;
        }
        if (offset + done > UINT64_MAX - m_start) return done;
        return done + m_handle.readAt(m_start + offset + done, out.subspan(done));
    }
    std::span<const std::byte> held(std::uint64_t offset) const override {
        if (offset >= m_heldBytes) return {};
        return {m_held + offset, m_heldBytes - static_cast<std::size_t>(offset)};
    }

private:
    const device::DeviceHandle& m_handle;
    std::uint64_t m_start;
    const std::byte* m_held;
    std::size_t m_heldBytes;
};

class Scan {
public:
    Scan(const CarveScanRequest& req, EngineSink& sink) : m_req(req), m_sink(sink), m_index(*req.set) {}

    CarveScanResult run(std::stop_token stop);

private:
    enum class Prompt { Retry, Cancel };

    Prompt askMediaRemoved() {
        if (m_rememberRetry) return Prompt::Retry;
        switch (m_sink.askMediaRemoved(kMediaRemovedQuestion, kApplyUntilDoneQuestion)) {
            case MediaRemovedAnswer::Cancel: return Prompt::Cancel;
            case MediaRemovedAnswer::RetryUntilDone: m_rememberRetry = true; return Prompt::Retry;
            case MediaRemovedAnswer::Retry: return Prompt::Retry;
        }
        return Prompt::Cancel;
    }

    device::DeviceHandle openWithPrompt() {
        for (int attempt = 0; attempt < kMaxOpenAttempts; ++attempt) {
            auto h = m_req.devices->openDevice(m_req.devicePath);
            if (h) return h;
            if (askMediaRemoved() == Prompt::Cancel) return {};
        }
        return {};
    }

    // Reads windows i.. of the block (and its look-ahead) again through handle, after the medium
    // went away under them. False when it is still away.
    bool rereadRest(Block& b, std::size_t i, const device::DeviceHandle& handle) {
        const std::size_t off = i * kWindow;
        if (off >= b.present) return true;
        const auto firstLost = static_cast<std::uint32_t>(i * kWindowSectors);
        b.lost.erase(std::lower_bound(b.lost.begin(), b.lost.end(), firstLost), b.lost.end());
        std::fill(b.failed.begin() + static_cast<std::ptrdiff_t>(i), b.failed.end(), 0);
        const std::size_t own = b.windows * kWindow;
        const std::uint64_t start = m_req.firstSector * kSector + b.firstWindow * kWindow + off;
        const auto outcome = device::rescueRead(handle, start, std::span(b.data.data() + off, b.present - off),
                                                [&](std::size_t from, std::size_t) {
                                                    from += off;
                                                    if (from >= own) return;
                                                    b.failed[from / kWindow] = 1;
                                                    b.lost.push_back(static_cast<std::uint32_t>(from / kSector));
                                                });
        b.gone = outcome.mediumGone;
        // The reader's hits were found in the zeros: these windows are matched anew.
        m_rescanFrom = b.firstWindow + i;
        m_rescanEnd = b.firstWindow + b.windows;
        return !outcome.mediumGone;
    }

    // The medium went away under window i of the block: asks for it back and reads the rest of
    // the block again. False when the scan must end (Cancel, stop, or the medium did not come
    // back); the pending files keep what they hold, and get no zeros for the missing windows.
    template <class Reader>
    bool askBack(Block& b, std::size_t i, Reader& reader, const std::stop_token& stop) {
        for (int attempt = 0; attempt < kMaxOpenAttempts; ++attempt) {
            if (stop.stop_requested()) {
                m_result.stopped = true;
                return false;
            }
            const bool remembered = m_rememberRetry;
            if (askMediaRemoved() == Prompt::Cancel) {
                m_result.stopped = true;
                m_result.mediumLost = true;
                return false;
            }
            // A remembered Retry does not ask, so give a card being put back in a moment.
            if (remembered) pause(stop);
            const auto again = m_req.devices->openDevice(m_req.devicePath);
            if (!again) continue;
            reader.useHandle(again);
            m_handle = again;
            if (rereadRest(b, i, again)) return true;
        }
        m_result.stopped = true;
        m_result.mediumLost = true;
        return false;
    }

    static void pause(const std::stop_token& stop) {
        for (int i = 0; i < 5 && !stop.stop_requested(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // Unreadable bytes among len bytes at data of the current window.
    std::uint64_t lostBytesIn(const std::byte* data, std::size_t len) const {
        if (m_windowLost.empty() || len == 0 || data < m_windowData || data >= m_windowData + kWindow) return 0;
        const auto from = static_cast<std::size_t>(data - m_windowData);
        std::uint64_t n = 0;
        for (const std::uint32_t l : m_windowLost) {
            const std::size_t a = std::max<std::size_t>(l * kSector, from);
            const std::size_t b = std::min<std::size_t>((l + 1) * kSector, from + len);
            if (a < b) n += b - a;
        }
        return n;
    }

    // Appends bytes to a pending file, creating its output file on the first bytes. Bytes that
    // follow the held ones in memory join them; others first write out what is held.
    bool append(PendingFile& f, const std::byte* data, std::size_t len) {
        if (len == 0 || m_result.destinationFailed) return !m_result.destinationFailed;
        if (!f.out) {
            auto created = m_req.output->create(m_req.pass, f.fileName);
            if (!created.file) return destinationFailed(created.error);
            f.out = std::move(created.file);
            f.savedPath = std::move(created.path);
            // A taken name was written as its "_dd_N" variant: the file is known by what it became.
            f.fileName = f.savedPath.substr(f.savedPath.rfind('/') + 1);
        }
        if (f.head.size() < m_req.keepHead)
            f.head.insert(f.head.end(), data, data + std::min(len, m_req.keepHead - f.head.size()));
        f.bytes += len;
        f.unreadableBytes += lostBytesIn(data, len);
        if (f.heldBytes > 0 && f.heldData + f.heldBytes == data) {
            f.heldBytes += len;
            return true;
        }
        const bool ok = writeHeld(f);
        f.heldData = data;
        f.heldBytes = len;
        return ok;
    }

    bool writeHeld(PendingFile& f) {
        if (f.heldBytes == 0) return true;
        const std::size_t len = f.heldBytes;
        f.heldBytes = 0;
        if (m_result.destinationFailed) {
            f.bytes -= len;
            f.cut = true;
            return false;
        }
        std::size_t written = 0;
        const int err = f.out->write(std::span(f.heldData, len), written);
        f.bytes -= len - written;
        if (err == EFAULT) {
            // The bytes were an image file's, seen in place, and the file lost them.
            f.cut = true;
            sourceChanged();
            return false;
        }
        if (err != 0) {
            f.cut = true;
            return destinationFailed(err);
        }
        return true;
    }

    // An image file seen in place was cut short or failed under the scan: what it shows now is
    // not what it held, so the scan ends as when a medium goes away, and the pending files, which
    // may hold its zeros, are not kept.
    void sourceChanged() {
        if (m_result.mediumLost) return;
        m_result.mediumLost = true;
        for (auto& f : m_pending) f.cut = true;
        m_sink.message(MessageKind::Error,
                       "cannot read " + m_req.devicePath + ": the image file changed or failed while it was read");
    }

    // Before a read buffer goes back to the reader, nothing may point into it.
    void writeAllHeld() {
        for (auto& f : m_pending) writeHeld(f);
    }

    bool destinationFailed(int err) {
        if (!m_result.destinationFailed) {
            m_result.destinationFailed = true;
            std::string text(saving::kDiskFullMessage);
            text += "\n\n(" + std::string(std::strerror(err)) + ")";
            m_sink.message(MessageKind::Error, text);
        }
        return false;
    }

    void close(PendingFile& f) {
        if (f.out) writeHeld(f);
        if (f.out) {
            const int err = f.out->close();
            if (err != 0) destinationFailed(err);
        }
        if (f.cut && !f.savedPath.empty()) {
            // Cut by the destination: a file under a carved name must hold all that was taken.
            std::error_code ec;
            std::filesystem::remove(f.savedPath, ec);
            ++m_result.filesRemoved;
            return;
        }
        if (f.bytes == 0) return;
        ++m_result.filesClosed;
        // A short write leaves fewer bytes in the file than were taken.
        if (f.head.size() > f.bytes) f.head.resize(static_cast<std::size_t>(f.bytes));
        if (m_req.closeFile)
            m_req.closeFile(CarvedFile{m_req.pass, f.extension, f.fileName, f.savedPath, f.startSector, f.bytes,
                                       m_stopping, f.unreadableBytes, std::move(f.head)});
    }

    void closeAll() {
        for (auto& f : m_pending) close(f);
        m_pending.clear();
    }

    // Found: a match of record idx at pos of the current window.
    void found(std::uint32_t idx, const std::byte* window, std::size_t pos, int matchIndex) {
        const FileType1& r = m_req.set->records[idx];
        if (!m_pending.empty() && !(m_pendingWindow == m_window && m_pendingPos == pos)) {
            for (auto& f : m_pending)
                if (pos > f.startOffset) append(f, window + f.startOffset, untilEnd(f, pos - f.startOffset));
            closeAll();
        }
        PendingFile f;
        f.extension = r.extension;
        f.maxSizeText = r.maxSizeText;
        f.maxSize = r.maxSize();
        f.matchIndex = matchIndex;
        f.fileName = m_req.namer->nameFor(r.extension);
        f.startOffset = pos;
        f.startSector = m_windowSector + pos / kSector;
        if (m_req.trim) {
            const std::size_t held = m_heldBytes > pos ? m_heldBytes - pos : 0;
            const MediumBytes bytes(m_handle, f.startSector * kSector, window + pos, held);
            const auto end = formatEnd(bytes, f.maxSize, m_stop);
            if (end && *end > 0) f.structuralEnd = *end;
        }
        m_pending.push_back(std::move(f));
        m_pendingWindow = m_window;
        m_pendingPos = pos;
    }

    // Runs Found for the records matching at one position, in offset-list and then list order.
    void matchPosition(const std::byte* window, std::size_t avail, std::size_t pos) {
        const bool photo = m_req.mode == CarveMode::Photo;
        int matches = 0;
        m_index.matchAt(window, avail, pos, [&](std::uint32_t idx) {
            found(idx, window, pos, photo ? 0 : matches);
            ++matches;
            return !photo;  // Photo Search takes only the first match at a position
        });
    }

    void scanWindow(const std::byte* window, std::size_t valid, std::size_t avail) {
        for (std::size_t pos = 0; pos < valid; pos += kSector) matchPosition(window, avail, pos);
    }

    // The part of len bytes that still lies before the file's structural end.
    static std::size_t untilEnd(const PendingFile& f, std::size_t len) {
        return f.bytes >= f.structuralEnd ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(len, f.structuralEnd - f.bytes));
    }

    // Hands the window's bytes to the pending files, closing those that would outgrow their type
    // and those that reach their structural end.
    void consume(const std::byte* window, std::size_t valid) {
        for (std::size_t i = 0; i < m_pending.size();) {
            PendingFile& f = m_pending[i];
            const std::size_t from = std::min(f.startOffset, valid);
            const std::uint64_t chunk = std::min<std::uint64_t>(valid - from, f.maxSize);
            if (f.bytes + chunk <= f.maxSize) {
                append(f, window + from, untilEnd(f, static_cast<std::size_t>(chunk)));
                f.startOffset = 0;
                if (f.bytes < f.structuralEnd) {
                    ++i;
                    continue;
                }
                close(f);
                m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                close(f);
                m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }

    const CarveScanRequest& m_req;
    EngineSink& m_sink;
    SignatureIndex m_index;
    device::DeviceHandle m_handle;  // for the structure of files being trimmed
    std::stop_token m_stop;         // a long structure read stops with the scan
    std::size_t m_heldBytes = 0;    // bytes of the medium in the read buffer from the current window on
    CarveScanResult m_result;
    std::vector<PendingFile> m_pending;
    std::uint64_t m_window = 0;         // index of the current window in the range
    std::uint64_t m_windowSector = 0;   // its first sector
    std::uint64_t m_pendingWindow = 0;  // where the pending files were found
    std::size_t m_pendingPos = 0;
    bool m_rememberRetry = false;
    bool m_stopping = false;  // files closed now are cut short by a stop
    const std::byte* m_windowData = nullptr;  // the current window
    std::vector<std::uint32_t> m_windowLost;  // its unreadable sectors, by position in it
    std::uint64_t m_rescanFrom = 0;  // windows [m_rescanFrom, m_rescanEnd) were read again
    std::uint64_t m_rescanEnd = 0;
};

CarveScanResult Scan::run(std::stop_token stop) {
    m_stop = stop;
    const std::uint64_t first = m_req.firstSector;
    const std::uint64_t last = m_req.lastSector;
    const std::uint64_t totalSectors = last - first + 1;
    const std::uint64_t totalWindows = (totalSectors + kWindowSectors - 1) / kWindowSectors;

    device::DeviceHandle handle = openWithPrompt();
    if (!handle) {
        m_result.deviceUnavailable = true;
        m_result.stopped = true;
        return m_result;
    }
    const std::uint64_t mediumBytes = handle.sizeBytes();
    m_handle = handle;

    // Windows that lie wholly past the end of the medium hold nothing to scan.
    const std::uint64_t firstByte = first * kSector;
    const std::uint64_t windowsOnMedium =
        firstByte >= mediumBytes ? 0 : (mediumBytes - firstByte + kWindow - 1) / kWindow;
    const std::uint64_t windows = std::min(totalWindows, windowsOnMedium);

    // Signatures that reach past a window's last sector look into the next window's first bytes.
    const std::size_t lookahead = m_index.reach() > kSector ? m_index.reach() - kSector : 0;
    const std::size_t perRead = std::max<std::size_t>(1, m_req.windowsPerRead);
    ReadAhead reader(handle, m_index, firstByte, windows, perRead, lookahead,
                     std::max<std::size_t>(2, m_req.buffersInFlight), m_req.readers);
    ProgressThrottle progress(m_sink);
    progress.update(0, totalSectors);

    while (auto block = reader.next()) {
        auto hit = block->hits.begin();
        for (std::size_t i = 0; i < block->windows; ++i) {
            if (stop.stop_requested()) {
                m_result.stopped = true;
                m_stopping = true;
                closeAll();
                return m_result;
            }
            if (block->mapped && !block->mapped->intact()) sourceChanged();
            if (m_result.mediumLost) {
                m_result.stopped = true;
                m_stopping = true;
                closeAll();
                return m_result;
            }
            m_window = block->firstWindow + i;
            m_windowSector = first + m_window * kWindowSectors;
            const std::size_t off = i * kWindow;
            // A block with a failed read was read by copy: rereading it writes into its buffer,
            // which is where bytes points then.
            const std::byte* window = block->bytes + off;
            const std::size_t present = block->present > off ? block->present - off : 0;
            const std::size_t valid = std::min(present, kWindow);
            const std::size_t avail = std::min(present, kWindow + lookahead);
            // The reader's hits in this window, as sector numbers from the block's start.
            const auto windowEnd = static_cast<std::uint32_t>((i + 1) * kWindowSectors);
            const auto hitsEnd = std::find_if(hit, block->hits.end(), [&](std::uint32_t h) { return h >= windowEnd; });

            // A medium that went away is asked for again, except in the range's last window, which
            // may run past the medium's end: what could be read there is taken as read. A block
            // read while it was away is first read again through the handle it came back on. A bad
            // sector costs only itself: the block was read sector by sector and is carved as it is.
            if (block->failed[i] && block->gone && last - m_windowSector >= kWindowSectors) {
                const bool back = block->generation != reader.generation() && rereadRest(*block, i, m_handle);
                if (!back && !askBack(*block, i, reader, stop)) {
                    m_stopping = true;
                    closeAll();
                    return m_result;
                }
            }
            const bool reread = m_window >= m_rescanFrom && m_window < m_rescanEnd;
            // This window's lost sectors, as sector positions within it.
            m_windowData = window;
            m_windowLost.clear();
            for (const std::uint32_t l : block->lost)
                if (l >= i * kWindowSectors && l < windowEnd)
                    m_windowLost.push_back(static_cast<std::uint32_t>(l - i * kWindowSectors));
            if (block->failed[i]) {
                ++m_result.unreadableWindows;
                m_result.unreadableSectors += m_windowLost.size();
            }
            // What a structure reader may take from the buffer: this block's own windows up to
            // the first that could not be read whole.
            m_heldBytes = std::min(present, (block->windows - i) * kWindow);
            for (std::size_t k = i; k < block->windows; ++k)
                if (block->failed[k]) {
                    m_heldBytes = std::min(m_heldBytes, (k - i) * kWindow);
                    break;
                }

            if (reread) {
                scanWindow(window, valid, avail);
            } else {
                for (; hit != hitsEnd; ++hit) matchPosition(window, avail, (*hit - i * kWindowSectors) * kSector);
            }
            hit = hitsEnd;
            consume(window, valid);
            if (m_result.destinationFailed) {
                m_result.stopped = true;
                closeAll();
                return m_result;
            }
            m_result.sectorsScanned = std::min(totalSectors, (m_window + 1) * kWindowSectors);
            progress.update(m_result.sectorsScanned, totalSectors);
        }
        writeAllHeld();
        if (block->mapped && !block->mapped->intact()) sourceChanged();
        if (m_result.destinationFailed || m_result.mediumLost) {
            m_result.stopped = true;
            closeAll();
            return m_result;
        }
        reader.recycle(std::move(block));
    }
    closeAll();
    progress.update(totalSectors, totalSectors);
    return m_result;
}

} // namespace

std::string carveStatusText(CarveMode mode, CarvePass pass) {
    if (mode == CarveMode::Photo)
        return pass == CarvePass::General ? "(Currently performing Search based on:  General Recovery Procedure)"
                                          : "(Currently performing Search based on:  Thorough Scanning Algorithm)";
    const std::string word(modeWord(mode));
    return pass == CarvePass::General ? "(Searching files based on:  General " + word + " Recovery Procedure)"
                                      : "(Searching files based on:  Thorough " + word + " Scanning Algorithm)";
}

CarveScanResult CarveScan(const CarveScanRequest& request, EngineSink& sink, std::stop_token stop) {
    sink.field(Field::StatusLine, carveStatusText(request.mode, request.pass));
    if (!request.set || request.set->empty() || !request.devices || !request.namer || !request.output ||
        request.lastSector < request.firstSector)
        return {};
    Scan scan(request, sink);
    return scan.run(std::move(stop));
}

} // namespace snapmend::carving
