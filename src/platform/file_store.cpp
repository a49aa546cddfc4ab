#include "platform/file_store.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/platform.h"

namespace korvald {

namespace {

constexpr const char* kNoStore = "no file store installed";

struct NoFileStore : FileStore {
    bool replaceWith(const std::string&, const std::string&, std::string& reason) override {
        reason = kNoStore;
        return false;
    }
    bool createNew(const std::string&, const std::string&, std::string& reason) override {
        reason = kNoStore;
        return false;
    }
    bool makeFolders(const std::string&, std::string& reason) override {
        reason = kNoStore;
        return false;
    }
    bool exists(const std::string&) override { return false; }
    std::vector<FileInFolder> regularFilesIn(const std::string&) override { return {}; }
    bool setModified(const std::string&, std::int64_t) override { return false; }
    void removeLeftoverTemporaries(const std::string&, std::int64_t) override {}
    void remove(const std::string&) override {}
    OpenedFile openToRead(const std::string&, Links) override {
        OpenedFile none;
        none.outcome = FileRead::OpenFailed;
        none.error = ENOSYS; // never taken for a missing file
        none.reason = kNoStore;
        return none;
    }
    std::unique_ptr<OpenFile> openToPatch(const std::string&, Patching) override { return nullptr; }
    std::unique_ptr<OpenFile> createUnique(const std::string&, const std::string&,
                                           const std::string&, std::string&,
                                           std::string& reason) override {
        reason = kNoStore;
        return nullptr;
    }
};

} // namespace

FileText FileStore::readWhole(const std::string& path, std::size_t limit, Links links) {
    FileText out;
    OpenedFile opened = openToRead(path, links);
    out.outcome = opened.outcome;
    out.error = opened.error;
    out.reason = std::move(opened.reason);
    out.size = opened.size;
    if (opened.outcome != FileRead::Read) {
        return out;
    }
    constexpr std::size_t kChunk = 4096;
    std::string chunk;
    for (;;) {
        int error = 0;
        if (!opened.file->read(out.text.size(), kChunk, chunk, error)) {
            out.outcome = FileRead::ReadFailed;
            out.error = error;
            out.reason = std::strerror(error);
            break;
        }
        if (chunk.empty()) {
            break;
        }
        out.text += chunk;
        if (limit > 0 && out.text.size() > limit) {
            out.outcome = FileRead::TooLarge;
            break;
        }
    }
    if (out.outcome != FileRead::Read) {
        out.text.clear();
    }
    return out;
}

FileStore& fileStore() {
    static NoFileStore none;
    FileStore* installed = platform().files;
    return installed != nullptr ? *installed : none;
}

} // namespace korvald
