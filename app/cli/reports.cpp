/*
 * Builds the side reports of a run: the --hash, --report and --dfxml options, OpenSSL file
 * digests, whole-file text writes and a DFXML document rendered into one string. The command line
 * and UTC start time sit in one file-local DfxmlRun that rememberCommandLine fills and currentRun
 * returns, so rememberCommandLine has to run before a report reads those fields.
 */
#include "app/cli/reports.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>

#include <CLI/CLI.hpp>
#include <openssl/evp.h>

namespace snapmend::cli {

namespace {

DfxmlRun g_run;

// Escapes the four characters that would break element text or a quoted attribute; bytes of 0x80
// and up pass unchanged, because the cast to unsigned char keeps them from counting as control
// characters.
std::string xmlEscaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            // Control characters are not allowed in XML 1.0, even escaped; names from a medium may hold them.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') out += "\xEF\xBF\xBD";
            else out += c;
        }
    }
    return out;
}

} // namespace

void addReportOptions(CLI::App& cmd, ReportOptions& options) {
    // IsMember limits the value to the two names; its empty description keeps the help from
    // listing them again beside the type name.
    cmd.add_option("--hash", options.hash,
                   "add the sha256 or md5 hash of every file as written to the outputs (text, JSON, reports)")
        ->type_name("sha256|md5")
        ->check(CLI::IsMember({"sha256", "md5"}).description(""));
    cmd.add_option("--report", options.report, "also write the JSON summary to FILE")->type_name("FILE");
    cmd.add_option("--dfxml", options.dfxml, "write a DFXML report of the files to FILE")->type_name("FILE");
}

std::string fileDigest(const std::string& path, const std::string& algorithm) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    // Any algorithm name other than md5 gets sha256.
    const EVP_MD* md = algorithm == "md5" ? EVP_md5() : EVP_sha256();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return {};
    // Reads 1 MiB at a time; the last read sets eof and ends the loop, but gcount still holds its
    // partial bytes, which are hashed first.
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = in.gcount();
        if (got > 0 && EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(got)) != 1) return {};
    }
    // bad marks a read error, unlike the eof that ends every complete read, so a failed read gives
    // an empty digest instead of the hash of part of the file.
    if (in.bad()) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return {};
    std::string hex;
    char two[3];
    // Two hex digits per digest byte: 32 sha256 bytes give 64 characters, 16 md5 bytes give 32.
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

bool writeTextFile(const std::string& path, const std::string& text, std::string& why) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out << text;
    // close flushes, and a failed flush sets the stream's failbit, so the check below also catches
    // text that never reached the file.
    if (out) out.close();
    if (!out) {
        why = "cannot write " + path;
        return false;
    }
    return true;
}

std::string dfxmlDocument(const DfxmlRun& run, const std::vector<DfxmlFile>& files) {
    std::string x;
    x += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += "<dfxml xmlns=\"http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML\"\n"
         "       xmlns:dc=\"http://purl.org/dc/elements/1.1/\" version=\"1.1.0\">\n";
    x += "  <metadata>\n    <dc:type>File recovery</dc:type>\n  </metadata>\n";
    x += "  <creator version=\"1.0\">\n    <program>snapmend</program>\n    <version>" SNAPMEND_VERSION
         "</version>\n";
    x += "    <execution_environment>\n      <command_line>" + xmlEscaped(run.commandLine) +
         "</command_line>\n      <start_time>" + run.startTime + "</start_time>\n    </execution_environment>\n";
    x += "  </creator>\n";
    x += "  <source>\n    <image_filename>" + xmlEscaped(run.image) + "</image_filename>\n";
    if (run.imageSize) x += "    <image_size>" + std::to_string(run.imageSize) + "</image_size>\n";
    x += "  </source>\n";
    for (const auto& f : files) {
        x += "  <fileobject>\n";
        x += "    <filename>" + xmlEscaped(f.name) + "</filename>\n";
        x += "    <filesize>" + std::to_string(f.size) + "</filesize>\n";
        x += std::string("    <alloc>") + (f.allocated ? "1" : "0") + "</alloc>\n";
        if (f.mtime) x += "    <mtime>" + *f.mtime + "</mtime>\n";
        if (!f.runs.empty()) {
            x += "    <byte_runs>\n";
            // file_offset is the running sum of earlier run lengths: runs of 4096 and 1024 bytes
            // get offsets 0 and 4096. A sparse run writes fill="0" in place of an image offset.
            std::uint64_t fileOffset = 0;
            for (const auto& r : f.runs) {
                x += "      <byte_run file_offset=\"" + std::to_string(fileOffset) + "\" " +
                     (r.sparse ? std::string("fill=\"0\"") : "img_offset=\"" + std::to_string(r.imageOffset) + "\"") +
                     " len=\"" + std::to_string(r.length) + "\"/>\n";
                fileOffset += r.length;
            }
            x += "    </byte_runs>\n";
        }
        if (!f.hash.empty()) x += "    <hashdigest type=\"" + f.hashType + "\">" + f.hash + "</hashdigest>\n";
        x += "  </fileobject>\n";
    }
    x += "</dfxml>\n";
    return x;
}

void rememberCommandLine(int argc, char** argv) {
    std::string line;
    // Joined with single spaces and no quoting, so an argument holding a space reads as two in the
    // report.
    for (int i = 0; i < argc; ++i) line += (i ? " " : "") + std::string(argv[i]);
    g_run.commandLine = line;
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // gmtime_r gives UTC, matching the trailing Z; the 20-character result fits the 32-byte
    // buffer.
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    g_run.startTime = text;
}

const DfxmlRun& currentRun() { return g_run; }

} // namespace snapmend::cli
