// The command line's EngineSink: one progress line per phase of work on stderr (redrawn in place
// with the rate and the time left on a terminal, a plain line every few seconds otherwise),
// messages on stderr in the terminal's words, questions answered from --yes/--no or asked on the
// terminal.
#pragma once

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "app/cli/terminal_words.h"
#include "common/engine_sink.h"

namespace snapmend::cli {

// The progress line of one phase: "Scanning: 45% (1,234,567 of 2,740,000 sectors), 85.3 MB/s, 1:02 left".
class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kRateWindow = std::chrono::seconds(20);

    void start(Phase phase, Clock::time_point now);
    // Records a count. The rate is the average over the last kRateWindow (since the phase's first
    // count while it is younger): not thrown about by one slow block, yet it settles again when
    // the medium or the machine changes pace part-way.
    void update(std::uint64_t done, std::uint64_t total, Clock::time_point now);
    std::string text() const;
    const Phase& phase() const { return m_phase; }
    bool hasCount() const { return m_counted; }
    bool finished() const { return m_counted && m_done >= m_total; }

private:
    Phase m_phase;
    bool m_counted = false;
    std::uint64_t m_done = 0;
    std::uint64_t m_total = 0;
    std::uint64_t m_firstDone = 0;
    Clock::time_point m_first{};
    Clock::time_point m_now{};
    // Counts of the last kRateWindow, the oldest one at or before its start.
    std::deque<std::pair<Clock::time_point, std::uint64_t>> m_recent;
};

class ConsoleSink final : public EngineSink {
public:
    // preset: the answer given by --yes or --no; without it, questions are asked on a terminal and
    // refused when standard input is not one.
    explicit ConsoleSink(std::optional<Answer> preset = std::nullopt, std::stop_token stop = {});

    // --quiet: no progress lines and no phase titles (messages and questions still show).
    static void setQuiet(bool quiet);
    // Overrides whether stderr is taken as a terminal (tests).
    static void setTerminal(std::optional<bool> terminal);

    void progress(std::uint64_t done, std::uint64_t total) override;
    // The progress line follows the engine's named fields; status() only carries the command's
    // own phase titles.
    void field(Field which, std::string_view text) override;
    void status(std::string_view text) override;
    void message(MessageKind kind, std::string_view text) override;
    Answer ask(std::string_view question) override;

    // Starts a phase of the command's own with its progress line, unless quiet.
    void startPhase(Phase phase);
    // The same, and the engine's fields start no other phase until finishLine(): for an engine
    // whose words fit another of its uses (the logical drive search counts sectors, not cylinders).
    void holdPhase(Phase phase);
    // A line of the command's own (what it works on, the range), unless quiet.
    void say(std::string_view text);
    // Ends a progress line that was drawn in place.
    void finishLine();

private:
    void closeLineLocked();
    void drawLocked(bool force);

    std::mutex m_mutex;
    std::optional<Answer> m_preset;
    std::stop_token m_stop;
    bool m_tty;
    bool m_quiet;
    bool m_lineOpen = false;
    bool m_phaseOpen = false;
    bool m_finalShown = false;
    bool m_held = false;
    ProgressLine m_line;
    ProgressLine::Clock::time_point m_lastDrawn{};
};

} // namespace snapmend::cli
