#include "update/update_file.h"

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "common/hex.h"
#include "platform/platform.h"

namespace korvald {

// Only a regular file: a FIFO would block the open (or the reads) for good, a device would be
// read without end, and opening some devices acts on them; the store never opens one.
std::unique_ptr<OpenFile> openUpdateFileForReading(const std::string& path, std::string* why) {
    OpenedFile opened = fileStore().openToRead(path, Links::Follow);
    std::string reason;
    switch (opened.outcome) {
    case FileRead::Read:
        return std::move(opened.file);
    case FileRead::OpenFailed:
    case FileRead::ReadFailed:
    case FileRead::TooLarge: // a whole read's outcomes, not an opening's
        reason = opened.reason;
        break;
    case FileRead::Folder:
        reason = "a folder, not a file";
        break;
    case FileRead::Link: // links are followed
    case FileRead::NotRegular:
        reason = "not a regular file (a FIFO, a device or a socket is never read)";
        break;
    case FileRead::Changed:
        reason = "it changed while it was being opened";
        break;
    }
    if (why != nullptr) {
        *why = std::move(reason);
    }
    return nullptr;
}

// The C library's buffer size for a file on a disk, so that a file changing under the update
// reaches it as it always did.
constexpr std::size_t kStreamBlock = 4096;

void UpdateFileStream::open(std::unique_ptr<OpenFile> file) {
    file_ = std::move(file);
    position_ = 0;
    blockStart_ = 0;
    block_.clear();
}

void UpdateFileStream::close() {
    open(nullptr);
}

int UpdateFileStream::get() {
    if (file_ == nullptr) {
        return -1;
    }
    if (position_ < blockStart_ || position_ >= blockStart_ + block_.size()) {
        int error = 0;
        blockStart_ = position_;
        if (!file_->read(position_, kStreamBlock, block_, error)) {
            block_.clear();
        }
        if (block_.empty()) {
            return -1;
        }
    }
    return static_cast<unsigned char>(block_[position_++ - blockStart_]);
}

void UpdateFileStream::unget() {
    if (position_ > 0) {
        --position_;
    }
}

void UpdateFileStream::seek(std::uint64_t offset) {
    position_ = offset;
}

bool UpdateFileStream::word(uint32_t& w) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const int c = get();
        if (c < 0) {
            return false;
        }
        value |= static_cast<uint32_t>(c) << (8 * i);
    }
    w = value;
    return true;
}

namespace {

constexpr uint32_t kNoWord = 0xFFFFFFFFu;
constexpr long kCheckWordOffset = 80;
constexpr long kSeedOffset = 88;
constexpr uint32_t kHeaderWordsCounted = 19; // offsets 0 to 72

bool isHexDigit(unsigned char c, bool lowerCase) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (lowerCase && c >= 'a' && c <= 'f');
}

// The value of the hexadecimal digits that begin at `start`, at most `maxDigits` of them.
std::optional<uint32_t> hexAt(std::string_view s, std::size_t start, std::size_t maxDigits,
                              bool lowerCase) {
    uint32_t value = 0;
    std::size_t n = 0;
    while (n < maxDigits && start + n < s.size() &&
           isHexDigit(static_cast<unsigned char>(s[start + n]), lowerCase)) {
        value = value * 16 + static_cast<uint32_t>(hexDigitValue(s[start + n]));
        ++n;
    }
    if (n == 0) {
        return std::nullopt;
    }
    return value;
}

// Position just after the first ".upd" (either case), or npos.
std::size_t updEnd(const std::string& path) {
    static const char ext[] = ".upd";
    for (std::size_t i = 0; i + 4 <= path.size(); ++i) {
        bool match = true;
        for (std::size_t j = 0; j < 4 && match; ++j) {
            char c = path[i + j];
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
            match = c == ext[j];
        }
        if (match) {
            return i + 4;
        }
    }
    return std::string::npos;
}

uint32_t wordFromBytes(const unsigned char* b) {
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

void wordToBytes(uint32_t w, unsigned char* b) {
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<unsigned char>(w >> (8 * i));
    }
}

// The check sum over any word source; wordAt(offset, word) is false where no whole word is.
template <class WordAt> uint32_t checkSumOver(WordAt wordAt) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < kHeaderWordsCounted; ++i) {
        uint32_t w = kNoWord;
        if (!wordAt(static_cast<uint64_t>(i) * 4, w)) {
            w = kNoWord;
        }
        sum += nibbleSum(w);
    }
    for (uint64_t offset = kSeedOffset;; offset += 4) {
        uint32_t w = 0;
        if (!wordAt(offset, w) || w == kNoWord) {
            break;
        }
        sum += nibbleSum(w);
    }
    return sum;
}

struct FileWords {
    UpdateFileStream& f;
    bool operator()(uint64_t offset, uint32_t& w) {
        f.seek(offset);
        return f.word(w);
    }
};

