// snapmend photo|video|raw: the carving modes from the command line.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "app/cli/command.h"
#include "app/cli/console_sink.h"
#include "app/cli/interrupt.h"
#include "app/cli/media.h"
#include "app/cli/reports.h"
#include "carving/carve_passes.h"
#include "common/text.h"
#include "device/scan_target.h"

namespace snapmend::cli {

namespace {

using carving::CarveMode;

// Maps a carving mode to the device search mode that chooseTarget needs. The trailing return only
// covers values outside the three enumerators.
device::SearchMode searchModeOf(CarveMode mode) {
    switch (mode) {
    case CarveMode::Photo: return device::SearchMode::Photo;
    case CarveMode::Video: return device::SearchMode::Video;
    case CarveMode::Raw: return device::SearchMode::Raw;
    }
    return device::SearchMode::Photo;
}

// "JPG", " .jpg" and "jpg" all name the type JPG.
std::string upperKey(std::string_view text) {
    // Drops spaces anywhere in the text and uppercases each byte, passing it through unsigned char
    // so std::toupper gets a valid argument. Then one leading dot is stripped: " .jpg" becomes
    // ".JPG", then "JPG".
    std::string out;
    for (char c : text)
        if (c != ' ') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!out.empty() && out.front() == '.') out.erase(0, 1);
    return out;
}

// Splits on commas and normalises each piece with upperKey, skipping empty pieces: "jpg, .cr2,,"
// gives JPG and CR2. The loop runs while start <= size, so the last piece is still looked at even
// when it is empty after a final comma. An empty or all-comma list ends with no keys and a usage
// error.
std::vector<std::string> splitTypes(const std::string& text) {
    std::vector<std::string> keys;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto comma = text.find(',', start);
        const std::string key = upperKey(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!key.empty()) keys.push_back(key);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (keys.empty()) throw UsageError("--types needs at least one extension, such as JPG or CR2");
    return keys;
}

// Joins keys with ", " for the known-types list in error messages, e.g. "JPG, PNG".
std::string joined(const std::vector<std::string>& keys) {
    std::string out;
    for (const auto& k : keys) out += (out.empty() ? "" : ", ") + k;
    return out;
}

// Keeps the records of a Photo set whose extension is among keys.
carving::SignatureSet keepTypes(const carving::SignatureSet& set, const std::vector<std::string>& keys) {
    // The keys are already upper case from splitTypes, so each record's extension is normalised
    // the same way before the comparison.
    carving::SignatureSet kept;
    for (const auto& r : set.records)
        if (std::find(keys.begin(), keys.end(), upperKey(r.extension)) != keys.end()) kept.add(r);
    return kept;
}

// Appends each record's normalised extension once, keeping the order in which extensions are first
// seen. It is called for both Photo sets to build one combined list.
void addPhotoKeys(const carving::SignatureSet& set, std::vector<std::string>& known) {
    for (const auto& r : set.records)
        if (std::find(known.begin(), known.end(), upperKey(r.extension)) == known.end())
            known.push_back(upperKey(r.extension));
}

// Prints "snapmend COMMAND: text" to stderr and returns the code, so callers can write return
// failWith(...).
int failWith(std::string_view command, const std::string& text, int code) {
    std::fprintf(stderr, "snapmend %.*s: %s\n", static_cast<int>(command.size()), command.data(), text.c_str());
    return code;
}

// Bound by defineCarve; the same struct serves the photo, video and raw commands.
struct CarveOptions {
    TargetChoice choice;
    std::optional<std::string> out;
    RangeOption range;
    bool noThorough = false;
    bool trim = false;
    std::optional<std::string> types;
    std::optional<std::string> signatures;
    bool yes = false;
    bool no = false;
    bool json = false;
    ReportOptions reports;
};

// Checks the signature databases and resolves the sector range. It then carves with the mode's
// signatures while collecting each written file, prints a table or JSON, writes the optional
// reports and maps the outcome to an exit code.
int runCarve(const CarveOptions& o, CarveMode mode, std::string_view command) {
    const TargetChoice& choice = o.choice;
    const auto& out = o.out;
    const bool thorough = !o.noThorough;
    const auto& types = o.types;
    const bool json = o.json;
    const auto& signatures = o.signatures;
    // The parser already requires --out, but an empty value still gets this far and is refused the
    // same way.
    if (!out || out->empty()) throw UsageError("needs --out DIR, the folder the carved files go to");

    // The databases are checked before anything else, as at program start.
    const std::filesystem::path folder = signatures ? std::filesystem::path(*signatures) : carving::signatureFolder();
    // A missing or unreadable database ends the command before any image is opened, with exit 1
    // rather than 2.
    if (auto checked = carving::checkSignatureFiles(folder); !checked)
        return failWith(command, checked.error().detail + " (signature databases in " + folder.string() + ")",
                        kExitFailure);

    // The whole image by default; a partition or volume when asked for.
    device::DeviceMap devices;
    std::string devicePath;
    std::string description;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    const std::string modeName(carving::modeFolder(mode));
    // Only an explicit --partition or --volume goes through chooseTarget. Otherwise the image is
    // attached as a disk: start stays 0 and end is the disk's size in whole sectors, since the
    // integer division drops a trailing partial sector.
    if (choice.partition || choice.forceVolume) {
        ChooseFailure failure;
        auto chosen = chooseTarget(devices, choice, searchModeOf(mode), failure);
        if (!chosen) return failWith(command, failure.text, failure.exitCode);
        devicePath = chosen->state.devicePath;
        start = chosen->state.target.startSector;
        end = chosen->state.target.endSector;
        description = chosen->description;
    } else {
        const auto disk = devices.attachDisk(choice.image);
        if (!disk) return failWith(command, disk.error().detail, kExitUsage);
        devicePath = device::DevicePathTable[static_cast<std::size_t>(*disk)];
        end = devices.disk(*disk)->sizeBytes / device::kSectorSize;
        description = choice.image;
    }
    // The range is relative to the chosen item, so end is computed from the unshifted start before
    // start moves. Example: a partition at 2048..10240 with --range 100:200 gives resolveRange
    // 8192 sectors, so end becomes 2248 and start 2148. Swapping the two lines below would add
    // range.start to end twice.
    const SectorRange range = resolveRange(o.range, end - start);
    end = start + range.end;
    start += range.start;
    // end stays exclusive while lastSector below is end - 1, and the range must leave at least two
    // sectors: start 100 and end 101 give end - 1 = 100 <= 100, which is refused. end == 0 is
    // tested first so that end - 1 cannot wrap.
    if (end == 0 || end - 1 <= start)
        return failWith(command, std::string(device::kEndSectorRefused), kExitUsage);

    StopOnInterrupt interrupt;
    // Without --yes or --no the preset stays empty, and the sink asks on a terminal or otherwise
    // cancels, as the --yes help text says.
    std::optional<Answer> preset;
    if (o.yes) preset = Answer::Yes;
    if (o.no) preset = Answer::No;
    ConsoleSink sink(preset, interrupt.token());

    carving::CarveRun run;
    run.devices = &devices;
    run.devicePath = devicePath;
    run.firstSector = start;
    run.lastSector = end - 1;
    run.destination = *out;
    run.thorough = thorough;
    run.trim = o.trim;
    std::vector<carving::CarvedFile> carved;
    // The callback runs for each file the run reports, so carved ends up holding the files of
    // every pass that ran, in the order they were reported.
    run.onFile = [&](const carving::CarvedFile& f) { carved.push_back(f); };

    sink.say(modeName + " on " + description + ", " + sectorsText(start, end) +
             "; Ctrl-C stops it and keeps the files carved so far");
    // Result needs an initial value. Both branches below either assign report or leave the
    // function before report is read.
    Result<carving::CarveReport> report = makeError(Errc::InvalidArgument, "");
    carving::SignatureSet carveSet;
    if (mode == CarveMode::Photo) {
        carving::PhotoSignatureSets sets;
        // Both Photo databases are loaded into one PhotoSignatureSets. A load failure stops the
        // command, while records the loader skipped only become warnings.
        for (const auto& [file, list] : {std::pair{carving::kPhotoGeneralFile, "General"},
                                         std::pair{carving::kPhotoThoroughFile, "Advance"}}) {
            auto loaded = carving::loadSignatureFile(folder, file, list, sets);
            if (!loaded) return failWith(command, loaded.error().detail, kExitFailure);
            for (const auto& note : loaded->skipped) sink.message(MessageKind::Warning, note);
        }
        // Every requested type is checked against the union of both Photo sets before either set
        // is filtered. One unknown name is therefore a usage error, and nothing is carved.
        if (types) {
            std::vector<std::string> known;
            addPhotoKeys(sets.photoGeneralSet, known);
            addPhotoKeys(sets.photoAdvanceSet, known);
            const auto keys = splitTypes(*types);
            for (const auto& k : keys)
                if (std::find(known.begin(), known.end(), k) == known.end())
                    throw UsageError("unknown type '" + k + "' (known: " + joined(known) + ")");
            sets.photoGeneralSet = keepTypes(sets.photoGeneralSet, keys);
            sets.photoAdvanceSet = keepTypes(sets.photoAdvanceSet, keys);
        }
        report = carving::runPhotoSearch(sets, run, sink, interrupt.token());
    } else {
        carving::ExtensionList list;
        if (auto filled = carving::fillExtensionList(list, folder, carving::generalFileOf(mode),
                                                     carving::thoroughFileOf(mode));
            !filled)
            return failWith(command, filled.error().detail, kExitFailure);
        // The list is sorted before any ticking. With --types, every row is unticked first so that
        // only the named extensions stay ticked, and an unknown name fails with the extension of
        // every row.
        list.sortByExtension();
        if (types) {
            const auto keys = splitTypes(*types);
            list.tickAll(false);
            for (const auto& k : keys) {
                auto* row = list.find(k);
                if (!row) {
                    std::vector<std::string> known;
                    for (const auto& r : list.rows()) known.push_back(r.extension);
                    throw UsageError("unknown type '" + k + "' (known: " + joined(known) + ")");
                }
                row->ticked = true;
            }
        }
        report = carving::runSignatureSearch(mode, folder, list, carveSet, run, sink, interrupt.token());
    }
    sink.finishLine();
    // A failed run gives exit 1 even if some files were already carved. A run stopped by Ctrl-C
    // that still returns a report goes on to the summary.
    if (!report) return failWith(command, report.error().detail, kExitFailure);
    if (interrupt.interrupted()) sink.message(MessageKind::Information, "Stopped: the files carved so far are kept.");

    const auto& r = *report;
    // Hashed once everything is written: a trimmed file is final only then.
    std::vector<std::string> hashes(carved.size());
    // Without a hash choice, hashes stays one empty string per file. An empty entry means the file
    // gets no hash field, no hash line and no DFXML hash.
    if (o.reports.hash)
        for (std::size_t i = 0; i < carved.size(); ++i) hashes[i] = fileDigest(carved[i].savedPath, *o.reports.hash);
    nlohmann::json files = nlohmann::json::array();
    for (std::size_t i = 0; i < carved.size(); ++i) {
        const auto& f = carved[i];
        // One object per carved file. The pass is "General" for that pass and "Thorough" for
        // anything else. unreadableBytes appears only when it is non-zero, and the hash is keyed
        // by the algorithm's name.
        nlohmann::json j{{"name", f.fileName},
                         {"path", f.savedPath},
                         {"pass", f.pass == carving::CarvePass::General ? "General" : "Thorough"},
                         {"startSector", f.startSector},
                         {"bytes", f.bytes}};
        if (f.unreadableBytes != 0) j["unreadableBytes"] = f.unreadableBytes;
        if (!hashes[i].empty()) j[*o.reports.hash] = hashes[i];
        files.push_back(std::move(j));
    }
    // The same document is printed with --json and written as the report file, so both carry
    // identical fields.
    nlohmann::json doc;
    doc["image"] = choice.image;
    doc["mode"] = modeName;
    doc["destination"] = *out;
    doc["folder"] = r.containingFolder;
    doc["range"] = {{"start", start}, {"end", end}};
    doc["stopped"] = r.stopped;
    doc["destinationFailed"] = r.destinationFailed;
    doc["thoroughRan"] = r.thoroughRan;
    if (!r.thoroughFailure.empty()) doc["thoroughFailure"] = r.thoroughFailure;
    doc["generalCount"] = r.generalCount;
    doc["thoroughCount"] = r.thoroughCount;
    doc["unreadableWindows"] = r.unreadableWindows;
    doc["unreadableSectors"] = r.unreadableSectors;
    doc["mediumLost"] = r.mediumLost;
    doc["filesRemoved"] = r.filesRemoved;
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& t : r.types) rows.push_back({{"type", t.extension}, {"general", t.general}, {"thorough", t.thorough}});
    doc["types"] = rows;
    doc["files"] = files;
    if (json) {
        std::cout << doc.dump(2) << '\n';
    } else {
        // Text mode prints a per-type table. The Thorough column shows "-" when that pass did not
        // run, rather than zeros.
        std::printf("%-10s %10s %10s\n", "Type", "General", "Thorough");
        for (const auto& t : r.types)
            std::printf("%-10s %10llu %10s\n", t.extension.c_str(), static_cast<unsigned long long>(t.general),
                        r.thoroughRan ? decimal(t.thorough).c_str() : "-");
        std::printf("%-10s %10llu %10s\n", "Total", static_cast<unsigned long long>(r.generalCount),
                    r.thoroughRan ? decimal(r.thoroughCount).c_str() : "-");
        // Finding no files at all is stated in the text but is not a failure by itself.
        if (r.generalCount + r.thoroughCount == 0) std::printf("No files were found.\n");
        else std::printf("Carved files are in %s\n", r.containingFolder.c_str());
        if (r.unreadableSectors != 0)
            std::printf("%llu sectors of the medium could not be read; files in them may be missing.\n",
                        static_cast<unsigned long long>(r.unreadableSectors));
        for (const auto& f : carved)
            if (f.unreadableBytes != 0)
                std::printf("damaged: %s (%llu of %llu bytes unreadable, written as zeros)\n", f.savedPath.c_str(),
                            static_cast<unsigned long long>(f.unreadableBytes),
                            static_cast<unsigned long long>(f.bytes));
        for (std::size_t i = 0; i < carved.size(); ++i)
            if (!hashes[i].empty()) std::printf("%s  %s\n", hashes[i].c_str(), carved[i].savedPath.c_str());
    }
    // why keeps only the last failure text, so if both the report and the DFXML fail, only the
    // DFXML's reason is shown. Either failure gives exit 1 even when carving succeeded.
    bool reported = true;
    std::string why;
    if (o.reports.report && !writeTextFile(*o.reports.report, doc.dump(2) + "\n", why)) reported = false;
    if (o.reports.dfxml) {
        // imageSize is set only when the image's size can be read; otherwise it keeps the value
        // from currentRun.
        DfxmlRun dfxml = currentRun();
        dfxml.image = choice.image;
        std::error_code ec;
        if (const auto size = std::filesystem::file_size(choice.image, ec); !ec) dfxml.imageSize = size;
        std::vector<DfxmlFile> objects;
        for (std::size_t i = 0; i < carved.size(); ++i) {
            const auto& f = carved[i];
            // A carved file is one run from its first sector; it belongs to no allocated entry.
            DfxmlFile object{f.savedPath, f.bytes, false, std::nullopt, {{f.startSector * 512, f.bytes, false}}, {}, {}};
            if (!hashes[i].empty()) {
                object.hashType = *o.reports.hash;
                object.hash = hashes[i];
            }
            objects.push_back(std::move(object));
        }
        if (!writeTextFile(*o.reports.dfxml, dfxmlDocument(dfxml, objects), why)) reported = false;
    }
    if (!reported) {
        sink.message(MessageKind::Error, why);
        return kExitFailure;
    }
    // Exit 1 when the run was stopped, the destination or the device failed, the medium was lost,
    // or any window could not be read. Zero files alone still gives 0.
    return r.stopped || r.destinationFailed || r.deviceUnavailable || r.mediumLost || r.unreadableWindows != 0
               ? kExitFailure
                                                                                                : kExitOk;
}

