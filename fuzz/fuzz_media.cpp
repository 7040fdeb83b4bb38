/*
 * Implements the fuzz sandbox: one folder per process, under /dev/shm when it exists and otherwise
 * the temporary directory. It holds the card image rebuilt from patches, any input files the
 * targets write, and the destination that saving fills. sandbox() creates it on first use, and the
 * destructor removes the whole folder at exit. Any failure to create or write these files, or
 * anything found where saving should not have written, prints a message and aborts, so the fuzzer
 * keeps the input as a crash.
 */
#include "fuzz/fuzz_media.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace snapmend::fuzz {

namespace fs = std::filesystem;

namespace {

// Aborting rather than throwing makes the fuzzer record the input that led here.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::abort();
}

// pwrite may write fewer bytes than asked, so the loop advances data, offset and the remaining
// size by what was written. A zero or negative result aborts instead of looping forever.
void writeAll(int fd, const std::uint8_t* data, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n <= 0) fail("cannot write the sandbox");
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
}

} // namespace

Sandbox::Sandbox() {
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    // The process id keeps parallel fuzz processes apart; remove_all clears anything left under
    // the same name by an earlier process.
    m_root = base / ("snapmend-fuzz-" + std::to_string(::getpid()));
    fs::remove_all(m_root);
    fs::create_directories(destination());
}

Sandbox::~Sandbox() {
    std::error_code ec;
    fs::remove_all(m_root, ec);
}

void Sandbox::writeCard(std::uint64_t sectors, std::span<const std::uint8_t> patches) const {
    const int fd = ::open(image().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Truncating to sectors x 512 bytes gives an all-zero card, for example 16384 sectors become 8
    // MiB.
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(sectors * 512)) != 0) fail("cannot create the card");
    // A trailing piece shorter than 516 bytes is ignored, and a later patch of the same sector
    // overwrites an earlier one.
    for (std::size_t at = 0; at + kPatchBytes <= patches.size(); at += kPatchBytes) {
        const std::uint8_t* p = patches.data() + at;
        // Example: bytes 01 02 00 00 give 513, and 513 % 16384 = 513, so the content lands at byte
        // offset 262656.
        const std::uint64_t sector =
            (std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8 | std::uint64_t{p[2]} << 16 | std::uint64_t{p[3]} << 24) %
            sectors;
        writeAll(fd, p + 4, 512, static_cast<off_t>(sector * 512));
    }
    ::close(fd);
}

fs::path Sandbox::writeFile(const std::string& name, std::span<const std::uint8_t> bytes) const {
    const fs::path path = m_root / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot create " + path.string());
    writeAll(fd, bytes.data(), bytes.size(), 0);
    ::close(fd);
    return path;
}

void Sandbox::clearDestination() const {
    std::error_code ec;
    fs::remove_all(destination(), ec);
    fs::create_directories(destination());
}

std::size_t Sandbox::checkNothingEscaped() const {
    const fs::path out = destination();
    // Only the top level of the sandbox is checked here; the destination's subtree is walked
    // below.
    for (const auto& entry : fs::directory_iterator(m_root)) {
        if (entry.path() == out) continue;
        if (!entry.is_regular_file()) fail("unexpected " + entry.path().string());
        const std::string name = entry.path().filename().string();
        // Only the inputs this program wrote itself lie beside the destination.
        if (name != "card.img" && name.find(".in") == std::string::npos) fail("written outside: " + name);
    }
    std::size_t files = 0;
    // The recursive iterator does not follow links, so a link is seen here as itself and aborts.
    for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_symlink()) fail("symbolic link in the destination: " + it->path().string());
        if (it->is_regular_file()) ++files;
    }
    return files;
}

const Sandbox& sandbox() {
    // A function-local static is built once on the first call and destroyed at program exit.
    static const Sandbox box;
    return box;
}

} // namespace snapmend::fuzz
