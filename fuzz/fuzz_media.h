// Shared pieces of the fuzz targets: a card image built from the input, a sandbox folder that
// holds it and the destination, and a sink that answers nothing.
//
// Inputs that describe a card are a selector byte followed by patches of 4 + 512 bytes: a
// little-endian sector number (taken modulo the card's size) and that sector's content. The rest
// of the card is zeros, so a seed holds only the sectors a file system wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "common/engine_sink.h"

namespace snapmend::fuzz {

inline constexpr std::size_t kPatchBytes = 4 + 512;

class QuietSink : public EngineSink {
public:
    void progress(std::uint64_t, std::uint64_t) override {}
    void status(std::string_view) override {}
    void message(MessageKind, std::string_view) override {}
    Answer ask(std::string_view) override { return Answer::No; }
};

// One folder per process (tmpfs when there is one) holding "card.img" and "out/".
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path image() const { return m_root / "card.img"; }
    std::filesystem::path destination() const { return m_root / "out"; }

    // Rewrites card.img as `sectors` zero sectors with the patches applied.
    void writeCard(std::uint64_t sectors, std::span<const std::uint8_t> patches) const;
    // Writes the bytes as they are to a file in the sandbox and returns its path.
    std::filesystem::path writeFile(const std::string& name, std::span<const std::uint8_t> bytes) const;
    // Empties the destination.
    void clearDestination() const;
    // Aborts when anything but card.img, the files written above and the destination's subtree
    // exists in the sandbox, or when the destination holds a symbolic link. Returns the number
    // of files in the destination.
    std::size_t checkNothingEscaped() const;

private:
    std::filesystem::path m_root;
};

const Sandbox& sandbox();

} // namespace snapmend::fuzz
