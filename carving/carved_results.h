// A thread-safe queue of carved files for a live result view: the carving worker pushes each file
// as it is closed, the view drains the queue at its own pace (say on a 100-250 ms timer).
//
// For a desktop program: give the queue to CarveRun::results, start the search on a worker, and
// call drain() from a GUI timer; thumbnails come from head (CarveRun::keepHead) or savedPath,
// read off the GUI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "carving/carved_output.h"

namespace snapmend::carving {

struct CarvedResult {
    std::string fileName;   // as written ("GNDR00001.jpg")
    std::string extension;  // the type, with its dot, as its record has it
    std::string savedPath;  // where it was written; read it for a thumbnail
    CarvePass pass = CarvePass::General;
    std::uint64_t startSector = 0;
    std::uint64_t bytes = 0;
    bool closedOnStop = false;  // cut short because the search was stopped
    std::vector<std::byte> head;  // its first bytes, when CarveRun::keepHead asks for them
};

class CarvedResultQueue {
public:
    void push(CarvedResult result) {
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(result));
        ++m_pushed;
    }
    // Everything pushed since the last drain, in order.
    std::vector<CarvedResult> drain() {
        std::lock_guard lock(m_mutex);
        std::vector<CarvedResult> out;
        out.swap(m_items);
        return out;
    }
    // Everything ever pushed (drained or not); a view can show it as the running count.
    std::uint64_t pushed() const {
        std::lock_guard lock(m_mutex);
        return m_pushed;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<CarvedResult> m_items;
    std::uint64_t m_pushed = 0;
};

} // namespace snapmend::carving
