#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "real_disk.h"
#include "update/update_file.h"
#include "update_by_file.h"

namespace korvald {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Each test writes its fixtures into a directory of its own, and the reader's temporary file
// goes there too, so nothing lands in the working directory.
class UpdateFileTest : public ::testing::Test {
  protected:
    // First, so that it is there until every other member is gone.
    testutil::RealDisk disk_;

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Process id and test name together keep test processes that run side by side out of each
        // other's directories.
        dir_ = fs::temp_directory_path() /
               ("korvald_upd_" + std::to_string(::getpid()) + "_" + info->name());
        // Clears what an aborted run with the same process id and test name may have left, so the
        // test starts with an empty directory.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        reader_.tempFolder = dir_.string();
    }
    void TearDown() override {
        // The reader is closed before its directory goes, because its open files, the temporary
        // one included, lie in there.
        closeUpdateFiles(reader_);
        fs::remove_all(dir_);
    }

    // Replaces a file of the same name, so loops can reuse one name for all their cases. Binary
    // mode keeps CR, LF and 0x1A exactly as given, which the line end tests depend on.
    std::string write(const std::string& name, const std::string& content) {
        std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
        // The iterator pair carries the length along, so zero bytes in an encoded file are written
        // too and do not end the text.
        return write(name, std::string(bytes.begin(), bytes.end()));
    }

    // Reads every record of a plain file; the error of the first bad line, if any.
    RecordCheck readPlain(const std::string& content, std::vector<UpdateRecord>& records) {
        std::string path = write("f.upd", content);
        // An EXPECT, because the ASSERT macros return without a value and so cannot be used in a
        // function that returns a result.
        EXPECT_EQ(openForProgramming(reader_, path, UpdateFileKind::Plain),
                  UpdateOpenResult::Opened);
        return checkAllRecords(reader_, &records);
    }

    // Checks an encoded file, then reads every record of it.
    RecordCheck readEncoded(const std::vector<uint8_t>& bytes, std::vector<UpdateRecord>& records) {
        std::string path = write("e.upd", bytes);
        UpdateMessage failure;
        // A failed check is reported with its text but does not stop the helper; the open and the
        // read still run, and the caller gets their result.
        EXPECT_EQ(checkEncodedFile(reader_, path, failure), 0) << failure.text;
        EXPECT_EQ(openForProgramming(reader_, path, UpdateFileKind::Encoded),
                  UpdateOpenResult::Opened);
        return checkAllRecords(reader_, &records);
    }

    fs::path dir_;
    UpdateFileReader reader_;
};

// Reads a little-endian word: the bytes 78 56 34 12 give 0x12345678. The top byte is widened to
// unsigned before the shift, since as an int a value of 0x80 or more would run into the sign bit.
// The four bytes from offset on must exist.
uint32_t wordAt(const std::vector<uint8_t>& b, std::size_t offset) {
    return b[offset] | b[offset + 1] << 8 | b[offset + 2] << 16 | uint32_t(b[offset + 3]) << 24;
}
// The inverse of wordAt: the lowest byte goes first. It overwrites in place and does not lengthen
// the vector, so the caller provides the room.
void putWord(std::vector<uint8_t>& b, std::size_t offset, uint32_t w) {
    for (int i = 0; i < 4; ++i) {
        b[offset + i] = uint8_t(w >> (8 * i));
    }
}
// Stores the check word that matches the file's present contents.
void sign(std::vector<uint8_t>& b) {
    // The seed takes bytes 88 to 91, so it exists only from a size of 92 on; a shorter file uses
    // all ones, the same rule the reader follows.
    uint32_t seed = b.size() >= 92 ? wordAt(b, 88) : 0xFFFFFFFF;
    // Bytes 80 to 83 are left out of the sum, so storing the word there does not change the sum it
    // was made from. Call this after the last change to counted bytes, with at least 84 bytes
    // present.
    putWord(b, 80, encodedCheckSum(b) ^ updateFileKey(seed));
}

// Makes 66 records that cross the page boundary at 0x40. The data byte wraps, as address 0x41
// shows: 65 * 7 + 3 is 458, stored as 0xCA. Because 7 is odd, no two records share a data byte,
// and a swapped or repeated record is noticed.
std::vector<UpdateRecord> sampleRecords() {
    std::vector<UpdateRecord> r;
    for (uint16_t a = 0; a <= 0x41; ++a) {
        r.push_back({a, uint8_t(a * 7 + 3)});
    }
    return r;
}

