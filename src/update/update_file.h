#pragma once
// Update files: the plain text form, the encoded form with its check sum and key stream, the
// controller versions a file names in its short name, and the reader that turns either form
// into records of one byte for one program-memory address.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_store.h"

namespace korvald {

// The key constants of the encoded form. Every encoded file is made with these three values;
// changing any of them makes every existing encoded file fail its check.
constexpr uint32_t kSeedAddend = 0x5A17C3E9u; // A
constexpr uint32_t kSeedMask = 0xC0DE4B1Du;   // M
constexpr uint32_t kKeyStep = 0x2F6B9D53u;    // D, odd so the key stream runs through all values

constexpr std::size_t kLineBufferSize = 52; // a record line holds at most 51 characters
constexpr std::size_t kEncodedHeaderSize = 160;
constexpr uint32_t kProgramMemoryEnd = 0x4000; // page numbers travel as one byte
constexpr uint32_t kPageSize = 64;
constexpr uint32_t kPageCount = kProgramMemoryEnd / kPageSize;
// The update's own temporary file: a fresh name each time, so that a file of the user's is never
// taken for it. The file store fills in six letters or digits between the two.
constexpr char kTempFilePrefix[] = "korvald-update-";
constexpr char kTempFileSuffix[] = ".tmp";

enum class UpdateFileKind { Plain, Encoded };

struct UpdateRecord {
    uint16_t address = 0;
    uint8_t data = 0;
};
inline bool operator==(const UpdateRecord& a, const UpdateRecord& b) {
    return a.address == b.address && a.data == b.data;
}

struct CompatibleVersions {
    std::optional<uint16_t> first;
    std::optional<uint16_t> second;
};

// A message box the caller shows: text and title.
struct UpdateMessage {
    std::string text;
    std::string title;
};

enum class UpdateFileError {
    None,
    NoRecords,       // "file error 4 !"
    NoSeparator,     // "file error 5 !"
    BadCharacter,    // "file error 6!"
    AddressTooHigh,  // "file error 7 !"
    PageReturns,     // "file error 8 !": its earlier bytes would be lost when it is selected anew
    RecordsAfterEnd, // "file error 9 !": the end mark (or an encoded file's end pair) would drop
                     // them
};

enum class UpdateOpenResult { Opened, UpdateFileFailed, TempFileFailed };

// An update file open to be read from its start, a block at a time: a change to the file
// reaches the reader from its next block on, as it did through the C library's buffer.
class UpdateFileStream {
  public:
    bool isOpen() const { return file_ != nullptr; }
    void open(std::unique_ptr<OpenFile> file);
    void close();
    // The next byte, or -1 at the end (a failed read ends the file too).
    int get();
    // The byte just taken is taken again next.
    void unget();
    // Reads go on from `offset`; past the end they simply find nothing.
    void seek(std::uint64_t offset);
    // The next four bytes as a little-endian word; false where the file ends before them.
    bool word(uint32_t& w);

  private:
    std::unique_ptr<OpenFile> file_;
    std::uint64_t position_ = 0;   // of the next byte
    std::uint64_t blockStart_ = 0; // of block_'s first byte
    std::string block_;
};

struct UpdateFileReader {
    UpdateFileKind kind = UpdateFileKind::Plain;
    UpdateFileStream file;
    std::unique_ptr<OpenFile> temp; // encoded form only
    // Where the temporary file is made: "." is the working directory; empty: none is made and
    // the decoded lines stay in memory.
    std::string tempFolder = ".";
    std::string tempPath;    // the one this reader made, by its full name, while it exists
    std::string tempFailure; // why it could not be made: the folder and the system's reason
    uint32_t fileKey = 0;    // k0, set by a passed check
    uint32_t key = 0;        // key of the next data word
    bool ended = false;
    bool endPair = false; // encoded form: ended at a pair whose second word is 0xFFFFFFFF
    char line[kLineBufferSize] = {};
    std::size_t lineLength = 0;

    UpdateFileReader() = default;
    UpdateFileReader(const UpdateFileReader&) = delete;
    UpdateFileReader& operator=(const UpdateFileReader&) = delete;
    ~UpdateFileReader();
};

// Opens an existing regular file for reading through the installed file store; a folder, a FIFO
// or a device counts as no file and is never read. nullptr when it cannot, with the reason in
// *why where given.
std::unique_ptr<OpenFile> openUpdateFileForReading(const std::string& path,
                                                   std::string* why = nullptr);

// The path cut right after its first ".upd" (either case); empty when it has none.
std::string cutUpdatePath(const std::string& path);
// The file name part of the cut path (after the last '\\' or '/'); empty without ".upd".
std::string shortName(const std::string& path);
CompatibleVersions compatibleVersionsFromName(const std::string& shortName);

// The one rule for an update file's name, for the update and every tool: the path must end right
// after its first ".upd" (either case), since the versions are read from the name cut there; a
// cut anywhere else would take them from another name (a folder's) and program another file.
struct UpdateFileName {
    bool accepted = false;
    std::string shortName;       // of an accepted name
    CompatibleVersions versions; // from the short name; none when refused
    std::string reason;          // why refused
};
UpdateFileName checkUpdateFileName(const std::string& path);

// 0 and the kind, or 1 when the file cannot be opened.
int probeKind(const std::string& path, UpdateFileKind& kind);

uint32_t nibbleSum(uint32_t word);
uint32_t updateFileKey(uint32_t seed);
// The check sum of an encoded file held in memory.
uint32_t encodedCheckSum(const std::vector<uint8_t>& bytes);
// 0 with reader.fileKey set, or 1 with the message box the caller is to show.
int checkEncodedFile(UpdateFileReader& reader, const std::string& path, UpdateMessage& failure);

// The temporary file of the encoded form is made anew under a name of its own (created
// exclusively, so nothing already there is opened); closing the files removes it again. No file
// the reader did not make is ever written or removed.
UpdateOpenResult openForProgramming(UpdateFileReader& reader, const std::string& path,
                                    UpdateFileKind kind);
// true with the next record line in reader.line; false once the records have ended.
bool nextLine(UpdateFileReader& reader);
std::string_view currentLine(const UpdateFileReader& reader);
void closeUpdateFiles(UpdateFileReader& reader);

UpdateFileError parseRecord(std::string_view line, UpdateRecord& record);
const char* updateFileErrorText(UpdateFileError error);

struct RecordCheck {
    UpdateFileError error = UpdateFileError::None;
    std::size_t failedLine = 0; // 1-based line (or pair) that failed; 0 when none did
    std::size_t records = 0;
    std::size_t pagePrograms = 0; // page changes plus the final page
    std::bitset<kPageCount> pages;
    uint32_t failedPage = 0; // PageReturns: the page whose records came back
};
// Reads every remaining record of an opened file and checks it, so that a bad file is refused
// before anything is sent. Stops at the first failure. Appends the records to `records` if given.
// Decoded lines do not go to the temporary file: a check is no update.
RecordCheck checkAllRecords(UpdateFileReader& reader, std::vector<UpdateRecord>* records = nullptr);

// "AAAA:00DD".
std::string plainRecordLine(const UpdateRecord& record);
// The encoded form of the records, made with the key constants above.
std::vector<uint8_t> encodeUpdateFile(const std::vector<UpdateRecord>& records);

} // namespace korvald
