// How engines talk to the person: progress, named text fields, messages and questions.
// The GUI marshals these to its thread, the CLI prints them, tests script them.
//
// For a desktop program: derive from EngineSink, post every call to the GUI thread, and put each
// Field into its own control. field() by default passes the texts the command line shows on to
// status(), so a sink that only implements status() still sees them. ask() and askMediaRemoved()
// block the worker until the person answers: wait in short slices and answer No / Cancel once
// stop is requested, never with a blocking queued call.
#pragma once

#include <cstdint>
#include <string_view>

namespace snapmend {

// Every message box of the program carries this caption.
inline constexpr std::string_view kMessageCaption = "Message";

enum class MessageKind : std::uint8_t { Information, Warning, Error };
enum class Answer : std::uint8_t { Yes, No };

// The media-removed prompt: "Cancel Searching", "Retry and Continue...", or Retry with "Apply this
// action until the searching completes" ticked.
enum class MediaRemovedAnswer : std::uint8_t { Cancel, Retry, RetryUntilDone };

// The texts a mode dialog shows in separate controls.
enum class Field : std::uint8_t {
    SectorCounter,    // sectors done, or the block being read ("%llu")
    FirstSector,      // the first sector of the scan ("%llu")
    OfTotal,          // "sectors scanned of total %llu"
    StatusLine,       // "%llu Folders, %llu Files", a carving pass's line, "Searching Partitions..."
    Title,            // the window title while it shows progress ("Completed "), empty to restore it
    BusyText,         // "Storing Directory Information. Please wait..." and the like
    HintLine,         // the step help under the tree and list
    SearchRange,      // "Search Range : %llu to %llu"
    ParamsLabel,      // "Calculating Partition Params: " while the parameter search runs
    ParamsCounter,    // its two counters: the sector reached ("%llu") ...
    ParamsTotal,      // ... and "/ %llu"
    BootSectors,      // boot sectors a Deep FAT scan has found so far ("%llu")
    FolderCount,      // folders and files of the folder being listed, as they are counted ("%llu")
    FileCount,
};

// Whether a field's texts also go to status() by default (the command line reads those).
constexpr bool fieldShownAsStatus(Field field) {
    switch (field) {
        case Field::SectorCounter:
        case Field::FirstSector:
        case Field::OfTotal:
        case Field::StatusLine:
        case Field::BusyText:
        case Field::HintLine:
        case Field::SearchRange:
        case Field::ParamsLabel: return true;
        default: return false;
    }
}

class EngineSink {
public:
    virtual ~EngineSink() = default;
    // done of total units; callers pass it through a ProgressThrottle.
    virtual void progress(std::uint64_t done, std::uint64_t total) = 0;
    // One line of status for a sink that has a single place for texts (the command line).
    virtual void status(std::string_view text) = 0;
    // A named field; by default the fields the command line shows go to status().
    virtual void field(Field which, std::string_view text) {
        if (fieldShownAsStatus(which)) status(text);
    }
    virtual void message(MessageKind kind, std::string_view text) = 0;
    // Blocks the worker; answers No once stop is requested.
    virtual Answer ask(std::string_view question) = 0;
    // The three-answer media-removed prompt. By default it is asked as two Yes/No questions:
    // question (Yes: retry), then untilDoneQuestion (Yes: do not ask again).
    virtual MediaRemovedAnswer askMediaRemoved(std::string_view question, std::string_view untilDoneQuestion) {
        if (ask(question) != Answer::Yes) return MediaRemovedAnswer::Cancel;
        return ask(untilDoneQuestion) == Answer::Yes ? MediaRemovedAnswer::RetryUntilDone : MediaRemovedAnswer::Retry;
    }
};

// Swallows everything and answers No; for callers that do not report.
class NullSink final : public EngineSink {
public:
    void progress(std::uint64_t, std::uint64_t) override {}
    void status(std::string_view) override {}
    void field(Field, std::string_view) override {}
    void message(MessageKind, std::string_view) override {}
    Answer ask(std::string_view) override { return Answer::No; }
};

} // namespace snapmend
