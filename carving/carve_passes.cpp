/*
 * Runs a carving search as one or two engine passes and folds what each pass closes into a
 * CarveReport with one TypeSummary row per file type. runPhotoSearch uses two fixed signature
 * sets. runSignatureSearch fills carveSet from the mode's General file, then clears it and refills
 * it from the Thorough file. Both go through runPass, which builds a CarveScanRequest whose
 * closeFile callback updates the rows, the counts and the optional onFile and results hooks. The
 * same namer and output tree serve both passes. The Thorough pass runs only when the General one
 * was not stopped, run.thorough is set and no stop is pending.
 */
#include "carving/carve_passes.h"

#include <algorithm>

#include "common/text.h"
#include "device/scan_target.h"

namespace snapmend::carving {

namespace {

// Strips at most one leading dot, so ".jpg" gives "jpg", "..x" gives ".x", and an empty view stays
// empty.
std::string withoutDot(std::string_view extension) {
    if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
    return std::string(extension);
}

// Finds rows case-insensitively on the dot-less key, so ".JPG" and "jpg" share one row, and
// appends a new row otherwise. The returned reference stays valid only until the next push into
// report.types.
TypeSummary& rowFor(CarveReport& report, std::string_view extension) {
    const std::string key = withoutDot(extension);
    for (auto& row : report.types)
        if (iequals(row.extension, key)) return row;
    TypeSummary row;
    row.extension = key;
    report.types.push_back(std::move(row));
    return report.types.back();
}

// Creates rows ahead of the scan, in record order, so types that find nothing still show with zero
// counts.
void addRows(CarveReport& report, const SignatureSet& set) {
    for (const auto& r : set.records) (void)rowFor(report, r.extension);
}

// The last sector must lie strictly above the first, so a range such as 100..100 is refused. The
// message goes to the sink and is also returned as the error.
Result<void> checkRange(const CarveRun& run, EngineSink& sink) {
    if (run.lastSector > run.firstSector) return {};
    sink.message(MessageKind::Information, device::kEndSectorRefused);
    return makeError(Errc::InvalidArgument, std::string(device::kEndSectorRefused));
}

void reportSkipped(const LoadOutcome& outcome, EngineSink& sink) {
    for (const auto& note : outcome.skipped) sink.message(MessageKind::Warning, note);
}

// One pass: runs the engine and folds what it closed into the report.
bool runPass(CarveMode mode, CarvePass pass, const SignatureSet& set, CarvedNamer& namer, CarvedOutputTree& output,
             const CarveRun& run, CarveReport& report, EngineSink& sink, std::stop_token stop) {
    // The namer learns of the pass before the onPass hook sees it.
    namer.startPass(pass);
    if (run.onPass) run.onPass(pass);
    CarveScanRequest req;
    req.devices = run.devices;
    req.devicePath = run.devicePath;
    req.firstSector = run.firstSector;
    req.lastSector = run.lastSector;
    req.mode = mode;
    req.pass = pass;
    req.set = &set;
    req.namer = &namer;
    req.output = &output;
    req.windowsPerRead = run.windowsPerRead;
    req.trim = run.trim;
    req.keepHead = run.keepHead;
    // Captures report, namer and run by reference. CarveScan calls it for each closed file before
    // it returns, so nothing here outlives runPass.
    req.closeFile = [&](const CarvedFile& file) {
        TypeSummary& row = rowFor(report, file.extension);
        (pass == CarvePass::General ? row.general : row.thorough) += 1;
        (pass == CarvePass::General ? report.generalCount : report.thoroughCount) += 1;
        row.lastName = file.fileName;
        row.lastPath = file.savedPath;
        // Read after naming, so this is the number of the file just closed for its type.
        row.lastNumber = namer.lastFileNo(file.extension);
        if (run.onFile) run.onFile(file);
        if (run.results)
            run.results->push({file.fileName, file.extension, file.savedPath, file.pass, file.startSector, file.bytes,
                               file.closedOnStop, file.head});
    };
    const auto result = CarveScan(req, sink, std::move(stop));
    // Flags are OR'd, so a flag set in the General pass survives the Thorough pass.
    report.stopped = report.stopped || result.stopped;
    report.destinationFailed = report.destinationFailed || result.destinationFailed;
    report.deviceUnavailable = report.deviceUnavailable || result.deviceUnavailable;
    // Unlike sectors, unreadable windows add up over both passes.
    report.unreadableWindows += result.unreadableWindows;
    // Both passes read the same range: the medium lost what the worse of them lost.
    report.unreadableSectors = std::max(report.unreadableSectors, result.unreadableSectors);
    report.mediumLost = report.mediumLost || result.mediumLost;
    report.filesRemoved += result.filesRemoved;
    if (result.filesRemoved > 0)
        sink.message(MessageKind::Warning, decimal(result.filesRemoved) +
                                               " files cut short by the destination were removed.");
    if (result.unreadableSectors > 0)
        sink.message(MessageKind::Warning,
                     decimal(result.unreadableSectors) +
                         " sectors of the medium could not be read; files over them hold zeros there.");
    if (result.mediumLost)
        sink.message(MessageKind::Error,
                     "The medium is no longer available: the search ended before the end of the range. The files "
                     "carved so far are kept.");
    // True when the scan was not stopped; callers use this to decide whether the Thorough pass may
    // run.
    return !result.stopped;
}

} // namespace

std::string_view generalFileOf(CarveMode mode) {
    switch (mode) {
        case CarveMode::Photo: return kPhotoGeneralFile;
        case CarveMode::Video: return kVideoGeneralFile;
        case CarveMode::Raw: return kRawGeneralFile;
    }
    // Reached only for a value outside the three modes.
    return kPhotoGeneralFile;
}

std::string_view thoroughFileOf(CarveMode mode) {
    switch (mode) {
        case CarveMode::Photo: return kPhotoThoroughFile;
        case CarveMode::Video: return kVideoThoroughFile;
        case CarveMode::Raw: return kRawThoroughFile;
    }
    return kPhotoThoroughFile;
}

Result<CarveReport> runPhotoSearch(const PhotoSignatureSets& sets, const CarveRun& run, EngineSink& sink,
                                   std::stop_token stop) {
    // Refuses the range before any report field is filled or hint line is sent.
    if (auto ok = checkRange(run, sink); !ok) return ok.error();
    CarveReport report;
    report.mode = CarveMode::Photo;
    report.containingFolder = containingFolder(run.destination, CarveMode::Photo);
    addRows(report, sets.photoGeneralSet);
    addRows(report, sets.photoAdvanceSet);
    sink.field(Field::HintLine, kCarveRunningText);

    CarvedNamer namer(CarveMode::Photo);
    CarvedOutputTree output(run.destination, CarveMode::Photo, run.create);
    const bool finished =
        runPass(CarveMode::Photo, CarvePass::General, sets.photoGeneralSet, namer, output, run, report, sink, stop);
    // The scan can return unstopped while a stop arrives just after, so the token is tested again
    // here.
    if (finished && run.thorough && !stop.stop_requested()) {
        report.thoroughRan = true;
        // Its return value is not needed: a stop already shows in report.stopped.
        runPass(CarveMode::Photo, CarvePass::Thorough, sets.photoAdvanceSet, namer, output, run, report, sink, stop);
    }
    sink.field(Field::HintLine, kCarveFinishedText);
    return report;
}

Result<CarveReport> runSignatureSearch(CarveMode mode, const std::filesystem::path& folder, const ExtensionList& list,
                                       SignatureSet& carveSet, const CarveRun& run, EngineSink& sink,
                                       std::stop_token stop) {
    if (auto ok = checkRange(run, sink); !ok) return ok.error();
    CarveReport report;
    report.mode = mode;
    report.containingFolder = containingFolder(run.destination, mode);
    // Only ticked rows get a row; a type ticked twice collapses into one row through rowFor.
    for (const auto& row : list.rows())
        if (row.ticked) (void)rowFor(report, row.extension);
    if (report.types.empty()) {
        sink.message(MessageKind::Information, kNoExtensionTicked);
        return makeError(Errc::InvalidArgument, std::string(kNoExtensionTicked));
    }

    // Emptied so that nothing from an earlier search remains before the General file is loaded.
    carveSet.clear();
    auto general = loadSelectedSignatures(list, folder, generalFileOf(mode), carveSet);
    // A General database that cannot be read ends the search before any pass runs.
    if (!general) return general.error();
    reportSkipped(*general, sink);
    sink.field(Field::HintLine, kCarveRunningText);

    CarvedNamer namer(mode);
    CarvedOutputTree output(run.destination, mode, run.create);
    const bool finished = runPass(mode, CarvePass::General, carveSet, namer, output, run, report, sink, stop);
    // Emptied after the General pass, so carveSet afterwards holds either the Thorough records or
    // nothing.
    carveSet.clear();
    if (finished && run.thorough && !stop.stop_requested()) {
        auto thorough = loadSelectedSignatures(list, folder, thoroughFileOf(mode), carveSet);
        if (!thorough) {
            // The General pass's files are on the disk already: their summary must not be lost.
            report.thoroughFailure = thorough.error().detail;
            sink.message(MessageKind::Warning, "The Thorough pass did not run: " + report.thoroughFailure);
        } else {
            reportSkipped(*thorough, sink);
            // A Thorough file without records for the ticked types skips the pass without a word.
            if (!carveSet.records.empty() && !carveSet.offsets.empty()) {
                report.thoroughRan = true;
                runPass(mode, CarvePass::Thorough, carveSet, namer, output, run, report, sink, stop);
            }
        }
    }
    // Sent on every path that reaches a pass, whether the search was stopped or not.
    sink.field(Field::HintLine, kCarveFinishedText);
    return report;
}

} // namespace snapmend::carving
