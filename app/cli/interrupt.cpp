#include "app/cli/interrupt.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace snapmend::cli {

namespace {

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);  // our own wake-up at the end
    return set;
}

} // namespace

StopOnInterrupt::StopOnInterrupt() {
    // Blocked in every thread; one waiter takes them with sigwait.
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, &m_previous);
    m_waiter = std::thread([this] {
        const sigset_t waitSet = stopSignals();
        for (;;) {
            int sig = 0;
            if (sigwait(&waitSet, &sig) != 0) continue;
            if (sig == SIGUSR1) return;
            if (!m_source.stop_requested()) {
                std::fputs("\nStopping: keeping what was found so far... (press Ctrl-C again to quit at once)\n",
                           stderr);
                m_source.request_stop();
                continue;
            }
            // A second Ctrl-C ends the program even when a read is stuck on a dying device and
            // the stop cannot be seen: nothing is left half-written on the medium, which is only read.
            std::fputs("\nInterrupted.\n", stderr);
            std::_Exit(kExitInterrupted);
        }
    });
}

StopOnInterrupt::~StopOnInterrupt() {
    pthread_kill(m_waiter.native_handle(), SIGUSR1);
    m_waiter.join();
    pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
}

} // namespace snapmend::cli