TEST(UpdateFileName, ShortNameFollowsLastSeparatorBeforeFirstUpd) {
    struct Case {
        const char* path;
        const char* cut;
        const char* shortName;
    };
    // The cut falls behind the first ".upd" in either case, wherever it stands. A directory called
    // new.Upd therefore ends the path, and the file name behind it plays no part.
    const Case cases[] = {
        {"C:\\fw\\K4123_4124.UPD", "C:\\fw\\K4123_4124.UPD", "K4123_4124.UPD"},
        {"/home/u/fw/K4123_4124.upd.bak", "/home/u/fw/K4123_4124.upd", "K4123_4124.upd"},
        {"/home/u/new.Upd/K4123.upd", "/home/u/new.Upd", "new.Upd"},
        {"K4123.upd", "K4123.upd", "K4123.upd"},
        {"/home/u/fw/K4123_4124.bin", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cutUpdatePath(c.path), c.cut) << c.path;
        EXPECT_EQ(shortName(c.path), c.shortName) << c.path;
    }
}

TEST(UpdateFileName, CompatibleVersionsAreHexWordsAtIndexOneAndSix) {
    struct Case {
        const char* name;
        int first; // -1: absent
        int second;
    };
    // No separator is required between the two words. In K412345678.upd the first takes the four
    // digits 4123 from index 1, the 4 at index 5 is passed over, and the second takes 5678 from
    // index 6. A shorter run simply ends early, so K12_3.upd gives 0x12.
    const Case cases[] = {
        {"K4123_4124.upd", 0x4123, 0x4124},
        {"k4a2b-4A2Bxyz.upd", 0x4A2B, 0x4A2B}, // either case
        {"K412345678.upd", 0x4123, 0x5678},    // at most four digits each
        {"K12_3.upd", 0x12, -1},               // index 6 is 'p'
        {"Kzzzz_4124.upd", -1, 0x4124},
        {"K 123_4124.upd", -1, 0x4124}, // no blank is skipped
        {"a.upd", -1, -1},
        {"", -1, -1},
    };
    for (const auto& c : cases) {
        CompatibleVersions v = compatibleVersionsFromName(c.name);
        // Four hex digits reach 0xFFFF at most, so as an int a present version is never negative
        // and -1 can only mean absent.
        EXPECT_EQ(v.first ? int(*v.first) : -1, c.first) << c.name;
        EXPECT_EQ(v.second ? int(*v.second) : -1, c.second) << c.name;
    }
}

TEST(UpdateFileName, OneRuleDecidesWhichNamesAreUpdateFiles) {
    for (const UpdateFileNameCase& c : kUpdateFileNameCases) {
        SCOPED_TRACE(c.path);
        // The directory put in front holds no ".upd" of its own, so the outcome depends on the
        // table's path alone.
        const std::string path = std::string("/home/u/") + c.path;
        UpdateFileName name = checkUpdateFileName(path);
        EXPECT_EQ(name.accepted, c.accepted);
        // A reason is given exactly when the name is refused.
        EXPECT_EQ(name.reason.empty(), c.accepted) << name.reason;
        EXPECT_EQ(name.versions.first ? int(*name.versions.first) : -1, c.first);
        EXPECT_EQ(name.versions.second ? int(*name.versions.second) : -1, c.second);
        // Only here must the short name be the last part of the path; a refused path may have been
        // cut inside a directory name.
        if (c.accepted) {
            EXPECT_EQ(name.shortName, fs::path(path).filename().string());
        }
    }
    // A refusal names the part the versions would have come from.
    EXPECT_EQ(checkUpdateFileName("/fw/V4012-4013.upd-files/V9999-9999.upd").reason,
              "\".upd\" comes before the end of the path, in \"/fw/V4012-4013.upd\", and the "
              "versions would be read from that name");
    EXPECT_EQ(checkUpdateFileName("/fw/V4012.bin").reason, "the name has no \".upd\"");
}

