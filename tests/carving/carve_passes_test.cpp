/*
 * Exercises carved-output naming and the Photo and signature searches against a small disk image.
 * Card writes hex headers at chosen sectors of a 4096-sector image and attaches it, and its run()
 * fills a CarveRun aimed at an "out" folder that collects each carved file through onFile.
 * Signature records are either built as FileType1 values or written as text files and loaded. The
 * checks cover names and folders, "_dd_N" collision names, General-then-Thorough order and
 * numbering, stop and range refusal, missing or unticked types, and the live result queue.
 */
#include "carving/carve_passes.h"

#include <fstream>
#include <gtest/gtest.h>

#include "device/scan_target.h"
#include "tests/support/scripted_sink.h"
#include "tests/support/test_media.h"

namespace snapmend::carving {
namespace {

using test::TempDir;
// Sector size in bytes: a sector number times kS is that sector's byte offset in the image.
constexpr std::uint64_t kS = 512;

TEST(CarvedOutput, NamesPathsAndTexts) {
    const struct {
        const char* prefix;
        const char* ext;
        std::uint64_t n;
        const char* name;
    } names[] = {
        {"GNDR", ".jpg", 1, "GNDR00001.jpg"},   {"GNDR", ".jpg", 9, "GNDR00009.jpg"},
        {"THDR", "jpg", 10, "THDR00010.jpg"},   {"CR2", ".CR2", 99999, "CR299999.CR2"},
        {"CR2", "CR2", 100000, "CR2100000.CR2"}, {"X", "x", 4294967296ull, "X4294967296.x"},
    };
    // The number is padded to five digits (1 gives "00001"), and longer numbers print whole
    // (100000 gives "CR2100000"). An extension given with or without its dot yields exactly one
    // dot.
    for (const auto& c : names) EXPECT_EQ(carvedFileName(c.prefix, c.ext, "", c.n), c.name);
    // The destination's trailing "/" is not doubled; below it come "Snapmend", the search folder,
    // the pass folder, the type folder and the name.
    EXPECT_EQ(carvedFilePath("/d/", "Raw Search", "Omitted", "CR200003.CR2"), "/d/Snapmend/Raw Search/Omitted/CR2/CR200003.CR2");
    EXPECT_EQ(carvedFilePath("/d", "Photo Search", "General", "GNDR00001.jpg"),
              "/d/Snapmend/Photo Search/General/jpg/GNDR00001.jpg");
    // Text after "_" in a numbered name is added to the type folder ("jpg_a"); a name that starts
    // with "_" gets the plain extension folder.
    EXPECT_EQ(carvedTypeFolder("GNDR00001_a.jpg"), "jpg_a");
    EXPECT_EQ(carvedTypeFolder("_GNDR.jpg"), "jpg");
    EXPECT_EQ(resultsLocationText("Raw"),
              "The results of Primary Scanning are saved in folder: Snapmend >> Raw Search >> General, in selected "
              "location by user and (if selected) Thorough Scanning results are saved in folder: Snapmend >> Raw "
              "Search >> Omitted, in the same path.");
}

TEST(CarvedOutput, NeverOverwritesAndKeepsDatabaseNamesInsideTheTree) {
    // A second create of the same name must come back as a new "_dd_1" file rather than overwrite
    // the first.
    TempDir dir;
    CarvedOutputTree tree(dir.path().string(), CarveMode::Photo);
    auto first = tree.create(CarvePass::General, "GNDR00001.jpg");
    ASSERT_TRUE(first.file);
    auto second = tree.create(CarvePass::General, "GNDR00001.jpg");
    ASSERT_TRUE(second.file);
    EXPECT_EQ(second.path, (dir / "Snapmend/Photo Search/General/jpg/GNDR00001_dd_1.jpg").string());
    // A name carrying "./../../x" must still land under the Omitted pass folder.
    auto hostile = tree.create(CarvePass::Thorough, "THDR00001./../../x");
    ASSERT_TRUE(hostile.file);
    // rfind from position 0 matches only at the start, so this is a starts-with test on the
    // written path.
    EXPECT_EQ(hostile.path.rfind((dir / "Snapmend/Photo Search/Omitted/").string(), 0), 0u) << hostile.path;
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    // Binary mode keeps "\n" untranslated, so the record layout stays byte for byte as built.
    std::ofstream(path, std::ios::binary) << text;
}

// One record in the key:value line form that loadSignatureFile and fillExtensionList read;
// appending several builds a multi-record file. Header offset 1 puts the signature at the first
// byte of a sector, where Card writes its headers.
std::string record(const std::string& ext, const std::string& sig, const std::string& description = "d") {
    return "Extension:" + ext + "\nMax Size:100000000\nSignature:" + sig + "\nHeader Offset:1\nFooter:\nDescription:" +
           description + "\n";
}

struct Card {
    TempDir dir;
    std::filesystem::path image = dir / "card.img";
    device::DeviceMap devices;
    test::ScriptedSink sink;
    std::vector<CarvedFile> files;