struct MemoryWords {
    const std::vector<uint8_t>& bytes;
    bool operator()(uint64_t offset, uint32_t& w) const {
        if (offset + 4 > bytes.size()) {
            return false;
        }
        w = wordFromBytes(&bytes[offset]);
        return true;
    }
};

uint32_t wordOfChars(const char* c) {
    return wordFromBytes(reinterpret_cast<const unsigned char*>(c));
}

bool plainLine(UpdateFileReader& r) {
    int c = r.file.get();
    if (c < 0 || c == 0xFF || c == 0 || c == 0x1A) {
        r.ended = true;
        return false;
    }
    for (;;) {
        if (c == '\n') {
            return true;
        }
        if (c == '\r') {
            const int n = r.file.get();
            if (n != '\n' && n >= 0) {
                r.file.unget();
            }
            return true;
        }
        if (c < 0 || c == 0xFF || c == 0x1A) {
            r.ended = true; // what was stored is the last line
            return true;
        }
        // Only the first nine characters count; the rest of an over-long line is dropped
        // rather than read as a line of its own.
        if (r.lineLength < kLineBufferSize - 1) {
            r.line[r.lineLength++] = static_cast<char>(c);
        }
        c = r.file.get();
    }
}

bool encodedLine(UpdateFileReader& r) {
    uint32_t first = 0, second = 0;
    if (!r.file.word(first) || !r.file.word(second) || second == kNoWord) {
        r.endPair = second == kNoWord;
        r.ended = true;
        return false;
    }
    unsigned char decoded[10];
    wordToBytes(first ^ r.key, decoded);
    decoded[4] = ':';
    wordToBytes(second ^ (r.key + kKeyStep), decoded + 5);
    decoded[9] = '\n';
    r.key += 2 * kKeyStep;

    // The temporary file keeps the last decoded line; the buffer is filled from the decoded bytes
    // themselves, so a failed write to it cannot hand on an older line.
    if (r.temp != nullptr) {
        r.temp->write(0, std::string(reinterpret_cast<const char*>(decoded), sizeof decoded));
    }
    for (unsigned char b : decoded) {
        r.line[r.lineLength++] = static_cast<char>(b);
        if (b == '\n') {
            break;
        }
    }
    return true;
}

// Makes our own temporary file: a fresh name, created exclusively (a name already taken, a link
// among them, is never opened), readable by the user alone.
bool openTempFile(UpdateFileReader& r) {
    // The working folder by its full name, so that the file is found again to be removed even if
    // the working folder changes meanwhile.
    std::string folder = r.tempFolder;
    std::string reason;
    if (folder == "." && !places().workingFolder(folder, reason)) {
        r.tempFailure = "the working folder: " + reason;
        return false;
    }
    std::string path;
    r.temp = fileStore().createUnique(folder, kTempFilePrefix, kTempFileSuffix, path, reason);
    if (r.temp == nullptr) {
        r.tempFailure = folder + ": " + reason;
        return false;
    }
    r.tempPath = path;
    r.tempFailure.clear();
    return true;
}

// After a plain file's end mark only filler may follow: more end marks, NUL bytes, blanks and
// line ends. 0 when that holds, else the line, counted from the end mark's line as 1, on which
// something else begins.
std::size_t dataAfterEndMark(UpdateFileStream& f) {
    std::size_t line = 1;
    int previous = 0;
    for (int c = f.get(); c >= 0; previous = c, c = f.get()) {
        if (c == '\r' || (c == '\n' && previous != '\r')) {
            ++line;
        } else if (c != '\n' && c != 0x1A && c != 0xFF && c != 0 && c != ' ' && c != '\t') {
            return line;
        }
    }
    return 0;
}

} // namespace

UpdateFileReader::~UpdateFileReader() {
    closeUpdateFiles(*this);
}

std::string cutUpdatePath(const std::string& path) {
    std::size_t end = updEnd(path);
    return end == std::string::npos ? std::string() : path.substr(0, end);
}

std::string shortName(const std::string& path) {
    std::string cut = cutUpdatePath(path);
    std::size_t slash = cut.find_last_of("\\/");
    return slash == std::string::npos ? cut : cut.substr(slash + 1);
}

CompatibleVersions compatibleVersionsFromName(const std::string& shortName) {
    CompatibleVersions v;
    if (auto w = hexAt(shortName, 1, 4, true)) {
        v.first = static_cast<uint16_t>(*w);
    }
    if (auto w = hexAt(shortName, 6, 4, true)) {
        v.second = static_cast<uint16_t>(*w);
    }
    return v;
}

