/*
 * Tests ExtractFatFile through the TinyFat fixture: a small FAT16 or FAT32 image whose clusters
 * hold known bytes, plus expected(), which rebuilds the bytes a list of clusters should give. Each
 * test sets FAT entries, wraps the image in UnchangedGuard and extracts a file of a given size and
 * first cluster with a SaveContext. It then compares the ExtractOutcome flags and the output
 * file's bytes. The cases cover the choice between chain and contiguous clusters, loops, zero
 * size, clusters past the medium, the width of the sector arithmetic, Skip and Stop, and name
 * collisions.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "saving/extract_fat.h"
#include "tests/saving/tiny_fat.h"

namespace snapmend::saving {
namespace {

using test_fixtures::fileBytes;
using test_fixtures::TinyFat;
using device::DevicePathTable;
using test::UnchangedGuard;

// The cases show the rule. A chain is used only when its length up to the end mark equals the
// cluster count the size needs; otherwise the file is read as contiguous clusters from the first
// one. With 512-byte clusters, 1200 bytes need ceil(1200/512) = 3 clusters, so the chain {5, 9} is
// too short and {5, 6, 7} is read instead.
TEST(ExtractFatFile, ChainOrContiguousClustersByTheChainRule) {
    using Chain = std::vector<std::uint32_t>;
    using enum FatCopyChoice;
    struct Fat {
        Chain chain;
        // Entry written after the chain's last cluster; the cases use it to try each end mark.
        std::uint32_t end = 0;
    };
    struct Case {
        const char* name;
        std::string type;
        std::uint32_t spc;
        // FirstThenSecond tries the second copy when the first fails the rule. FirstOnly and
        // SecondOnly use one copy and fall back to contiguous clusters, and Contiguous ignores the
        // FAT.
        FatCopyChoice fatCopyChoice;
        Fat fat1, fat2;
        std::uint64_t size;
        Chain clusters;  // the file's clusters, expected in the output
    };
    // FAT32 cases show the top four bits are ignored in links and end marks alike. With 8 sectors
    // per cluster (4096 bytes), 9000 bytes need 3 clusters, and with 16 (8192 bytes), 8193 bytes
    // need 2.
    const Case cases[] = {
        {"chain used when its length matches", "FAT16", 1, FirstThenSecond, {{5, 9, 7}, 0xFFFF}, {}, 1200, {5, 9, 7}},
        {"deleted file with zero entries read contiguously", "FAT16", 1, FirstThenSecond, {}, {}, 1200, {5, 6, 7}},
        {"FAT16 end mark 0xFFF8", "FAT16", 1, FirstThenSecond, {{5, 9, 7}, 0xFFF8}, {}, 1200, {5, 9, 7}},
        {"FAT16 end mark 0xFFFE", "FAT16", 1, FirstThenSecond, {{5, 9, 7}, 0xFFFE}, {}, 1200, {5, 9, 7}},
        {"chain too short is rejected", "FAT16", 1, FirstThenSecond, {{5, 9}, 0xFFFF}, {}, 1200, {5, 6, 7}},
        {"loop fails the length test", "FAT16", 1, FirstThenSecond, {{5, 9, 7, 5}, 0xFFFF}, {}, 1200, {5, 6, 7}},
        {"first copy falls back to the second", "FAT16", 1, FirstThenSecond, {{5, 6}, 0xFFFF}, {{5, 9, 7}, 0xFFFF}, 1200,
         {5, 9, 7}},
        {"first copy only", "FAT16", 1, FirstOnly, {{5, 6}, 0xFFFF}, {{5, 9, 7}, 0xFFFF}, 1200,
         {5, 6, 7}},
        {"second copy only", "FAT16", 1, SecondOnly, {{5, 9, 7}, 0xFFFF}, {{5, 8, 6}, 0xFFFF}, 1200,
         {5, 8, 6}},
        {"contiguous by choice", "FAT16", 1, Contiguous, {{5, 9, 7}, 0xFFFF}, {}, 1200, {5, 6, 7}},
        {"FAT32 chain", "FAT32", 1, FirstThenSecond, {{5, 9, 7}, 0x0FFFFFFF}, {}, 1536, {5, 9, 7}},
        {"FAT32 end mark 0x0FFFFFF8", "FAT32", 1, FirstThenSecond, {{5, 9, 7}, 0x0FFFFFF8}, {}, 1536, {5, 9, 7}},
        {"FAT32 end mark with top bits set", "FAT32", 1, FirstThenSecond, {{5, 9, 7}, 0xFFFFFFFF}, {}, 1536, {5, 9, 7}},
        {"FAT32 links with top bits set", "FAT32", 1, FirstThenSecond, {{5, 0xF0000009, 7}, 0x0FFFFFFF}, {}, 1536, {5, 9, 7}},
        {"4 KiB chunks of 8-sector clusters", "FAT32", 8, FirstThenSecond, {{3, 9, 4}, 0x0FFFFFFF}, {}, 9000, {3, 9, 4}},
        {"clusters of 16 sectors", "FAT16", 16, FirstThenSecond, {{4, 2}, 0xFFFF}, {}, 8193, {4, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TinyFat fat(c.type, c.spc, 12);
        // An empty chain leaves that copy's entries untouched, which the deleted-file case relies
        // on for zero entries.
        if (!c.fat1.chain.empty()) fat.setChain(TinyFat::kFirstFat, c.fat1.chain, c.fat1.end);
        if (!c.fat2.chain.empty()) fat.setChain(TinyFat::kSecondFat, c.fat2.chain, c.fat2.end);
        UnchangedGuard guard(fat.image);
        SaveContext ctx;
        ctx.fatCopyChoice = c.fatCopyChoice;
        // Extraction starts at the first expected cluster, so only the FAT decides where the rest
        // come from.
        const auto outcome = fat.extract(ctx, "f.bin", c.size, c.clusters.front());
        EXPECT_TRUE(outcome.created);
        EXPECT_TRUE(outcome.complete);
        // In every case the rule finds enough clusters, so exactly size bytes are written.
        EXPECT_EQ(outcome.bytes, c.size);
        EXPECT_EQ(fileBytes(fat.out / "f.bin"), fat.expected(c.clusters, c.size));
    }
}

// A FAT that loops: the file's own clusters up to the loop are saved and the file is reported cut,
// never filled with the contiguous clusters after its first one.
TEST(ExtractFatFile, LoopingChainIsSavedUpToTheLoopAndReportedCut) {
    using Links = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    struct Case {
        const char* name;
        std::string type;
        Links fat1, fat2;
        std::uint64_t size;
        std::vector<std::uint32_t> clusters;  // expected in the output
        bool cut;
    };
    // 2000 bytes need 4 clusters, but the loop after 5 and 9 stops the chain, so 1024 bytes are
    // saved and the file is cut. A size of 1536 needs only 5, 9 and 7, so a link back from 7 is
    // never followed.
    const Case cases[] = {
        {"FAT16 loop back to the first cluster", "FAT16", {{5, 9}, {9, 5}}, {}, 2000, {5, 9}, true},
        {"FAT32 cluster pointing at itself, size 0xFFFFFFFF", "FAT32", {{5, 5}}, {}, 0xFFFFFFFFull, {5}, true},
        {"FAT32 loop with top bits set", "FAT32", {{5, 9}, {9, 0xF0000009}}, {}, 2000, {5, 9}, true},
        {"loop only after the file's size", "FAT16", {{5, 9}, {9, 7}, {7, 5}}, {}, 1536, {5, 9, 7}, false},
        {"second FAT holds the whole chain", "FAT16", {{5, 9}, {9, 5}}, {{5, 9}, {9, 7}, {7, 0xFFFF}}, 1536,
         {5, 9, 7}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TinyFat fat(c.type, 1, 12);
        // setEntry writes single links, so the loops can be built entry by entry.
        for (const auto& [from, to] : c.fat1) fat.setEntry(TinyFat::kFirstFat, from, to);
        for (const auto& [from, to] : c.fat2) fat.setEntry(TinyFat::kSecondFat, from, to);
        UnchangedGuard guard(fat.image);
        SaveContext ctx;
        const auto outcome = fat.extract(ctx, "f.bin", c.size, c.clusters.front());
        EXPECT_TRUE(outcome.created);
        EXPECT_EQ(outcome.complete, !c.cut);
        // A cut reason is given exactly when the file is cut.
        EXPECT_EQ(outcome.cutReason.empty(), !c.cut);
        // The saved length is the smaller of the size and the clusters reached: min(2000, 2 × 512)
        // = 1024.
        const std::uint64_t bytes = std::min<std::uint64_t>(c.size, c.clusters.size() * 512);
        EXPECT_EQ(outcome.bytes, bytes);
        EXPECT_EQ(fileBytes(fat.out / "f.bin"), fat.expected(c.clusters, bytes));
    }
}

TEST(ExtractFatFile, SizeZeroGivesAnEmptyFile) {
    TinyFat fat("FAT16", 1, 8);
    UnchangedGuard guard(fat.image);
    SaveContext ctx;
    // Size 0 still creates the file and counts as complete, even with cluster 0.
    const auto outcome = fat.extract(ctx, "empty.txt", 0, 0);
    EXPECT_TRUE(outcome.created);
    EXPECT_TRUE(outcome.complete);
    EXPECT_EQ(std::filesystem::file_size(fat.out / "empty.txt"), 0u);
}

TEST(ExtractFatFile, DataPastTheEndOfTheMediumIsAbsentNotStaleOrInvented) {
    TinyFat fat("FAT16", 1, 8);  // the last cluster is 7
    UnchangedGuard guard(fat.image);
    SaveContext ctx;
    // Only cluster 7's 512 bytes are written. Nothing stands in for clusters 8 and 9, and the file
    // is reported incomplete.
    const auto outcome = fat.extract(ctx, "tail.bin", 1500, 7);  // clusters 7, 8, 9: two past the end
    EXPECT_TRUE(outcome.created);
    EXPECT_FALSE(outcome.complete);
    EXPECT_EQ(fileBytes(fat.out / "tail.bin"), fat.expected({7}, 512));
}

TEST(ExtractFatFile, ClusterSectorIsComputedIn64Bits) {
    // Cluster0Start + cluster x SPC = 2^32 + 20: beyond this image, so nothing real can be read.
    // Cut to 32 bits it would be sector 20, which holds cluster 4's bytes.
    TinyFat fat("FAT16", 1, 8);
    // With cluster 0x10000 and one sector per cluster, this start gives (2^32 + 20 − 0x10000) +
    // 0x10000 = 2^32 + 20.
    fat.params.Cluster0Start = (std::uint64_t{1} << 32) + 20 - 0x10000;
    fat.params.SPF = 0;
    fat.params.firstFAT = 0;  // no FAT: contiguous clusters
    UnchangedGuard guard(fat.image);
    SaveContext ctx;
    const auto outcome = fat.extract(ctx, "far.bin", 512, 0x10000);
    EXPECT_TRUE(outcome.created);
    EXPECT_FALSE(outcome.complete);
    // The file is created but gets no bytes, because the sector lies outside the image.
    EXPECT_TRUE(fileBytes(fat.out / "far.bin").empty());
}

// Records what the progress window would show and can press Skip or Stop part-way.
struct RecordingProgress : SaveProgress {
    SaveContext* ctx = nullptr;
    std::uint64_t skipAt = 0;  // press Skip once this many bytes are written
    bool stopInstead = false;
    // Each bytes text the extractor reports, in order.
    std::vector<std::string> bytes;
    void fileShown(std::string_view, std::string_view) override {}
    void bytesText(std::string_view t) override { bytes.emplace_back(t); }
    void filesText(std::string_view) override {}
    void currentFileBar(std::uint64_t done, std::uint64_t) override {
        // Sets the flag once at least skipAt bytes are done. ctx must be set before any bar update
        // whenever skipAt is nonzero.
        if (skipAt != 0 && done >= skipAt) (stopInstead ? ctx->stopAll : ctx->skipCurrent) = true;
    }
    void totalFilesBar(std::uint64_t, std::uint64_t) override {}
};

TEST(ExtractFatFile, SkipAndStopLeaveWhatWasWritten) {
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop" : "skip");
        TinyFat fat("FAT16", 1, 8);
        // Two fragments: Skip and Stop are seen before the second one is read.
        fat.setChain(TinyFat::kFirstFat, {2, 3, 6, 7}, 0xFFFF);
        UnchangedGuard guard(fat.image);
        SaveContext ctx;
        RecordingProgress progress;
        progress.ctx = &ctx;
        progress.skipAt = 1024;
        progress.stopInstead = stop;
        ctx.progress = &progress;
        const auto outcome = fat.extract(ctx, "part.bin", 2048, 2);
        EXPECT_TRUE(outcome.created);
        EXPECT_FALSE(outcome.complete);
        // Both Skip and Stop keep the first fragment's 1024 bytes on disk rather than deleting
        // them.
        EXPECT_EQ(fileBytes(fat.out / "part.bin"), fat.expected({2, 3}, 1024));
        EXPECT_FALSE(ctx.skipCurrent.load());  // cleared after the file
        EXPECT_EQ(ctx.stopAll.load(), stop);
        // The first report shows zero of the full size before any data is read.
        EXPECT_EQ(progress.bytes.front(), "0 / 2048 Bytes");
    }
}

TEST(ExtractFatFile, CountedFilesMeetTheCollisionCheckUncountedOverwrite) {
    TinyFat fat("FAT16", 1, 8);
    UnchangedGuard guard(fat.image);
    // The source is built by hand here so ExtractFatFile can be called with its counted flag.
    const SourceVolume source{fat.devices, DevicePathTable[0], fat.params};
    std::ofstream(fat.out / "a.bin") << "old";
    SaveContext ctx;
    ctx.collisionAnswer = CollisionAnswer::SkipAll;
    // The last argument true marks the file as counted. With SkipAll and an existing a.bin,
    // nothing is created, the old three bytes stay and the saved count stays 0.
    auto outcome = ExtractFatFile(source, ctx, (fat.out / "a.bin").string(), "a.bin", 100, 2, true);
    EXPECT_FALSE(outcome.created);
    EXPECT_EQ(std::filesystem::file_size(fat.out / "a.bin"), 3u);
    EXPECT_EQ(ctx.savedFileCount, 0u);

    ctx.previewMode = true;  // the Open action
    // This call passes false with previewMode set, and the existing file is overwritten with
    // cluster 2's first 100 bytes.
    outcome = ExtractFatFile(source, ctx, (fat.out / "a.bin").string(), "a.bin", 100, 2, false);
    EXPECT_TRUE(outcome.created);
    EXPECT_EQ(fileBytes(fat.out / "a.bin"), fat.expected({2}, 100));
}

} // namespace
} // namespace snapmend::saving
