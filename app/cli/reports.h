// The reports a run can leave besides its terminal output: file hashes (--hash), the JSON summary
// written to a file (--report) and a DFXML report (--dfxml), the format forensic tools share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace snapmend::cli {

struct ReportOptions {
    std::optional<std::string> hash;  // "sha256" or "md5"
    std::optional<std::string> report;
    std::optional<std::string> dfxml;
};
void addReportOptions(CLI::App& cmd, ReportOptions& options);

// The lower-case hex digest of a file's bytes, or empty when it cannot be read.
std::string fileDigest(const std::string& path, const std::string& algorithm);

// Writes text to path (replacing it); false with why.
bool writeTextFile(const std::string& path, const std::string& text, std::string& why);

struct DfxmlByteRun {
    std::uint64_t imageOffset = 0;
    std::uint64_t length = 0;
    bool sparse = false;  // zeros never written on the medium
};

struct DfxmlFile {
    std::string name;     // as saved, relative to the destination, or as listed when not saved
    std::uint64_t size = 0;
    bool allocated = true;             // false for a deleted entry or a carved file
    std::optional<std::string> mtime;  // ISO 8601
    std::vector<DfxmlByteRun> runs;
    std::string hashType, hash;
};

struct DfxmlRun {
    std::string image;
    std::string commandLine;
    std::string startTime;  // ISO 8601, UTC
    std::uint64_t imageSize = 0;
};

std::string dfxmlDocument(const DfxmlRun& run, const std::vector<DfxmlFile>& files);

// The command line as typed, and the present time in ISO 8601 UTC, for reports.
void rememberCommandLine(int argc, char** argv);
const DfxmlRun& currentRun();

} // namespace snapmend::cli
