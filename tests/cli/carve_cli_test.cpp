// `snapmend photo|video|raw` end to end: a quick-formatted card holding real camera photos, RAW
// files and a phone video written by mtools, carved with the shipped signature databases; every
// file must come back once, whole, under its type folder and name, and the card stay unchanged.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <regex>

#include <nlohmann/json.hpp>

#include "tests/support/cli_run.h"
#include "tests/support/test_media.h"

namespace snapmend {
namespace {

using test::TempDir;
using test::UnchangedGuard;

const std::filesystem::path kSource = SNAPMEND_SOURCE_DIR;

std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

std::vector<std::filesystem::path> cardFiles() {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(kSource / "data/demo-photos"))
        if (e.path().extension() == ".jpg") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const char* name : {"exiftool_CanonRaw.cr2", "exiftool_CanonRaw.cr3", "exiftool_Nikon.nef",
                             "apple_iphone6_with-gps.mov", "sony_ilce-7m3.mts", "gopro_hero6_GOPR0024.GPR"})
        files.push_back(kSource / "tests/data/carving" / name);
    return files;
}

// A 32 MiB card with one FAT16 partition: the files are copied in, then the partition is
// quick-formatted, which leaves their data where it was and forgets everything else.
std::filesystem::path makeCard(const TempDir& dir) {
    const auto card = dir / "card.img";
    const auto vol = dir / "vol.img";
    test::run("truncate -s 32M " + quoted(card));
    test::run("printf 'label: dos\\nstart=2048, type=6\\n' | sfdisk --quiet " + quoted(card));
    test::run("truncate -s " + std::to_string(32 * 1024 * 1024 - 2048 * 512) + " " + quoted(vol));
    test::run("mkfs.fat -F 16 -n CARD " + quoted(vol) + " >/dev/null");
    test::run("MTOOLS_SKIP_CHECK=1 mmd -i " + quoted(vol) + " ::/DCIM");
    std::string copy = "MTOOLS_SKIP_CHECK=1 mcopy -i " + quoted(vol);
    for (const auto& f : cardFiles()) copy += " " + quoted(f);
    test::run(copy + " ::/DCIM/");
    test::run("mkfs.fat -F 16 -n CARD " + quoted(vol) + " >/dev/null");  // the quick format
    test::run("dd if=" + quoted(vol) + " of=" + quoted(card) + " bs=1M seek=1 conv=notrunc status=none");
    std::filesystem::remove(vol);
    return card;
}