UpdateFileName checkUpdateFileName(const std::string& path) {
    UpdateFileName name;
    std::size_t end = updEnd(path);
    if (end == std::string::npos) {
        name.reason = "the name has no \".upd\"";
        return name;
    }
    if (end != path.size()) {
        name.reason = "\".upd\" comes before the end of the path, in \"" + path.substr(0, end) +
                      "\", and the versions would be read from that name";
        return name;
    }
    name.accepted = true;
    name.shortName = shortName(path);
    name.versions = compatibleVersionsFromName(name.shortName);
    return name;
}

int probeKind(const std::string& path, UpdateFileKind& kind) {
    std::unique_ptr<OpenFile> f = openUpdateFileForReading(path);
    if (f == nullptr) {
        return 1;
    }
    std::string head;
    int error = 0;
    const bool read = f->read(0, 8, head, error);
    kind = (read && head.size() == 8 && head[4] == ':') ? UpdateFileKind::Plain
                                                        : UpdateFileKind::Encoded;
    return 0;
}

uint32_t nibbleSum(uint32_t word) {
    uint32_t sum = 0;
    for (int i = 0; i < 8; ++i) {
        sum += (word >> (4 * i)) & 0xF;
    }
    return sum;
}

uint32_t updateFileKey(uint32_t seed) {
    return (seed + kSeedAddend) ^ kSeedMask;
}

uint32_t encodedCheckSum(const std::vector<uint8_t>& bytes) {
    return checkSumOver(MemoryWords{bytes});
}

int checkEncodedFile(UpdateFileReader& reader, const std::string& path, UpdateMessage& failure) {
    UpdateFileStream f;
    f.open(openUpdateFileForReading(path));
    if (!f.isOpen()) {
        failure = {"Cannot open input file", "ERROR!"};
        return 1;
    }
    FileWords words{f};
    uint32_t seed = kNoWord;
    uint32_t stored = kNoWord;
    if (!words(kSeedOffset, seed)) {
        seed = kNoWord;
    }
    if (!words(kCheckWordOffset, stored)) {
        stored = kNoWord;
    }
    uint32_t key = updateFileKey(seed);
    uint32_t sum = checkSumOver(words);
    f.close();
    if (sum != (stored ^ key)) {
        failure = {"wrong file, code12!", "ERROR:"};
        return 1;
    }
    reader.fileKey = key;
    return 0;
}

UpdateOpenResult openForProgramming(UpdateFileReader& reader, const std::string& path,
                                    UpdateFileKind kind) {
    closeUpdateFiles(reader);
    reader.kind = kind;
    reader.ended = false;
    reader.lineLength = 0;
    std::memset(reader.line, 0, sizeof reader.line);
    reader.file.open(openUpdateFileForReading(path));
    if (!reader.file.isOpen()) {
        return UpdateOpenResult::UpdateFileFailed;
    }
    if (kind == UpdateFileKind::Plain) {
        return UpdateOpenResult::Opened;
    }
    if (!reader.tempFolder.empty() && !openTempFile(reader)) {
        return UpdateOpenResult::TempFileFailed;
    }
    // Past the end of a short file the reads simply find nothing.
    reader.file.seek(kEncodedHeaderSize);
    reader.key = reader.fileKey;
    return UpdateOpenResult::Opened;
}

bool nextLine(UpdateFileReader& reader) {
    std::memset(reader.line, 0, sizeof reader.line);
    reader.lineLength = 0;
    if (reader.ended || !reader.file.isOpen()) {
        return false;
    }
    return reader.kind == UpdateFileKind::Plain ? plainLine(reader) : encodedLine(reader);
}

std::string_view currentLine(const UpdateFileReader& reader) {
    return std::string_view(reader.line, reader.lineLength);
}

void closeUpdateFiles(UpdateFileReader& reader) {
    reader.file.close();
    reader.temp.reset();
    // Ours alone, and nothing reads it once the records are given: it goes whatever the end.
    if (!reader.tempPath.empty()) {
        fileStore().remove(reader.tempPath);
        reader.tempPath.clear();
    }
}

UpdateFileError parseRecord(std::string_view line, UpdateRecord& record) {
    if (line.size() < 5 || line[4] != ':') {
        return UpdateFileError::NoSeparator;
    }
    if (line.size() < 9) {
        return UpdateFileError::BadCharacter;
    }
    for (std::size_t i = 0; i < 9; ++i) {
        auto c = static_cast<unsigned char>(line[i]);
        if (c < 48 || c > 70) {
            return UpdateFileError::BadCharacter;
        }
    }
    // A sign where the address or the data begins would leave that value undefined.
    auto address = hexAt(line, 0, 4, false);
    auto data = hexAt(line, 7, 2, false);
    if (!address || !data) {
        return UpdateFileError::BadCharacter;
    }
    record.address = static_cast<uint16_t>(*address);
    record.data = static_cast<uint8_t>(*data);
    return UpdateFileError::None;
}