TEST(UpdateRecordLine, ParsesAndRefusesLines) {
    struct Case {
        const char* line;
        UpdateFileError error;
        int address;
        int data;
    };
    using E = UpdateFileError;
    // The colon must stand at index 4 and the data is read from index 7. The cases fit a range
    // from '0' to 'F' for the nine leading characters: ';' and '@' lie between '9' and 'A' in
    // ASCII and pass, while 'G', blanks and lower case do not. A passing sign that is no digit
    // ends the number, so "0F;;" gives 0x0F, and it is an error where no digit comes before it.
    const Case cases[] = {
        {"00FF:0012", E::None, 0x00FF, 0x12},
        {"00FF:;@12 anything after", E::None, 0x00FF, 0x12}, // indexes 5 and 6 play no part
        {"3FFF:00AB", E::None, 0x3FFF, 0xAB},
        {"0F;;:0012", E::None, 0x0F, 0x12}, // address ends at the first sign
        {"0100:001;", E::None, 0x0100, 0x01},
        {"00ff:0012", E::BadCharacter, 0, 0}, // lower case
        {"00FF:00a2", E::BadCharacter, 0, 0},
        {"", E::NoSeparator, 0, 0},
        {"0100", E::NoSeparator, 0, 0},
        {"0100;0012", E::NoSeparator, 0, 0},
        {"0100:001", E::BadCharacter, 0, 0}, // eight characters
        {"01 0:0012", E::BadCharacter, 0, 0},
        {"0100:0G12", E::BadCharacter, 0, 0},
        {";100:0012", E::BadCharacter, 0, 0}, // no address
        {"0100:00;2", E::BadCharacter, 0, 0}, // no data
    };
    for (const auto& c : cases) {
        UpdateRecord r;
        EXPECT_EQ(parseRecord(c.line, r), c.error) << c.line;
        // After a refusal the record is not looked at, so this test promises nothing about its
        // contents then.
        if (c.error == E::None) {
            EXPECT_EQ(r.address, c.address) << c.line;
            EXPECT_EQ(r.data, c.data) << c.line;
        }
    }
    // The spacing counts: the text for error 6 has no blank before the exclamation mark, the other
    // three do.
    EXPECT_STREQ(updateFileErrorText(E::NoRecords), "file error 4 !");
    EXPECT_STREQ(updateFileErrorText(E::NoSeparator), "file error 5 !");
    EXPECT_STREQ(updateFileErrorText(E::BadCharacter), "file error 6!");
    EXPECT_STREQ(updateFileErrorText(E::AddressTooHigh), "file error 7 !");
}

TEST_F(UpdateFileTest, ProbeTellsFormByFifthByte) {
    struct Case {
        std::string content;
        UpdateFileKind kind;
    };
    // Plain needs a colon at index 4 and at least eight bytes; in "00000:012" the colon is one
    // place too late. Encoded is what remains, not a proof of a good file: an empty file gets it
    // too and is turned down later by checkEncodedFile.
    const Case cases[] = {
        {"0000:0012\n", UpdateFileKind::Plain}, {"00000:012\n", UpdateFileKind::Encoded},
        {"0000:00", UpdateFileKind::Encoded}, // fewer than eight bytes
        {"", UpdateFileKind::Encoded},          {std::string(160, '\0'), UpdateFileKind::Encoded},
    };
    for (const auto& c : cases) {
        // Starts from the opposite answer, so a probe that leaves the variable untouched fails the
        // test.
        UpdateFileKind kind =
            c.kind == UpdateFileKind::Plain ? UpdateFileKind::Encoded : UpdateFileKind::Plain;
        EXPECT_EQ(probeKind(write("p.upd", c.content), kind), 0);
        EXPECT_EQ(kind, c.kind) << c.content;
    }
    UpdateFileKind kind;
    EXPECT_EQ(probeKind((dir_ / "missing.upd").string(), kind), 1);
    EXPECT_EQ(probeKind(dir_.string(), kind), 1); // a directory is no file
}

TEST_F(UpdateFileTest, PlainLinesEndInEveryWay) {
    std::vector<UpdateRecord> records;
    // CR LF, CR alone and LF alone each end one line, and 0x1A ends the file. If CR LF counted as
    // two ends, an empty line would follow the first record and give NoSeparator.
    RecordCheck rc = readPlain("0000:0012\r\n0001:0034\r0002:0056\n0003:0078\x1A", records);
    EXPECT_EQ(rc.error, UpdateFileError::None);
    const std::vector<UpdateRecord> expected = {{0, 0x12}, {1, 0x34}, {2, 0x56}, {3, 0x78}};
    EXPECT_EQ(records, expected);
}