    explicit Card(const std::vector<std::pair<std::uint64_t, std::string>>& headers) {
        test::createImage(image, 4096 * kS);
        for (const auto& [sector, hex] : headers) {
            std::vector<std::byte> b;
            // Each pair of hex digits becomes one byte ("FFD8" gives 0xFF, 0xD8); a trailing odd
            // digit is dropped by the i + 1 bound.
            for (std::size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(std::byte(std::stoi(hex.substr(i, 2), nullptr, 16)));
            test::writeAt(image, sector * kS, b);
        }
        // The attached image is the device that run() names as DevicePathTable[0].
        EXPECT_TRUE(devices.attachDisk(image.string()));
    }
    CarveRun run(bool thorough = true) {
        CarveRun r;
        r.devices = &devices;
        r.devicePath = device::DevicePathTable[0];
        // 4095 is the image's last sector; firstSector keeps its default.
        r.lastSector = 4095;
        r.destination = (dir / "out").string();
        r.thorough = thorough;
        // The callback holds this, so a CarveRun must not be used after its Card is gone.
        r.onFile = [this](const CarvedFile& f) { files.push_back(f); };
        return r;
    }
    std::vector<std::string> relativePaths() const {
        std::vector<std::string> out;
        for (const auto& f : files) out.push_back(std::filesystem::relative(f.savedPath, dir / "out").string());
        return out;
    }
};

// JPG headers sit at sectors 10 and 200 and a PNG at 100. General knows only JPG and the Thorough
// set only PNG, so the PNG shows up only as THDR00001 under Omitted, while the JPGs are numbered
// in sector order.
TEST(PhotoSearch, GeneralThenThoroughEachNumberedFromOne) {
    for (const bool thorough : {true, false}) {
        Card card({{10, "FFD8FFE1"}, {100, "89504E47"}, {200, "FFD8FFE1"}});
        PhotoSignatureSets sets;
        sets.photoGeneralSet.add([] {
            FileType1 r;
            r.extension = ".jpg";
            r.maxSizeText = "100000000";
            r.headerOffset = 1;
            r.signature = {0xFF, 0xD8, 0xFF, 0xE1};
            r.signatureLength = 4;
            r.firstByte = 0xFF;
            return r;
        }());
        // The PNG record copies the JPG one and changes only extension, signature and first byte,
        // keeping size and offset.
        FileType1 png = sets.photoGeneralSet.records[0];
        png.extension = ".png";
        png.signature = {0x89, 0x50, 0x4E, 0x47};
        png.firstByte = 0x89;
        sets.photoAdvanceSet.add(png);
        test::UnchangedGuard guard(card.image);
        const auto report = runPhotoSearch(sets, card.run(thorough), card.sink, {});
        ASSERT_TRUE(report);
        EXPECT_EQ(report->thoroughRan, thorough);
        std::vector<std::string> expected = {"Snapmend/Photo Search/General/jpg/GNDR00001.jpg",
                                             "Snapmend/Photo Search/General/jpg/GNDR00002.jpg"};
        if (thorough) expected.push_back("Snapmend/Photo Search/Omitted/png/THDR00001.png");
        EXPECT_EQ(card.relativePaths(), expected);
        EXPECT_EQ(report->generalCount, 2u);
        EXPECT_EQ(report->thoroughCount, thorough ? 1u : 0u);
        // Both types are listed whether or not the Thorough pass ran.
        ASSERT_EQ(report->types.size(), 2u);
        EXPECT_EQ(report->types[0].extension, "jpg");
        EXPECT_EQ(report->containingFolder, (card.dir / "out/Snapmend/Photo Search").string());
    }
}

// A second search into the same destination writes "_dd_N" names; what it reports must be the
// files it wrote, not the first run's files of the intended names.
TEST(PhotoSearch, FilesWrittenUnderCollisionNamesAreReportedByThem) {
    // The second run into the same "out" folder starts numbering at 1 again, so its only file
    // collides with the first run's GNDR00001.jpg.
    Card card({{10, "FFD8FF"}});
    PhotoSignatureSets sets;
    TempDir db;
    writeFile(db / "g.dll", record(".jpg", "FFD8FF"));
    ASSERT_TRUE(loadSignatureFile(db.path(), "g.dll", "General", sets));
    ASSERT_TRUE(runPhotoSearch(sets, card.run(false), card.sink, {}));
    // Clearing keeps only the second run's files for the checks below.
    card.files.clear();
    const auto second = runPhotoSearch(sets, card.run(false), card.sink, {});
    ASSERT_TRUE(second);
    ASSERT_EQ(card.files.size(), 1u);
    EXPECT_EQ(card.files[0].fileName, "GNDR00001_dd_1.jpg");
    EXPECT_EQ(std::filesystem::path(card.files[0].savedPath).filename(), card.files[0].fileName);
    EXPECT_EQ(second->types[0].lastName, "GNDR00001_dd_1.jpg");
}

TEST(PhotoSearch, StopInTheGeneralPassSkipsTheThoroughPassAndBadRangeIsRefused) {
    Card card({{10, "FFD8FF"}});
    PhotoSignatureSets sets;
    TempDir db;
    writeFile(db / "g.dll", record(".jpg", "FFD8FF"));
    writeFile(db / "a.dll", record(".jpg", "FFD8FF"));
    ASSERT_TRUE(loadSignatureFile(db.path(), "g.dll", "General", sets));
    ASSERT_TRUE(loadSignatureFile(db.path(), "a.dll", "Advance", sets));
    std::stop_source stop;
    // A stop requested before the run still gives a report, marked stopped, with no Thorough pass.
    stop.request_stop();
    const auto stopped = runPhotoSearch(sets, card.run(), card.sink, stop.get_token());
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->stopped);
    EXPECT_FALSE(stopped->thoroughRan);

