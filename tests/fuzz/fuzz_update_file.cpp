// Feeds arbitrary bytes to the update file reader as a plain and as an encoded file, and checks
// that whatever a plain file yields survives the encoder and decoder unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "platform/platform.h"
#include "posix/posix_file_store.h"
#include "update/update_file.h"

using namespace korvald;

namespace {

// Set once by LLVMFuzzerInitialize before the first input; every input then overwrites the same
// two files in it, so nothing piles up during a run.
std::string gDir;

std::string pathIn(const char* name) {
    return gDir + "/" + name;
}

// The file is closed even after a short write, and a failing close counts as failure because
// buffered bytes may reach the disk only then.
bool writeFile(const std::string& path, const uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// Little-endian: bytes 78 56 34 12 (hex) give 0x12345678. With fewer than four bytes left the
// result is `missing`: offset 88 in a 91-byte file needs 92. The top byte is widened before its
// shift, since as a signed int it could overflow.
uint32_t wordAt(const std::vector<uint8_t>& b, std::size_t offset, uint32_t missing) {
    if (offset + 4 > b.size()) {
        return missing;
    }
    return b[offset] | b[offset + 1] << 8 | b[offset + 2] << 16 | uint32_t(b[offset + 3]) << 24;
}

// An Encoded file is read with the fileKey already in the reader. Parse results are ignored: a bad
// record is fine here, an overlong line is not.
void readAll(UpdateFileReader& reader, const std::string& path, UpdateFileKind kind) {
    if (openForProgramming(reader, path, kind) != UpdateOpenResult::Opened) {
        return;
    }
    while (nextLine(reader)) {
        if (reader.lineLength >= kLineBufferSize) {
            std::abort();
        }
        UpdateRecord record;
        parseRecord(currentLine(reader), record);
    }
    closeUpdateFiles(reader);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/korvald-fuzz-upd-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::abort();
    }
    gDir = pattern;
    platform().files = &posixFileStore();
    platform().places = &posixPlaces();
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(gDir, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string input = pathIn("in.upd");
    if (!writeFile(input, data, size)) {
        std::abort();
    }
    const std::vector<uint8_t> bytes(data, data + size);
    std::string text(bytes.begin(), bytes.end());

    // The parsers also get the raw input directly, with NULs and line breaks that splitting into
    // lines could keep from them.
    UpdateRecord record;
    parseRecord(text, record);
    compatibleVersionsFromName(shortName(text));

    UpdateFileReader reader;
    reader.tempFolder = gDir;
    UpdateFileKind kind;
    // The file was just written, so probing must succeed whatever the bytes are; only the kind may
    // vary.
    if (probeKind(input, kind) != 0) {
        std::abort();
    }

    // The file check must agree with the sum over the same bytes in memory.
    UpdateMessage failure;
    bool passed = checkEncodedFile(reader, input, failure) == 0;
    uint32_t key = updateFileKey(wordAt(bytes, 88, 0xFFFFFFFF));
    // Both verdicts must match, so wrongly accepting aborts as much as wrongly rejecting. A file
    // too short for either word uses 0xFFFFFFFF in its place.
    if (passed != (encodedCheckSum(bytes) == (wordAt(bytes, 80, 0xFFFFFFFF) ^ key))) {
        std::abort();
    }
    reader.fileKey = key; // decode even what fails the check
    readAll(reader, input, UpdateFileKind::Encoded);

    if (openForProgramming(reader, input, UpdateFileKind::Plain) != UpdateOpenResult::Opened) {
        std::abort();
    }
    std::vector<UpdateRecord> records;
    RecordCheck rc = checkAllRecords(reader, &records);
    closeUpdateFiles(reader);
    if (rc.error != UpdateFileError::None) {
        return 0;
    }
    // A file that passes programs every page once: no page's records come back.
    if (rc.pagePrograms != rc.pages.count()) {
        std::abort();
    }

    std::vector<uint8_t> encoded = encodeUpdateFile(records);
    const std::string out = pathIn("out.upd");
    // The order matters: `kind` still holds the input's kind until probeKind has looked at the new
    // file.
    if (!writeFile(out, encoded.data(), encoded.size()) || probeKind(out, kind) != 0 ||
        kind != UpdateFileKind::Encoded || checkEncodedFile(reader, out, failure) != 0 ||
        openForProgramming(reader, out, UpdateFileKind::Encoded) != UpdateOpenResult::Opened) {
        std::abort();
    }
    std::vector<UpdateRecord> decoded;
    RecordCheck back = checkAllRecords(reader, &decoded);
    closeUpdateFiles(reader);
    if (back.error != UpdateFileError::None || decoded != records ||
        back.pagePrograms != rc.pagePrograms) {
        std::abort();
    }
    return 0;
}