TEST_F(UpdateFileTest, LastLineWithoutLineEndStillCounts) {
    struct Case {
        std::string content;
        std::size_t records;
    };
    // The s suffix matters for the last case: a plain literal would be cut at its first zero byte,
    // and the zeros would never reach the file.
    const Case cases[] = {
        {"0000:0012\n0001:0034"s, 2},
        {"0000:0012\n0001:0034\n"s, 2}, // a line end after the last line adds nothing
        {"0000:0012\r\n0001:0034\r\n"s, 2},
        {"0000:0012\n0001:0034\xFF\xFF"s, 2}, // 0xFF ends the file
        {"0000:0012\n\0\0"s, 1},              // so does 0 at a line's start
    };
    for (const auto& c : cases) {
        std::vector<UpdateRecord> records;
        RecordCheck rc = readPlain(c.content, records);
        EXPECT_EQ(rc.error, UpdateFileError::None) << c.content;
        EXPECT_EQ(rc.records, c.records) << c.content;
    }
}

TEST_F(UpdateFileTest, BadLinesAreFoundBeforeAnythingIsSent) {
    struct Case {
        const char* content;
        UpdateFileError error;
        std::size_t failedLine;
    };
    using E = UpdateFileError;
    const Case cases[] = {
        {"0000:0012\n\n0001:0034\n", E::NoSeparator, 2}, // empty line
        {"0000:0012\r\n\r\n0001:0034\r\n", E::NoSeparator, 2},
        {"0000:0012\n0001\n", E::NoSeparator, 2},       // four characters
        {"0000:0012\n0001:00ab\n", E::BadCharacter, 2}, // lower case
        {"0000:0012\n0100:001\n", E::BadCharacter, 2},  // eight characters
        {"3FFF:0012\n4000:0034\n", E::AddressTooHigh, 2},
        {"FFFF:0012\n", E::AddressTooHigh, 1},
        {"4000:0012\n0000:00\n", E::AddressTooHigh, 1}, // the first failure counts
        {"", E::NoRecords, 0},
        {"\x1A", E::NoRecords, 0},
    };
    for (const auto& c : cases) {
        std::vector<UpdateRecord> records;
        RecordCheck rc = readPlain(c.content, records);
        EXPECT_EQ(rc.error, c.error) << c.content;
        EXPECT_EQ(rc.failedLine, c.failedLine) << c.content;
    }
}

TEST_F(UpdateFileTest, OverLongLineKeepsItsRecordAndTheNextLine) {
    // The line has 109 characters, nine of them the record. The rest must be dropped up to the
    // line end; taken as a line of its own it would have no colon at index 4 and fail with
    // NoSeparator.
    std::string longLine = "0010:00AB" + std::string(100, 'x');
    std::vector<UpdateRecord> records;
    RecordCheck rc = readPlain(longLine + "\n0011:00CD\n", records);
    EXPECT_EQ(rc.error, UpdateFileError::None);
    const std::vector<UpdateRecord> expected = {{0x10, 0xAB}, {0x11, 0xCD}};
    EXPECT_EQ(records, expected);
}

TEST_F(UpdateFileTest, PagesAreCountedAsTheyWouldBeProgrammed) {
    struct Case {
        std::vector<UpdateRecord> records;
        std::size_t pagePrograms;
        std::size_t pagesTouched;
    };
    // A page spans 0x40 addresses. In the second case the addresses 0x40, 0x00 and 0x01 fall in
    // pages 1, 0 and 0, so the two neighbours in page 0 share one page program and the total is
    // two.
    std::vector<Case> cases = {
        {sampleRecords(), 2, 2},                   // 0x0000-0x0041
        {{{0x40, 1}, {0x00, 2}, {0x01, 3}}, 2, 2}, // pages 1, 0
        {{{0x3FFF, 1}}, 1, 1},
    };
    for (const auto& c : cases) {
        std::string content;
        for (const auto& r : c.records) {
            content += plainRecordLine(r) + "\r\n";
        }
        std::vector<UpdateRecord> records;
        RecordCheck rc = readPlain(content, records);
        EXPECT_EQ(rc.error, UpdateFileError::None);
        EXPECT_EQ(rc.pagePrograms, c.pagePrograms);
        EXPECT_EQ(rc.pages.count(), c.pagesTouched);
        // The order must match as well: records come back as they stand in the file, not sorted by
        // address.
        EXPECT_EQ(records, c.records);
    }
}

