/*
 * Draws the command line's progress and messages on stderr. ProgressLine keeps one phase's count
 * and a sliding-window rate and turns them into text; ConsoleSink decides when that text is
 * printed, redrawn in place or ended with a newline. A phase starts from an engine field, a status
 * text or the command itself, and progress() updates and draws it. say(), message(), ask() and
 * finishLine() first end any line drawn in place. One mutex guards each sink's state, while the
 * quiet and terminal settings are process-wide atomics that a sink reads only in its constructor,
 * so they must be set before it is built.
 */
#include "app/cli/console_sink.h"

#include <atomic>
#include <iostream>
#include <unistd.h>

namespace snapmend::cli {

namespace {

// Read by each ConsoleSink constructor, so setQuiet() only affects sinks built after it.
std::atomic<bool> g_quiet{false};
// 1 forces terminal drawing and 0 forces plain lines; -1 falls back to isatty on stderr.
std::atomic<int> g_terminal{-1};  // -1: ask the system

// Without a terminal a log gets a line at most this often per phase, plus the last one.
constexpr auto kPlainLineInterval = std::chrono::seconds(5);

// Inserts thousands separators from the right. For example, 1234567 becomes "1234,567" at i=4 and
// then "1,234,567" at i=1.
std::string grouped(std::uint64_t n) {
    std::string digits = std::to_string(n);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
    return digits;
}

// Rounds to whole seconds and prints M:SS, or H:MM:SS from one hour up. For example, 62.4 gives
// "1:02" and 3725 gives "1:02:05".
std::string duration(double seconds) {
    const auto s = static_cast<std::uint64_t>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                      static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                      static_cast<unsigned long long>(s % 60));
    return text;
}

// Dialog texts break lines with "\r\n"; a terminal line has neither.
std::string oneLine(std::string_view text) {
    // For example, "A\r\nB" becomes "A B". Consecutive line breaks give only one space, and
    // trailing spaces are dropped.
    std::string out;
    for (const char c : text) {
        if (c == '\r') continue;
        if (c == '\n') {
            if (!out.empty() && out.back() != ' ') out += ' ';
            continue;
        }
        out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

} // namespace

// Resets every field, including the count and the rate history, so a new phase never inherits the
// previous one's rate.
void ProgressLine::start(Phase phase, Clock::time_point now) {
    *this = ProgressLine{};
    m_phase = std::move(phase);
    m_first = m_now = now;
}

void ProgressLine::update(std::uint64_t done, std::uint64_t total, Clock::time_point now) {
    // A changed total or a count going backwards means the engine began a new count. Keeping the
    // old samples would mix two counts into one rate.
    if (!m_counted || total != m_total || done < m_done) {
        // A new count (or a count that started over) restarts the rate.
        m_counted = true;
        m_firstDone = done;
        m_first = now;
        m_recent.clear();
    }
    // Pruning drops the oldest sample only while the second one is itself at least kRateWindow
    // old. The front therefore stays the newest sample at or before the window's start, so the
    // window is always fully covered.
    m_recent.emplace_back(now, done);
    while (m_recent.size() >= 2 && now - m_recent[1].first >= kRateWindow) m_recent.pop_front();
    m_done = done;
    m_total = total;
    m_now = now;
}

std::string ProgressLine::text() const {
    std::string out = m_phase.title;
    if (!m_counted) return out;
    // The count is widened to long double before multiplying by 100, so large sector counts cannot
    // overflow. A zero total reads as 100%.
    const int percent =
        m_total == 0 ? 100 : static_cast<int>(static_cast<long double>(m_done) * 100 / static_cast<long double>(m_total));
    const std::string unit = m_phase.unit == ProgressUnit::Sectors ? "sectors" : m_phase.itemName;
    out += ": " + std::to_string(percent) + "% (" + grouped(m_done) + " of " + grouped(m_total) +
           (unit.empty() ? "" : " " + unit) + ")";
    // A finished phase gives its whole average; a running one its recent pace.
    const bool done = m_done >= m_total;
    // A finished phase measures from its first count; a running one measures from the oldest
    // sample in the window. m_recent is never empty here because update() always appends before
    // m_counted can be true.
    const auto& [since, doneThen] = done ? std::pair{m_first, m_firstDone} : m_recent.front();
    const double elapsed = std::chrono::duration<double>(m_now - since).count();
    const std::uint64_t advanced = m_done - doneThen;
    // Under a second, or with no advance, no rate or time is shown. This also keeps perSecond away
    // from a division by zero.
    if (elapsed < 1.0 || advanced == 0) return out;
    const double perSecond = static_cast<double>(advanced) / elapsed;
    if (m_phase.unit == ProgressUnit::Sectors) {
        char rate[32];
        // Assumes 512-byte sectors and decimal megabytes. For example, 166,600 sectors per second
        // gives 85.3 MB/s.
        std::snprintf(rate, sizeof rate, "%.1f MB/s", perSecond * 512.0 / 1e6);
        out += ", ";
        out += rate;
    }
    if (!done) out += ", " + duration(static_cast<double>(m_total - m_done) / perSecond) + " left";
    else out += ", took " + duration(elapsed);
    return out;
}

// The terminal and quiet settings are fixed here from the globals; later setTerminal or setQuiet
// calls do not change an existing sink.
ConsoleSink::ConsoleSink(std::optional<Answer> preset, std::stop_token stop)
    : m_preset(preset),
      m_stop(std::move(stop)),
      m_tty(g_terminal >= 0 ? g_terminal == 1 : ::isatty(STDERR_FILENO) != 0),
      m_quiet(g_quiet) {}

void ConsoleSink::setQuiet(bool quiet) { g_quiet = quiet; }
void ConsoleSink::setTerminal(std::optional<bool> terminal) { g_terminal = terminal ? (*terminal ? 1 : 0) : -1; }

// A line drawn in place has no newline yet. Without this, the next output would be appended to the
// progress text.
void ConsoleSink::closeLineLocked() {
    if (m_lineOpen) std::fputc('\n', stderr);
    m_lineOpen = false;
}

// On a terminal every call redraws: "\r" returns to the line start and ESC[K clears what a longer
// earlier text left behind. Plain output is rate-limited to kPlainLineInterval, except a forced
// draw or the first draw after the phase finishes, which is printed once.
void ConsoleSink::drawLocked(bool force) {
    const auto now = ProgressLine::Clock::now();
    if (m_tty) {
        std::fprintf(stderr, "\r%s\x1b[K", m_line.text().c_str());
        m_lineOpen = true;
    } else {
        const bool last = m_line.finished() && !m_finalShown;
        if (!force && !last && now - m_lastDrawn < kPlainLineInterval) return;
        if (last) m_finalShown = true;
        std::fprintf(stderr, "%s\n", m_line.text().c_str());
    }
    m_lastDrawn = now;
    std::fflush(stderr);
}

void ConsoleSink::progress(std::uint64_t done, std::uint64_t total) {
    std::lock_guard lock(m_mutex);
    // Progress after say() or finishLine(), before a new phase starts, is dropped.
    if (m_quiet || !m_phaseOpen) return;
    // The first count is always drawn, even within the plain-output interval, so a log shows the
    // total at once.
    const bool first = !m_line.hasCount();
    m_line.update(done, total, ProgressLine::Clock::now());
    drawLocked(first);
}

void ConsoleSink::field(Field which, std::string_view text) {
    auto phase = phaseOfField(which, text);
    if (!phase) return;
    {
        std::lock_guard lock(m_mutex);
        // The lock is released before startPhase, which takes the same non-recursive mutex itself.
        if (m_held) return;
    }
    startPhase(std::move(*phase));
}

void ConsoleSink::holdPhase(Phase phase) {
    // m_held is set only after the phase is drawn. Field calls arriving in between can still start
    // a phase of their own.
    startPhase(std::move(phase));
    std::lock_guard lock(m_mutex);
    m_held = true;
}

void ConsoleSink::status(std::string_view text) {
    if (text.empty()) return;
    startPhase(Phase{std::string(text), ProgressUnit::Items, {}});
}

void ConsoleSink::startPhase(Phase phase) {
    std::lock_guard lock(m_mutex);
    if (m_quiet) return;
    // An engine that repeats its field keeps its progress line.
    if (m_phaseOpen && phase.title == m_line.phase().title) return;
    closeLineLocked();
    m_line.start(std::move(phase), ProgressLine::Clock::now());
    m_phaseOpen = true;
    m_finalShown = false;
    if (m_tty) {
        std::fprintf(stderr, "%s", m_line.text().c_str());
        m_lineOpen = true;
    } else {
        std::fprintf(stderr, "%s\n", m_line.text().c_str());
    }
    // Counts from the title's print, so a plain log waits kPlainLineInterval before a count line
    // unless the first count forces it.
    m_lastDrawn = ProgressLine::Clock::now();
    std::fflush(stderr);
}

void ConsoleSink::say(std::string_view text) {
    std::lock_guard lock(m_mutex);
    if (m_quiet) return;
    closeLineLocked();
    // Ends the phase, so later progress is ignored until another phase starts.
    m_phaseOpen = false;
    std::fprintf(stderr, "%s\n", oneLine(text).c_str());
}

// Messages ignore quiet. terminalMessage may yield nothing, and then the message is not shown at
// all.
void ConsoleSink::message(MessageKind kind, std::string_view text) {
    std::lock_guard lock(m_mutex);
    const auto words = terminalMessage(text);
    if (!words) return;
    closeLineLocked();
    const char* tag = kind == MessageKind::Error ? "error: " : kind == MessageKind::Warning ? "warning: " : "";
    std::fprintf(stderr, "%s%s\n", tag, oneLine(*words).c_str());
}

// The mutex is held while waiting for input, so progress from other threads waits until the
// question is answered. A requested stop, an end of input or a non-terminal stdin all answer No.
// Unrecognised replies repeat the prompt.
Answer ConsoleSink::ask(std::string_view question) {
    std::lock_guard lock(m_mutex);
    closeLineLocked();
    std::fprintf(stderr, "%s\n", oneLine(question).c_str());
    if (m_stop.stop_requested()) return Answer::No;
    if (m_preset) {
        std::fprintf(stderr, "  -> %s (%s)\n", *m_preset == Answer::Yes ? "Yes" : "No",
                     *m_preset == Answer::Yes ? "--yes" : "--no");
        return *m_preset;
    }
    if (!::isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "  -> No (standard input is not a terminal; use --yes to answer Yes)\n");
        return Answer::No;
    }
    for (;;) {
        std::fprintf(stderr, "[y/n] ");
        std::fflush(stderr);
        std::string line;
        if (!std::getline(std::cin, line)) return Answer::No;
        if (line == "y" || line == "Y" || line == "yes" || line == "Yes") return Answer::Yes;
        if (line == "n" || line == "N" || line == "no" || line == "No") return Answer::No;
    }
}

// Also lifts holdPhase's hold, so the engine's fields can start phases again.
void ConsoleSink::finishLine() {
    std::lock_guard lock(m_mutex);
    closeLineLocked();
    m_phaseOpen = false;
    m_held = false;
}

} // namespace snapmend::cli
