// korvald-upd: looks into update files, prints their records and makes the encoded form.
//   korvald-upd check FILE         form, compatible versions, check, records, pages
//   korvald-upd decode FILE        the records as plain lines on standard output
//   korvald-upd encode PLAIN OUT   the encoded form of a plain file
//   korvald-upd image IMAGE OUT    the encoded form of a raw program-memory image from address 0
// Exit status: 0 done, 1 bad or unreadable file or output that could not be written, 2 wrong use.
// No temporary file is made: the records are decoded in memory.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "posix/posix_file_store.h"
#include "update/update_file.h"

using namespace korvald;

namespace {

const char* const kUsage = "usage: korvald-upd check FILE\n"
                           "       korvald-upd decode FILE\n"
                           "       korvald-upd encode PLAIN OUT\n"
                           "       korvald-upd image IMAGE OUT\n";

int fail(const std::string& file, const std::string& message) {
    std::fprintf(stderr, "korvald-upd: %s: %s\n", file.c_str(), message.c_str());
    return 1;
}

// Why `path` would not open as an update file, asked again after a read of it failed.
std::string openFailure(const std::string& path) {
    std::string why;
    if (openUpdateFileForReading(path, &why) != nullptr) {
        return "it changed while it was being opened";
    }
    return why;
}

int cannotOpen(const std::string& path) {
    return fail(path, "cannot open the file: " + openFailure(path));
}

std::string explain(const RecordCheck& check) {
    switch (check.error) {
    case UpdateFileError::NoRecords:
        return "the file holds no record";
    case UpdateFileError::NoSeparator:
        return "no ':' at index 4";
    case UpdateFileError::BadCharacter:
        return "a character other than 0-9, :;<=>?@ and A-F among the first nine, or no "
               "hexadecimal digit where the address or the data begins";
    case UpdateFileError::AddressTooHigh:
        return "address 0x4000 or above, beyond the program memory";
    case UpdateFileError::PageReturns: {
        char text[160];
        std::snprintf(text, sizeof text,
                      "the records of page %u (0x%04X-0x%04X) come back after another page was "
                      "selected; programmed again, the page would lose its earlier bytes",
                      static_cast<unsigned>(check.failedPage),
                      static_cast<unsigned>(check.failedPage * kPageSize),
                      static_cast<unsigned>(check.failedPage * kPageSize + kPageSize - 1));
        return text;
    }
    case UpdateFileError::RecordsAfterEnd:
        return "more data after the end mark (0x1A, 0xFF, or a NUL at a line's start); the "
               "update would drop it";
    case UpdateFileError::None:
        break;
    }
    return "";
}

std::string versionText(const std::optional<uint16_t>& v) {
    char text[8];
    if (!v) {
        return "none";
    }
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(*v));
    return text;
}

// "0-1, 5, 7-9"
std::string pageRanges(const std::bitset<kPageCount>& pages) {
    std::string text;
    for (uint32_t p = 0; p < kPageCount; ++p) {
        if (!pages[p]) {
            continue;
        }
        uint32_t last = p;
        while (last + 1 < kPageCount && pages[last + 1]) {
            ++last;
        }
        if (!text.empty()) {
            text += ", ";
        }
        text += std::to_string(p);
        if (last > p) {
            text += "-" + std::to_string(last);
        }
        p = last;
    }
    return text;
}

struct ReadResult {
    int status = 1;
    UpdateFileKind kind = UpdateFileKind::Plain;
    RecordCheck check;
    std::vector<UpdateRecord> records;
};

// Probes, checks an encoded file, and reads every record. Reports failures on stderr.
// With `report` the form and the check result are printed as they become known.
ReadResult readUpdateFile(const std::string& path, bool report) {
    ReadResult result;
    if (probeKind(path, result.kind) != 0) {
        cannotOpen(path);
        return result;
    }
    bool encoded = result.kind == UpdateFileKind::Encoded;
    if (report) {
        std::printf("form: %s\n", encoded ? "encoded" : "plain");
        // The update's own rule: a name it refuses names no versions here either.
        UpdateFileName name = checkUpdateFileName(path);
        if (!name.accepted) {
            std::printf("compatible versions: none (%s)\n", name.reason.c_str());
            std::fprintf(stderr, "korvald-upd: %s: warning: %s; the update refuses such a file\n",
                         path.c_str(), name.reason.c_str());
        } else {
            std::printf("compatible versions: %s, %s\n", versionText(name.versions.first).c_str(),
                        versionText(name.versions.second).c_str());
        }
    }

    UpdateFileReader reader;
    reader.tempFolder.clear(); // the decoded lines stay in memory
    if (encoded) {
        UpdateMessage failure;
        if (checkEncodedFile(reader, path, failure) != 0) {
            if (failure.title == "ERROR!") { // it could not be opened
                cannotOpen(path);
                return result;
            }
            if (report) {
                std::printf("check: failed\n");
            }
            fail(path, failure.text + " (the check sum does not match: damaged, or not an "
                                      "encoded update file)");
            return result;
        }
    }
    if (report) {
        std::printf("check: %s\n", encoded ? "passed" : "none (plain form)");
    }
    UpdateOpenResult opened = openForProgramming(reader, path, result.kind);
    if (opened != UpdateOpenResult::Opened) {
        cannotOpen(path);
        return result;
    }
    result.check = checkAllRecords(reader, &result.records);
    closeUpdateFiles(reader);
    const RecordCheck& rc = result.check;
    if (rc.error != UpdateFileError::None) {
        std::string where;
        if (rc.failedLine != 0) {
            where = (encoded ? "record " : "line ") + std::to_string(rc.failedLine) + ": ";
        }
        fail(path, where + updateFileErrorText(rc.error) + " (" + explain(rc) + ")");
        return result;
    }
    result.status = 0;
    return result;
}