    auto run = card.run();
    // A range whose first and last sector are both 7 is refused with kEndSectorRefused.
    run.firstSector = run.lastSector = 7;
    const auto refused = runPhotoSearch(sets, run, card.sink, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().detail, device::kEndSectorRefused);
}

TEST(SignatureSearch, NumbersRunOnIntoTheThoroughPassForTickedTypesOnly) {
    // Two CR2 files of the General form, one of a form only the Thorough file knows, and a NEF
    // that is not ticked.
    Card card({{10, "49492A0010000000435202"}, {50, "49492A0010000000435202"}, {90, "4949524F"}, {130, "4D4D002A"}});
    TempDir db;
    writeFile(db / "QSIGRaw.dll", record(".cr2", "49492A00100000004352") + record(".nef", "4D4D002A", "Nikon"));
    writeFile(db / "QSIGRawAdv.dll", record(".cr2", "4949524F") + record(".x3f", "464F5662", "Sigma"));
    ExtensionList list;
    ASSERT_TRUE(fillExtensionList(list, db.path(), "QSIGRaw.dll", "QSIGRawAdv.dll"));
    // With NEF unticked, its General record finds nothing at sector 130.
    list.find("NEF")->ticked = false;
    SignatureSet carveSet;
    test::UnchangedGuard guard(card.image);
    const auto report = runSignatureSearch(CarveMode::Raw, db.path(), list, carveSet, card.run(), card.sink, {});
    ASSERT_TRUE(report) << report.error().detail;
    // Raw numbering runs on from General into Thorough: the Thorough CR2 is CR200003, not
    // CR200001.
    EXPECT_EQ(card.relativePaths(), (std::vector<std::string>{"Snapmend/Raw Search/General/CR2/CR200001.CR2",
                                                              "Snapmend/Raw Search/General/CR2/CR200002.CR2",
                                                              "Snapmend/Raw Search/Omitted/CR2/CR200003.CR2"}));
    ASSERT_EQ(report->types.size(), 2u);  // CR2 and X3F are ticked
    EXPECT_EQ(report->types[0].extension, "CR2");
    EXPECT_EQ(report->types[0].general, 2u);
    EXPECT_EQ(report->types[0].thorough, 1u);
    // X3F is ticked but no medium sector holds its signature.
    EXPECT_EQ(report->types[1].general + report->types[1].thorough, 0u);
    EXPECT_EQ(carveSet.records.size(), 2u);  // the Thorough records stay until "Back"

    list.tickAll(false);
    // With nothing ticked the search fails with kNoExtensionTicked instead of scanning.
    const auto none = runSignatureSearch(CarveMode::Raw, db.path(), list, carveSet, card.run(), card.sink, {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().detail, kNoExtensionTicked);
    list.tickAll(true);
    std::filesystem::remove(db / "QSIGRawAdv.dll");
    // Without the Thorough file the General pass's summary still comes back, with the reason.
    const auto missing = runSignatureSearch(CarveMode::Raw, db.path(), list, carveSet, card.run(), card.sink, {});
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->thoroughRan);
    // With the Thorough file removed, the General pass still runs and now counts the re-ticked NEF
    // too (two CR2 plus one NEF).
    EXPECT_EQ(missing->generalCount, 3u);  // the two CR2 and, ticked now, the NEF
    EXPECT_EQ(missing->thoroughFailure, "Couldn't open source file: No such file or directory");
}

// A view drains the queue at its own pace; a file cut short by Stop says so.
TEST(PhotoSearch, LiveResultQueueHoldsEveryClosedFile) {
    for (const bool stopEarly : {false, true}) {
        SCOPED_TRACE(stopEarly ? "stopped once the first file is closed" : "whole run");
        // JPG headers at sectors 10 and 600: the first file closes when the second header is
        // found.
        Card card({{10, "FFD8FFE1"}, {600, "FFD8FFE1"}});
        PhotoSignatureSets sets;
        TempDir db;
        writeFile(db / "g.dll", record(".jpg", "FFD8FFE1"));
        ASSERT_TRUE(loadSignatureFile(db.path(), "g.dll", "General", sets));
        std::stop_source stop;
        CarvedResultQueue queue;
        auto run = card.run(false);
        run.results = &queue;
        run.onFile = [&](const CarvedFile& f) {
            card.files.push_back(f);
            // Requesting stop after the first closed file makes the scan end and close the second
            // file on stop.
            if (stopEarly) stop.request_stop();
        };
        const auto report = runPhotoSearch(sets, run, card.sink, stop.get_token());
        ASSERT_TRUE(report);
        const auto results = queue.drain();
        // One drain takes every queued file; a second drain finds the queue empty.
        EXPECT_TRUE(queue.drain().empty());
        ASSERT_EQ(results.size(), card.files.size());
        ASSERT_EQ(results.size(), 2u);
        for (std::size_t i = 0; i < results.size(); ++i) {
            EXPECT_EQ(results[i].fileName, card.files[i].fileName);
            EXPECT_EQ(results[i].savedPath, card.files[i].savedPath);
            EXPECT_EQ(results[i].extension, ".jpg");
            EXPECT_EQ(results[i].pass, CarvePass::General);
            EXPECT_TRUE(std::filesystem::exists(results[i].savedPath));
        }
        EXPECT_FALSE(results.front().closedOnStop);
        // Only the last file can be closed by the stop, and only when stop was requested.
        EXPECT_EQ(results.back().closedOnStop, stopEarly);
    }
}

} // namespace
} // namespace snapmend::carving