TEST_F(UpdateFileTest, EncodeThenDecodeGivesBackTheRecords) {
    // The second set has its addresses out of order and the extreme data bytes 0xFF and 0x00; a
    // third, added below, covers every program address once.
    std::vector<std::vector<UpdateRecord>> sets = {
        sampleRecords(),
        {{0x3FFF, 0xFF}, {0x0000, 0x00}, {0x1234, 0x5A}},
    };
    std::vector<UpdateRecord> all;
    for (uint32_t a = 0; a < kProgramMemoryEnd; ++a) {
        // Mixing in the high byte makes equal low addresses differ: 0x0001 gets 0x01, but 0x0101
        // gets 0x00. A decoder that confused the two would be caught.
        all.push_back({uint16_t(a), uint8_t(a ^ (a >> 8))});
    }
    sets.push_back(all);
    for (const auto& records : sets) {
        std::vector<uint8_t> bytes = encodeUpdateFile(records);
        UpdateFileKind kind = UpdateFileKind::Plain;
        ASSERT_EQ(probeKind(write("e.upd", bytes), kind), 0);
        EXPECT_EQ(kind, UpdateFileKind::Encoded);
        std::vector<UpdateRecord> decoded;
        RecordCheck rc = readEncoded(bytes, decoded);
        EXPECT_EQ(rc.error, UpdateFileError::None);
        EXPECT_EQ(decoded, records);
    }
}

TEST_F(UpdateFileTest, TempFileHoldsTheLastDecodedLine) {
    // Two records are needed to tell a file that is rewritten for each line from one that grows.
    std::string path = write("e.upd", encodeUpdateFile({{0x0040, 0x11}, {0x0041, 0x22}}));
    UpdateMessage failure;
    ASSERT_EQ(checkEncodedFile(reader_, path, failure), 0);
    ASSERT_EQ(openForProgramming(reader_, path, UpdateFileKind::Encoded), UpdateOpenResult::Opened);
    // Runs to the end of the records; each decoded line replaces the one before it in the
    // temporary file.
    while (nextLine(reader_)) {
    }
    // Our own file, made in the folder given, under a name of its own.
    const fs::path temp = reader_.tempPath;
    EXPECT_EQ(temp.parent_path(), dir_);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the name begins with the prefix.
    EXPECT_EQ(temp.filename().string().rfind(kTempFilePrefix, 0), 0u) << temp;
    EXPECT_EQ(temp.extension(), ".tmp");
    EXPECT_NE(temp.filename(), "temp.tmp");
    // Read while the reader is still open, because closing deletes the file. The last line must
    // therefore have reached the disk by now.
    std::ifstream in(temp, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "0041:0022\n");
    closeUpdateFiles(reader_);
    EXPECT_FALSE(fs::exists(temp));
}

TEST_F(UpdateFileTest, CheckFailsWhenCountedBytesChange) {
    const std::vector<uint8_t> good = encodeUpdateFile(sampleRecords());
    struct Case {
        std::size_t offset;
        bool passes;
    };
    // Bytes 0 to 75 are the nineteen words that are always summed. The check word at 80 is not
    // summed but compared, so a change there fails too. The seed at 88 is summed and also decides
    // the key. Only 76 to 79 and 84 to 87 may change freely.
    const Case cases[] = {
        {0, false},   {4, false},
        {75, false},                            // header
        {76, true},   {79, true},               // not counted
        {80, false},  {83, false},              // stored check word
        {84, true},   {87, true},               // not counted
        {88, false},  {91, false},              // key seed
        {92, false},  {159, false},             // rest of the header
        {160, false}, {good.size() - 1, false}, // data
    };
    std::string path = write("c.upd", good);
    UpdateMessage failure;
    // The unchanged file must pass first, or the failures below would prove nothing.
    ASSERT_EQ(checkEncodedFile(reader_, path, failure), 0);
    for (const auto& c : cases) {
        // A fresh copy for each case, so that exactly one bit differs from the good file.
        std::vector<uint8_t> bytes = good;
        bytes[c.offset] ^= 0x01;
        path = write("c.upd", bytes);
        failure = {};
        EXPECT_EQ(checkEncodedFile(reader_, path, failure), c.passes ? 0 : 1) << c.offset;
        if (!c.passes) {
            EXPECT_EQ(failure.text, "wrong file, code12!");
            EXPECT_EQ(failure.title, "ERROR:");
        }
    }
}