const char* updateFileErrorText(UpdateFileError error) {
    switch (error) {
    case UpdateFileError::None:
        return "";
    case UpdateFileError::NoRecords:
        return "file error 4 !";
    case UpdateFileError::NoSeparator:
        return "file error 5 !";
    case UpdateFileError::BadCharacter:
        return "file error 6!";
    case UpdateFileError::AddressTooHigh:
        return "file error 7 !";
    case UpdateFileError::PageReturns:
        return "file error 8 !";
    case UpdateFileError::RecordsAfterEnd:
        return "file error 9 !";
    }
    return "";
}

RecordCheck checkAllRecords(UpdateFileReader& reader, std::vector<UpdateRecord>* records) {
    struct TempSetAside {
        UpdateFileReader& r;
        std::unique_ptr<OpenFile> temp;
        ~TempSetAside() { r.temp = std::move(temp); }
    } aside{reader, std::move(reader.temp)};

    RecordCheck result;
    std::size_t lineNumber = 0;
    bool endedInLine = false;          // the end mark came after the last record's characters
    uint32_t currentPage = kPageCount; // none yet
    while (nextLine(reader)) {
        ++lineNumber;
        endedInLine = reader.ended;
        UpdateRecord record;
        UpdateFileError error = parseRecord(currentLine(reader), record);
        if (error == UpdateFileError::None && record.address >= kProgramMemoryEnd) {
            error = UpdateFileError::AddressTooHigh;
        }
        uint32_t page = record.address / kPageSize;
        // Selecting the page anew empties its buffer: programmed again, it would lose the bytes
        // loaded the first time.
        if (error == UpdateFileError::None && page != currentPage && result.pages.test(page)) {
            error = UpdateFileError::PageReturns;
            result.failedPage = page;
        }
        if (error != UpdateFileError::None) {
            result.error = error;
            result.failedLine = lineNumber;
            return result;
        }
        if (page != currentPage) {
            ++result.pagePrograms;
            currentPage = page;
        }
        result.pages.set(page);
        ++result.records;
        if (records != nullptr) {
            records->push_back(record);
        }
    }
    if (reader.kind == UpdateFileKind::Plain && reader.file.isOpen()) {
        if (std::size_t line = dataAfterEndMark(reader.file)) {
            result.error = UpdateFileError::RecordsAfterEnd;
            result.failedLine = (endedInLine ? lineNumber : lineNumber + 1) + line - 1;
            return result;
        }
    }
    // Past an encoded file's end pair only erased bytes may follow: anything else would be
    // records that are checked and counted nowhere.
    if (reader.kind == UpdateFileKind::Encoded && reader.endPair && reader.file.isOpen()) {
        for (int c = reader.file.get(); c >= 0; c = reader.file.get()) {
            if (c != 0xFF) {
                result.error = UpdateFileError::RecordsAfterEnd;
                result.failedLine = lineNumber + 1;
                return result;
            }
        }
    }
    if (result.records == 0) {
        result.error = UpdateFileError::NoRecords;
    }
    return result;
}

std::string plainRecordLine(const UpdateRecord& record) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X:00%02X", static_cast<unsigned>(record.address),
                  static_cast<unsigned>(record.data));
    return text;
}

std::vector<uint8_t> encodeUpdateFile(const std::vector<UpdateRecord>& records) {
    std::vector<uint32_t> plainWords;
    plainWords.reserve(records.size() * 2);
    for (const UpdateRecord& r : records) {
        std::string line = plainRecordLine(r);
        plainWords.push_back(wordOfChars(line.data()));
        plainWords.push_back(wordOfChars(line.data() + 5));
    }

    std::vector<uint8_t> bytes(kEncodedHeaderSize + plainWords.size() * 4, 0);
    static const char title[] = "KORVALD-30 firmware update";
    std::memcpy(bytes.data(), title, sizeof title - 1); // its fifth byte is no colon

    // A stored 0xFFFFFFFF would end the records or the check sum early, so the seed is chosen
    // such that none occurs.
    for (uint32_t seed = 0x13579BDFu;; seed += 0x9E3779B9u) {
        if (seed == kNoWord) {
            continue;
        }
        uint32_t key = updateFileKey(seed);
        bool clash = false;
        for (std::size_t n = 0; n < plainWords.size() && !clash; ++n) {
            uint32_t stored = plainWords[n] ^ (key + static_cast<uint32_t>(n) * kKeyStep);
            clash = stored == kNoWord;
            wordToBytes(stored, &bytes[kEncodedHeaderSize + n * 4]);
        }
        if (clash) {
            continue;
        }
        wordToBytes(seed, &bytes[kSeedOffset]);
        wordToBytes(encodedCheckSum(bytes) ^ key, &bytes[kCheckWordOffset]);
        return bytes;
    }
}

} // namespace korvald