std::vector<char> bytesOf(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// How many carved files begin with the whole original (exact: are the original).
int timesFound(const nlohmann::json& files, const std::vector<char>& original, std::string* relative = nullptr,
               const std::filesystem::path& out = {}, bool exact = false) {
    int found = 0;
    for (const auto& f : files) {
        const std::filesystem::path path = f["path"].get<std::string>();
        if (f["bytes"].get<std::uint64_t>() < original.size()) continue;
        if (exact && f["bytes"].get<std::uint64_t>() != original.size()) continue;
        std::ifstream in(path, std::ios::binary);
        std::vector<char> head(original.size());
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        if (head != original) continue;
        ++found;
        if (relative) *relative = std::filesystem::relative(path, out).string();
    }
    return found;
}

// ExifTool's cut-down CR2 keeps a test text after its last strip, which no structure names: with
// --trim it ends before that text.
std::vector<char> trimmedOriginal(const std::filesystem::path& original) {
    auto bytes = bytesOf(original);
    if (original.filename() == "exiftool_CanonRaw.cr2") bytes.resize(8706);
    return bytes;
}

TEST(CarveCli, EveryFileOfAQuickFormattedCardComesBackOnceAndWhole) {
    TempDir dir;
    const auto card = makeCard(dir);
    UnchangedGuard guard(card);
    for (const bool trim : {false, true}) {
        SCOPED_TRACE(trim ? "--trim: every file exactly as the camera wrote it" : "files run to the next header");
        const struct {
            const char* command;
            const char* extension;   // originals of this extension must be found
            const char* folderName;  // expected relative path, as a pattern
        } modes[] = {
            {"photo", ".jpg", R"(Snapmend/Photo Search/General/jpg/GNDR\d{5}\.jpg)"},
            {"raw", ".cr2", R"(Snapmend/Raw Search/General/CR2/CR2\d{5}\.CR2)"},
            {"raw", ".cr3", R"(Snapmend/Raw Search/General/CR3/CR3\d{5}\.CR3)"},
            {"raw", ".nef", R"(Snapmend/Raw Search/General/NEF/NEF\d{5}\.NEF)"},
            {"video", ".mov", R"(Snapmend/Video Search/General/MOV/MOV00001\.MOV)"},
            {"video", ".mts", R"(Snapmend/Video Search/General/MTS/MTS00001\.MTS)"},
            {"raw", ".GPR", R"(Snapmend/Raw Search/General/NEF/NEF\d{5}\.NEF)"},
        };
        std::map<std::string, nlohmann::json> runs;
        for (const auto& m : modes) {
            if (!runs.count(m.command)) {
                const auto out = dir / (std::string("out-") + m.command + (trim ? "-trim" : ""));
                const auto r = test::runCli(dir, std::string(m.command) + " " + quoted(card) + " --out " + quoted(out) +
                                                     (trim ? " --trim" : "") + " --json");
                ASSERT_EQ(r.exitCode, 0) << r.err;
                runs[m.command] = nlohmann::json::parse(r.out);
                EXPECT_FALSE(runs[m.command]["stopped"].get<bool>());
            }
            const auto& doc = runs[m.command];
            const auto out = dir / (std::string("out-") + m.command + (trim ? "-trim" : ""));
            for (const auto& original : cardFiles()) {
                if (original.extension() != m.extension) continue;
                std::string where;
                const auto expected = trim ? trimmedOriginal(original) : bytesOf(original);
                EXPECT_EQ(timesFound(doc["files"], expected, &where, out, trim), 1) << m.command << " " << original;
                EXPECT_TRUE(std::regex_match(where, std::regex(m.folderName))) << where;
            }
        }
        // The summary counts what was listed, per type and pass.
        std::uint64_t listed = 0;
        for (const auto& t : runs["raw"]["types"]) listed += t["general"].get<std::uint64_t>() + t["thorough"].get<std::uint64_t>();
        EXPECT_EQ(listed, runs["raw"]["files"].size());
    }
}

TEST(CarveCli, RandomAndTruncatedImagesCarveWithoutFault) {
    TempDir dir;
    const auto image = dir / "noise.img";
    std::mt19937 rng(11);
    std::vector<std::byte> noise(5 * 1024 * 1024 + 333);
    for (auto& b : noise) b = std::byte(rng() & 0xFF);
    // A photo cut short by the end of the image.
    const auto photo = bytesOf(kSource / "data/demo-photos/sony_mavica.jpg");
    const std::size_t at = noise.size() - 200000;
    const std::size_t sectorAt = (at / 512 + 1) * 512;
    std::memcpy(noise.data() + sectorAt, photo.data(), noise.size() - sectorAt);
    test::createImage(image, 0);
    test::writeAt(image, 0, noise);
    UnchangedGuard guard(image);
    // With --trim too: the structure readers see random bytes and a photo whose end is missing.
    for (const std::string trim : {"", " --trim"})
    for (const char* mode : {"photo", "video", "raw"}) {
        const auto out = dir / (std::string("out-") + mode + (trim.empty() ? "" : "-trim"));
        const auto r = test::runCli(dir, std::string(mode) + " " + quoted(image) + " --out " + quoted(out) + trim + " --json");
        ASSERT_EQ(r.exitCode, 0) << mode << trim << r.err;
        const auto doc = nlohmann::json::parse(r.out);
        if (std::string(mode) != "photo") continue;
        bool tail = false;
        for (const auto& f : doc["files"])
            if (f["startSector"].get<std::uint64_t>() * 512 == sectorAt) {
                tail = true;
                // Up to the image's last whole sector: a device has no partial sectors.
                EXPECT_EQ(f["bytes"].get<std::uint64_t>(), noise.size() / 512 * 512 - sectorAt);
            }
        EXPECT_TRUE(tail);
    }
}

TEST(CarveCli, RefusalsAndMissingDatabases) {
    TempDir dir;
    const auto image = dir / "small.img";
    test::createImage(image, 1024 * 1024);
    std::filesystem::create_directory(dir / "nodb");
    const struct {
        std::string args;
        int exitCode;
        const char* says;
    } cases[] = {
        {"photo " + quoted(image) + " --out o --signatures " + quoted(dir / "nodb"), 1,
         "Couldn't open source file: No such file or directory"},
        {"raw " + quoted(image) + " --out o --types CR2,XYZ", 2, "unknown type 'XYZ'"},
        {"video " + quoted(image) + " --out o --range 100:100", 2, "cannot be less than or equal"},
        {"photo " + quoted(image), 2, "--out is required"},
        {"photo " + quoted(dir / "missing.img") + " --out o", 2, "missing.img"},
    };
    for (const auto& c : cases) {
        const auto r = test::runCli(dir, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "o"));
}

} // namespace
} // namespace snapmend