// The three carving commands take the same options; only the mode and the example types differ.
Runner defineCarve(CLI::App& cmd, CarveMode mode, std::string_view command, std::string_view exampleTypes) {
    // Shared ownership lets the parser write into options that the returned runner reads after
    // defineCarve has returned.
    auto o = std::make_shared<CarveOptions>();
    const std::string modeName(carving::modeFolder(mode));
    cmd.description(
        "Carves files out of raw sectors by the signatures at their start, whatever the file system says; the "
        "image is only read.");
    addTargetOptions(cmd, o->choice, "carve only partition N as numbered by 'snapmend partitions'",
                     "take the image as a single volume");
    // The parser enforces --out. The help text spells out the folder layout under DIR, built from
    // the mode's folder name.
    cmd.add_option("--out", o->out,
                   "where the carved files go: DIR/Snapmend/" + modeName +
                       "/General (first pass) and .../Omitted (Thorough pass), one folder per file type")
        ->type_name("DIR")
        ->required();
    addRangeOption(cmd, o->range, "carve");
    cmd.add_flag("--no-thorough", o->noThorough, "skip the Thorough pass");
    cmd.add_flag("--trim", o->trim,
                 "end each file where its format ends (JPEG EOI, MP4 boxes, RAW strips, ...) instead of at the next "
                 "file or the type's maximum size; a file whose structure cannot be read keeps that rule");
    cmd.add_option("--types", o->types,
                   "only these types, comma-separated (default: all; for example " + std::string(exampleTypes) + ")")
        ->type_name("LIST");
    cmd.add_option("--signatures", o->signatures,
                   "read the signature databases from DIR (default: the program's data folder, or $SNAPMEND_SIGNATURES)")
        ->type_name("DIR");
    addAnswerOptions(cmd, o->yes, o->no,
                     "answer Retry when the medium stops answering (default: ask on a terminal, else cancel the "
                     "search)");
    cmd.add_flag("--json", o->json, "print a machine-readable summary with every carved file");
    addReportOptions(cmd, o->reports);
    cmd.footer("Prints how many files of each type each pass found. Ctrl-C stops the search; the files carved so "
               "far are kept.\n" +
               std::string(kExitCodesText));
    // mode and command are captured by value along with the options pointer, so all three commands
    // run through the same runCarve.
    return [o, mode, command] { return runCarve(*o, mode, command); };
}

} // namespace

Runner definePhoto(CLI::App& cmd) { return defineCarve(cmd, CarveMode::Photo, "photo", "JPG,PNG"); }
Runner defineVideo(CLI::App& cmd) { return defineCarve(cmd, CarveMode::Video, "video", "MP4,MOV,AVI"); }
Runner defineRaw(CLI::App& cmd) { return defineCarve(cmd, CarveMode::Raw, "raw", "CR2,NEF"); }

} // namespace snapmend::cli
