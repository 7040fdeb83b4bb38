// A sector source that misbehaves on request, over a real image: chosen ranges fail with an
// errno, reads come back short, every read stalls, or the medium disappears after N reads (and may
// come back). Lets the tests reach the read-error paths of every engine.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "device/sector_source.h"

namespace snapmend::test {

class FaultSource final : public device::SectorSource {
public:
    explicit FaultSource(std::shared_ptr<const device::SectorSource> inner) : m_inner(std::move(inner)) {}

    // Sectors [first, first + count) fail with err; a read delivers the sectors before them.
    void failRange(std::uint64_t first, std::uint64_t count, int err = EIO) {
        std::lock_guard lock(m_mutex);
        m_failures.push_back({first, count, err});
    }
    void clearFailures() {
        std::lock_guard lock(m_mutex);
        m_failures.clear();
    }
    // Every read delivers at most this many bytes, without an error (0: no limit).
    void shortReads(std::size_t maxBytes) { m_shortBytes = maxBytes; }
    // Every read first waits this long.
    void stallEach(std::chrono::milliseconds delay) { m_stall = delay; }
    // After this many more reads the medium is gone: reads fail with err and it cannot be opened.
    void disappearAfter(std::uint64_t reads, int err = ENODEV) {
        std::lock_guard lock(m_mutex);
        m_goneAt = m_reads.load() + reads;
        m_goneErr = err;
    }
    // The medium is back (the card was put in again).
    void reinsert() {
        std::lock_guard lock(m_mutex);
        m_goneAt = kNever;
        m_gone = false;
    }
    // Requests a stop on source once `reads` more reads have been answered (the read is served).
    void stopAfter(std::uint64_t reads, std::stop_source source) {
        std::lock_guard lock(m_mutex);
        m_stopAt = m_reads.load() + reads;
        m_stopSource = std::move(source);
    }

    std::uint64_t reads() const { return m_reads.load(); }
    // Reads that ended in an error: what a dying card makes slow.
    std::uint64_t failedReads() const { return m_failedReads.load(); }

    std::uint64_t sizeBytes() const override { return m_inner->sizeBytes(); }
    bool available() const override {
        std::lock_guard lock(m_mutex);
        return !m_gone;
    }

    device::ReadResult readAt(std::uint64_t byteOffset, std::span<std::byte> out) const override {
        if (const auto stall = m_stall.load(); stall.count() > 0) std::this_thread::sleep_for(stall);
        std::size_t want = out.size();
        int err = 0;
        {
            std::lock_guard lock(m_mutex);
            const std::uint64_t n = m_reads.fetch_add(1);
            if (n + 1 == m_stopAt) m_stopSource.request_stop();
            if (n >= m_goneAt) m_gone = true;
            if (m_gone) {
                ++m_failedReads;
                return {0, m_goneErr};
            }
            const std::uint64_t firstSector = byteOffset / device::kSectorSize;
            const std::uint64_t endSector = (byteOffset + out.size() + device::kSectorSize - 1) / device::kSectorSize;
            for (const auto& f : m_failures) {
                if (f.first >= endSector || f.first + f.count <= firstSector) continue;
                const std::uint64_t badByte = std::max(f.first, firstSector) * device::kSectorSize;
                const std::size_t before = badByte <= byteOffset ? 0 : static_cast<std::size_t>(badByte - byteOffset);
                if (before < want) {
                    want = std::min(want, before);
                    err = f.err;
                }
            }
        }
        if (const std::size_t cap = m_shortBytes.load(); cap != 0 && cap < want) {
            want = cap;
            err = 0;
        }
        device::ReadResult r = want == 0 ? device::ReadResult{} : m_inner->readAt(byteOffset, out.first(want));
        if (r.error == 0 && r.bytes == want && want < out.size()) r.error = err;
        if (r.error != 0) ++m_failedReads;
        return r;
    }

private:
    static constexpr std::uint64_t kNever = ~std::uint64_t{0};
    struct Failure {
        std::uint64_t first;
        std::uint64_t count;
        int err;
    };

    std::shared_ptr<const device::SectorSource> m_inner;
    mutable std::mutex m_mutex;
    std::vector<Failure> m_failures;
    std::atomic<std::size_t> m_shortBytes{0};
    std::atomic<std::chrono::milliseconds> m_stall{std::chrono::milliseconds{0}};
    mutable std::atomic<std::uint64_t> m_reads{0};
    mutable std::atomic<std::uint64_t> m_failedReads{0};
    std::uint64_t m_goneAt = kNever;
    int m_goneErr = ENODEV;
    mutable bool m_gone = false;
    std::uint64_t m_stopAt = kNever;
    mutable std::stop_source m_stopSource{std::nostopstate};
};

} // namespace snapmend::test