TEST_F(UpdateFileTest, ShortOrMissingFilesFailTheCheck) {
    UpdateMessage failure;
    EXPECT_EQ(checkEncodedFile(reader_, (dir_ / "missing.upd").string(), failure), 1);
    EXPECT_EQ(failure.text, "Cannot open input file");
    EXPECT_EQ(failure.title, "ERROR!");
    // None of these reaches offset 80, where the check word belongs. They get the message of a
    // wrong sum, not the one for a file that cannot be opened.
    for (const std::string& content :
         {std::string(), std::string("0000:00"), std::string(7, '\xFF'), std::string(7, '\0')}) {
        failure = {};
        EXPECT_EQ(checkEncodedFile(reader_, write("s.upd", content), failure), 1);
        EXPECT_EQ(failure.text, "wrong file, code12!");
    }
}

TEST(EncodedCheckSum, CountsNibblesAndTakesMissingHeaderWordsAsAllOnes) {
    // Starts from n zero bytes, which add nothing, so an expected sum comes only from the words
    // placed here and from header words beyond the end. Each offset needs four bytes below n.
    auto zeros = [](std::size_t n, std::vector<std::pair<std::size_t, uint32_t>> words) {
        std::vector<uint8_t> b(n, 0);
        for (auto [offset, w] : words) {
            putWord(b, offset, w);
        }
        return b;
    };
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t sum;
    };
    // The sum adds up hex digits: 0x12345678 gives 1 + 2 + ... + 8 = 36, and a word of all ones
    // gives 8 * 15 = 120. A header word that is not fully there counts as all ones, so an empty
    // file has 19 * 120. That holds for the first nineteen words alone: with 76 bytes the absent
    // seed adds nothing.
    const Case cases[] = {
        {{}, 19 * 120},
        {zeros(6, {}), 18 * 120}, // the second word is cut short
        {zeros(74, {}), 120},     // so is the nineteenth
        {zeros(76, {{0, 0x12345678}}), 36},
        {zeros(92, {{76, 0xFFFFFFFF}, {80, 0xFFFFFFFF}, {84, 0x12345678}}), 0}, // not counted
        {zeros(92, {{88, 0x12345678}}), 36},                                    // the seed is
        {zeros(104, {{92, 0x1}, {96, 0xFFFFFFFF}, {100, 0x10}}), 1},            // stops at all ones
        {zeros(104, {{8, 0xFFFFFFFF}, {100, 0x10}}), 120 + 1}, // but not in the first nineteen
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(encodedCheckSum(cases[i].bytes), cases[i].sum) << "case " << i;
    }
}

TEST_F(UpdateFileTest, SeedBeyondTheEndReadsAsAllOnes) {
    // The file ends right behind the check word, so there is no seed at 88, and sign and the
    // reader must both fall back to all ones. It also ends before any record, hence NoRecords.
    std::vector<uint8_t> bytes(84, 0x11);
    sign(bytes);
    std::vector<UpdateRecord> records;
    EXPECT_EQ(readEncoded(bytes, records).error, UpdateFileError::NoRecords);
    EXPECT_EQ(reader_.fileKey, updateFileKey(0xFFFFFFFF));
}

