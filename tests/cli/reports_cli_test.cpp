// What a run leaves besides its terminal output: saved files and folders with the medium's
// times, hashes equal to the files as written, the JSON report with ISO 8601 times, and a
// well-formed DFXML report whose byte runs hold the saved bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "tests/support/cli_run.h"
#include "tests/support/test_media.h"

namespace snapmend {
namespace {

using test::TempDir;

// Wraps a path in single quotes for the shell command strings the test helpers run.
std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// A failed stat is recorded as a test failure and returns 0 from the zeroed struct, so later
// comparisons fail rather than crash.
std::int64_t mtimeOf(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mtime;
}

// One DFXML byte run: a byte offset into the image and a length in bytes.
struct Run {
    std::uint64_t offset, length;
};

// Every <filename> with its byte runs (sparse runs left out).
std::map<std::string, std::vector<Run>> dfxmlRuns(const std::string& xml) {
    std::map<std::string, std::vector<Run>> out;
    // The lazy [\s\S]*? body stops at the first closing fileobject, so each object's runs stay
    // with its own filename. [\s\S] is needed because std::regex's dot does not match newlines.
    const std::regex object("<filename>([^<]*)</filename>([\\s\\S]*?)</fileobject>");
    // Only a run written with img_offset directly followed by len is collected.
    const std::regex run("img_offset=\"([0-9]+)\" len=\"([0-9]+)\"");
    for (std::sregex_iterator it(xml.begin(), xml.end(), object), end; it != end; ++it) {
        // operator[] creates the entry even if no run matches, so a file with only sparse runs
        // still appears with an empty list. A repeated filename appends to the same list.
        auto& runs = out[(*it)[1]];
        const std::string body = (*it)[2];
        // end is the default iterator declared in the outer loop, reused as the sentinel for the
        // inner search.
        for (std::sregex_iterator r(body.begin(), body.end(), run); r != end; ++r)
            runs.push_back({std::stoull((*r)[1]), std::stoull((*r)[2])});
    }
    return out;
}

// Joins the image bytes of each run in the given order, giving the file's content as the report
// places it.
std::string imageBytes(const std::filesystem::path& image, const std::vector<Run>& runs) {
    std::ifstream in(image, std::ios::binary);
    std::string bytes;
    for (const auto& r : runs) {
        std::string part(r.length, '\0');
        in.seekg(static_cast<std::streamoff>(r.offset));
        in.read(part.data(), static_cast<std::streamsize>(r.length));
        bytes += part;
    }
    return bytes;
}

// Both hash tools print the hex digest first: 32 characters for MD5 and 64 for SHA-256.
std::string digest(const std::string& tool, const std::filesystem::path& file) {
    return test::runOutput(tool + " " + q(file)).substr(0, tool == "md5sum" ? 32 : 64);
}

TEST(Reports, SavedFilesKeepTheMediumsTimesAndHashesMatchWhatWasWritten) {
    TempDir dir;
    const auto src = dir / "src" / "DCIM";
    std::filesystem::create_directories(src);
    const auto image = dir / "card.img";
    // MTOOLS_SKIP_CHECK=1 turns off mtools' consistency checks on the image before it is used.
    const std::string m = "MTOOLS_SKIP_CHECK=1 ";
    // Even seconds: FAT keeps two-second steps. A deleted file stays in the folder's history.
    test::run("head -c 1000 /dev/urandom > " + q(src / "T.JPG"));
    test::run("head -c 3000 /dev/urandom > " + q(dir / "A.JPG") + " && touch -d '2013-03-05 14:03:58' " + q(dir / "A.JPG"));
    test::run("head -c 9000 /dev/urandom > " + q(dir / "B.JPG") + " && touch -d '2012-01-31 23:59:58' " + q(dir / "B.JPG"));
    test::run("touch -d '2011-07-09 08:10:12' " + q(src));
    // -s 1 gives one sector per cluster.
    test::run("truncate -s 16M " + q(image) + " && mkfs.fat -F 16 -s 1 " + q(image) + " >/dev/null");
    // Order matters. DCIM goes in with T.JPG, then A.JPG, then T.JPG is deleted, and only then is
    // B.JPG copied into the freed slot. mcopy -m keeps each source's modification time.
    test::run(m + "mcopy -s -m -i " + q(image) + " " + q(src) + " ::/ && " + m + "mcopy -m -i " + q(image) + " " +
              q(dir / "A.JPG") + " ::/DCIM/ && " + m + "mdel -i " + q(image) + " ::/DCIM/T.JPG && " + m +
              "mcopy -m -i " + q(image) + " " + q(dir / "B.JPG") + " ::/DCIM/");
    test::UnchangedGuard guard(image);

    const auto out = dir / "out";
    const auto r = test::runCli(dir, "basic " + q(image) + " --out " + q(out) + " --hash sha256 --report " +
                                         q(dir / "r.json") + " --dfxml " + q(dir / "r.xml"));
    ASSERT_EQ(r.exitCode, 0) << r.err;

    // date -d reads the time as local, the same zone the saved files' mtimes are compared in.
    const auto seconds = [](const char* when) { return std::stoll(test::runOutput(std::string("date -d '") + when + "' +%s")); };
    EXPECT_EQ(mtimeOf(out / "DCIM/A.JPG"), seconds("2013-03-05 14:03:58"));
    EXPECT_EQ(mtimeOf(out / "DCIM/B.JPG"), seconds("2012-01-31 23:59:58"));
    // The folder keeps its own time, not just its files.
    EXPECT_EQ(mtimeOf(out / "DCIM"), seconds("2011-07-09 08:10:12"));

    const auto doc = nlohmann::json::parse(test::slurp(dir / "r.json"));
    ASSERT_EQ(doc["fileList"].size(), 2u);  // the deleted entry's slot went to B
    for (const auto& f : doc["fileList"]) {
        SCOPED_TRACE(f.dump());
        const auto saved = out / f["savedAs"].get<std::string>();
        EXPECT_EQ(f["sha256"], digest("sha256sum", saved));
        // The terminal output carries each digest in sha256sum's own "hash, two spaces, path"
        // form.
        EXPECT_NE(r.out.find(f["sha256"].get<std::string>() + "  " + saved.string()), std::string::npos) << r.out;
    }
    for (const auto& f : doc["fileList"])
        if (f["path"] == "DCIM/A.JPG") {
            // The JSON time has no zone suffix, only date, T and time.
            EXPECT_EQ(f["modified"], "2013-03-05T14:03:58");
        }

    // xmllint --noout exits nonzero on malformed XML, which makes run() report failure.
    ASSERT_TRUE(test::run("xmllint --noout " + q(dir / "r.xml")));
    const auto runs = dfxmlRuns(test::slurp(dir / "r.xml"));
    // One file object for each saved file; the deleted T.JPG has none.
    ASSERT_EQ(runs.size(), 2u);
    for (const auto& [name, fileRuns] : runs) {
        SCOPED_TRACE(name);
        // The names are relative to the output folder, while the runs point into the untouched
        // image; the bytes read there must equal the saved file.
        EXPECT_EQ(imageBytes(image, fileRuns), test::slurp(out / name));
    }
}

TEST(Reports, CarvedFilesAreHashedAndListedInDfxml) {
    TempDir dir;
    const auto image = dir / "card.img";
    const auto photo = std::filesystem::path(SNAPMEND_SOURCE_DIR) / "data/demo-photos";
    test::run("truncate -s 16M " + q(image) + " && mkfs.fat -F 16 " + q(image) + " >/dev/null");
    // The shell picks the first .jpg in the demo folder and stores it as P.JPG.
    test::run("MTOOLS_SKIP_CHECK=1 mcopy -i " + q(image) + " \"$(ls " + q(photo) + "/*.jpg | head -1)\" ::/P.JPG");
    const auto r = test::runCli(dir, "photo " + q(image) + " --out " + q(dir / "o") + " --no-thorough --hash md5 --json --dfxml " +
                                         q(dir / "c.xml"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    ASSERT_FALSE(doc["files"].empty());
    // Carved files report a full path, used as is, unlike basic's savedAs, which is relative to
    // --out.
    for (const auto& f : doc["files"]) EXPECT_EQ(f["md5"], digest("md5sum", f["path"].get<std::string>())) << f.dump();
    ASSERT_TRUE(test::run("xmllint --noout " + q(dir / "c.xml")));
    const auto runs = dfxmlRuns(test::slurp(dir / "c.xml"));
    EXPECT_EQ(runs.size(), doc["files"].size());
    // Carved names in DFXML are paths usable directly, so each is read and compared with its image
    // runs.
    for (const auto& [name, fileRuns] : runs) EXPECT_EQ(imageBytes(image, fileRuns), test::slurp(name)) << name;
}

} // namespace
} // namespace snapmend