int runCheck(const std::string& path) {
    ReadResult r = readUpdateFile(path, true);
    if (r.status != 0) {
        return r.status;
    }
    std::printf("records: %zu\n", r.check.records);
    std::printf("pages touched: %zu (%s), page programs: %zu\n", r.check.pages.count(),
                pageRanges(r.check.pages).c_str(), r.check.pagePrograms);
    return 0;
}

int runDecode(const std::string& path) {
    ReadResult r = readUpdateFile(path, false);
    if (r.status != 0) {
        return r.status;
    }
    for (const UpdateRecord& record : r.records) {
        std::printf("%s\n", plainRecordLine(record).c_str());
    }
    return 0;
}

int writeEncoded(const std::vector<UpdateRecord>& records, const std::string& out);
int readBack(const std::vector<UpdateRecord>& records, const std::string& out);

int runEncode(const std::string& plain, const std::string& out) {
    UpdateFileKind kind;
    if (probeKind(plain, kind) != 0) {
        return cannotOpen(plain);
    }
    if (kind != UpdateFileKind::Plain) {
        return fail(plain, "not a plain update file (its fifth byte is not ':')");
    }
    ReadResult r = readUpdateFile(plain, false);
    if (r.status != 0) {
        return r.status;
    }
    return writeEncoded(r.records, out);
}

// The records' encoded form written to `out`, then read back the way the update will.
int writeEncoded(const std::vector<UpdateRecord>& records, const std::string& out) {
    std::vector<uint8_t> bytes = encodeUpdateFile(records);
    // A file (or a new name) is written beside itself, synced and renamed, so that a failed write
    // leaves the file that was there as it was; a device or a FIFO is written as it is.
    struct stat st {};
    if (::stat(out.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        std::string reason;
        if (!posixFileStore().replaceWith(out, std::string(bytes.begin(), bytes.end()), reason)) {
            return fail(out, "cannot create the file: " + reason);
        }
        return readBack(records, out);
    }
    std::FILE* f = std::fopen(out.c_str(), "wb");
    if (f == nullptr) {
        return fail(out, std::string("cannot create the file: ") + std::strerror(errno));
    }
    errno = 0;
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    int writeErrno = errno;
    if (std::fclose(f) != 0 && written) {
        written = false;
        writeErrno = errno;
    }
    if (!written) {
        return fail(out, std::string("write error: ") +
                             (writeErrno != 0 ? std::strerror(writeErrno) : "short write"));
    }
    return readBack(records, out);
}

// The file just written read back the way the update will.
int readBack(const std::vector<UpdateRecord>& records, const std::string& out) {
    ReadResult back = readUpdateFile(out, false);
    if (back.status != 0 || back.kind != UpdateFileKind::Encoded || back.records != records) {
        return fail(out, "the encoded file does not read back as its records");
    }
    UpdateFileName name = checkUpdateFileName(out);
    if (!name.accepted) {
        std::fprintf(stderr, "korvald-upd: %s: warning: %s; the update refuses such a file\n",
                     out.c_str(), name.reason.c_str());
    }
    std::printf("%s: %zu records encoded\n", out.c_str(), records.size());
    return 0;
}

// Every page of the image that holds a byte other than 0xFF (erased flash), whole.
int runImage(const std::string& image, const std::string& out) {
    std::string why;
    std::unique_ptr<OpenFile> f = openUpdateFileForReading(image, &why);
    if (f == nullptr) {
        return fail(image, "cannot open the file: " + why);
    }
    std::string read;
    int error = 0;
    if (!f->read(0, kProgramMemoryEnd + 1, read, error)) {
        return fail(image, "read error");
    }
    const std::vector<uint8_t> bytes(read.begin(), read.end());
    const std::size_t n = bytes.size();
    if (n > kProgramMemoryEnd) {
        return fail(image, "larger than the program memory (16384 bytes)");
    }
    std::vector<UpdateRecord> records;
    for (uint32_t page = 0; page * kPageSize < n; ++page) {
        const uint32_t start = page * kPageSize;
        const uint32_t end = std::min<uint32_t>(start + kPageSize, static_cast<uint32_t>(n));
        bool used = false;
        for (uint32_t a = start; a < end && !used; ++a) {
            used = bytes[a] != 0xFF;
        }
        for (uint32_t a = start; used && a < end; ++a) {
            records.push_back({static_cast<uint16_t>(a), bytes[a]});
        }
    }
    if (records.empty()) {
        return fail(image, "the image holds no byte to program (empty, or erased bytes only)");
    }
    return writeEncoded(records, out);
}

int run(const std::vector<std::string>& args) {
    if (args.size() == 2 && args[0] == "check") {
        return runCheck(args[1]);
    }
    if (args.size() == 2 && args[0] == "decode") {
        return runDecode(args[1]);
    }
    if (args.size() == 3 && args[0] == "encode") {
        return runEncode(args[1], args[2]);
    }
    if (args.size() == 3 && args[0] == "image") {
        return runImage(args[1], args[2]);
    }
    std::fputs(kUsage, stderr);
    return 2;
}

// A report or a decoded file that did not reach its place is no success.
int finishOutput(int status) {
    errno = 0;
    bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    int error = errno;
    if (std::fclose(stdout) != 0 && !failed) {
        failed = true;
        error = errno;
    }
    if (!failed) {
        return status;
    }
    fail("standard output", std::string("write error: ") +
                                (error != 0 ? std::strerror(error) : "the output is incomplete"));
    return status == 0 ? 1 : status;
}

} // namespace

int main(int argc, char** argv) {
    platform().files = &posixFileStore();
    platform().places = &posixPlaces();
    return finishOutput(run(std::vector<std::string>(argv + 1, argv + argc)));
}