TEST_F(UpdateFileTest, StoredAllOnesInSecondPlaceEndsTheRecords) {
    std::vector<uint8_t> bytes = encodeUpdateFile(sampleRecords());
    // Records start at 160 with eight bytes each, so the third pair begins at 176 and its second
    // word at 180. The value is put in as stored, without encoding.
    putWord(bytes, 160 + 8 * 2 + 4, 0xFFFFFFFF); // second word of the third pair
    sign(bytes);
    std::vector<UpdateRecord> records;
    RecordCheck rc = readEncoded(bytes, records);
    // The records left behind the end pair would be programmed nowhere: the file is refused.
    EXPECT_EQ(rc.error, UpdateFileError::RecordsAfterEnd);
    const std::vector<UpdateRecord> all = sampleRecords();
    // The two pairs before the end mark are still delivered, although the file as a whole is
    // refused.
    EXPECT_EQ(records, std::vector<UpdateRecord>(all.begin(), all.begin() + 2));
    // The check sum stops there too: what follows may change freely.
    bytes[160 + 8 * 5] ^= 0x01;
    UpdateMessage failure;
    EXPECT_EQ(checkEncodedFile(reader_, write("e.upd", bytes), failure), 0);
}

TEST_F(UpdateFileTest, IncompleteLastPairGivesNoRecord) {
    const std::vector<UpdateRecord> two = {{0x10, 0x01}, {0x11, 0x02}};
    const std::vector<uint8_t> good = encodeUpdateFile(two);
    // One and three bytes break off inside the first word of a pair, four give that word without
    // its partner, and seven are one byte short of a full pair.
    for (std::size_t extra : {1u, 3u, 4u, 7u}) {
        std::vector<uint8_t> bytes = good;
        for (std::size_t i = 0; i < extra; ++i) {
            // The filler is never 0xFF, so the added bytes cannot form a word of all ones and end
            // the records by themselves.
            bytes.push_back(uint8_t(0x30 + i));
        }
        // Added bytes can enter the check sum; without a new check word the file could be refused
        // before its records are looked at.
        sign(bytes);
        std::vector<UpdateRecord> records;
        RecordCheck rc = readEncoded(bytes, records);
        EXPECT_EQ(rc.error, UpdateFileError::None) << extra;
        EXPECT_EQ(records, two) << extra;
    }
}

TEST_F(UpdateFileTest, EncodedFileWithoutPairsHasNoRecords) {
    // With no records only the header is produced. It passes the check, and the lack of records
    // shows only when they are read.
    std::vector<uint8_t> bytes = encodeUpdateFile({});
    EXPECT_EQ(bytes.size(), kEncodedHeaderSize);
    std::vector<UpdateRecord> records;
    EXPECT_EQ(readEncoded(bytes, records).error, UpdateFileError::NoRecords);
}

TEST_F(UpdateFileTest, OpenForProgrammingSaysWhichFileFailed) {
    std::string path = write("e.upd", encodeUpdateFile(sampleRecords()));
    EXPECT_EQ(openForProgramming(reader_, (dir_ / "missing.upd").string(), UpdateFileKind::Plain),
              UpdateOpenResult::UpdateFileFailed);
    EXPECT_EQ(openForProgramming(reader_, (dir_ / "missing.upd").string(), UpdateFileKind::Encoded),
              UpdateOpenResult::UpdateFileFailed);
    // Now the update file is good and only the folder is wrong, so the result must point to the
    // temporary file.
    reader_.tempFolder = (dir_ / "no_such_dir").string();
    EXPECT_EQ(openForProgramming(reader_, path, UpdateFileKind::Encoded),
              UpdateOpenResult::TempFileFailed);
    // The folder and the system's reason, for the box.
    EXPECT_EQ(reader_.tempFailure, reader_.tempFolder + ": No such file or directory");
}

TEST_F(UpdateFileTest, ReopeningStartsAgainFromTheFirstRecord) {
    std::string path = write("e.upd", encodeUpdateFile(sampleRecords()));
    UpdateMessage failure;
    // One check serves both passes; the second open must work without repeating it.
    ASSERT_EQ(checkEncodedFile(reader_, path, failure), 0);
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(openForProgramming(reader_, path, UpdateFileKind::Encoded),
                  UpdateOpenResult::Opened);
        // A new vector for each pass, so the second comparison cannot succeed with records kept
        // from the first. If the read position or the end state survived the reopening, the second
        // pass would come up short.
        std::vector<UpdateRecord> records;
        EXPECT_EQ(checkAllRecords(reader_, &records).error, UpdateFileError::None);
        EXPECT_EQ(records, sampleRecords()) << pass;
        EXPECT_FALSE(nextLine(reader_)); // ended stays ended
    }
}

} // namespace
} // namespace korvald
