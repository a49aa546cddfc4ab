/*
 * Stands in for both the file store and the folder lookup, keeping each file as a string in one
 * map keyed by full name. Path arguments to the file operations pass through full(), so the
 * working folder at the moment of the call decides what a relative name means. Opened files hold a
 * name and go back to the map for each read or write, so they see later changes and fail once the
 * entry is gone. Tests can fill or inspect the public members directly, using full names as keys.
 */
#pragma once
// A file store and places held in memory, as a front end without a POSIX file system would give
// them: what the program does to its files and folders shows here, and nothing reaches the disk.
// Relative names are taken from its own working folder.
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_store.h"
#include "platform/places.h"

namespace korvald::testutil {

class MemoryDisk : public FileStore, public Places {
  public:
    std::map<std::string, std::string> files; // by full name
    // An entry here wins over files in openToRead, so a refused name needn't exist. Other
    // operations ignore it.
    std::map<std::string, FileRead> refusals; // names that look like something else to a read
    std::vector<std::string> removed;
    std::string working = "/start";
    std::vector<std::string> entered; // every folder made the working one
    std::string config = "/home/u/.config/korvald-setup";
    std::string state = "/home/u/.local/state/korvald-setup";
    std::vector<std::string> data = {"", "/usr/share/korvald-setup"};

    // With the working folder "/start", "a.cfg" becomes "/start/a.cfg", while "/x/a.cfg" stays as
    // it is. Dots and doubled slashes are not resolved, so two spellings of one path are two
    // different keys.
    std::string full(const std::string& path) const {
        return !path.empty() && path[0] == '/' ? path : working + "/" + path;
    }

    bool replaceWith(const std::string& path, const std::string& text, std::string&) override {
        files[full(path)] = text;
        return true;
    }
    // An existing file keeps its contents, and the reason is the system's text for EEXIST.
    bool createNew(const std::string& path, const std::string& text, std::string& reason) override {
        if (files.count(full(path)) != 0) {
            reason = std::strerror(EEXIST);
            return false;
        }
        files[full(path)] = text;
        return true;
    }
    // Folders have no entries of their own; they exist only as the leading part of file names, so
    // there is nothing to make.
    bool makeFolders(const std::string&, std::string&) override { return true; }
    bool exists(const std::string& path) override { return files.count(full(path)) != 0; }
    // Lists direct children in name order. For "/start", "/start/a" is found as "a", but
    // "/start/logs/b" is skipped because another slash follows the lead.
    std::vector<FileInFolder> regularFilesIn(const std::string& folder) override {
        std::vector<FileInFolder> found;
        const std::string lead = full(folder) + "/";
        for (const auto& [name, bytes] : files) {
            if (name.rfind(lead, 0) == 0 && name.find('/', lead.size()) == std::string::npos) {
                found.push_back({name.substr(lead.size()), 0});
            }
        }
        return found;
    }
    // No times are kept; the result only says whether the file is there.
    bool setModified(const std::string& path, std::int64_t) override { return exists(path); }
    void removeLeftoverTemporaries(const std::string&, std::int64_t) override {}
    void remove(const std::string& path) override {
        // The request is recorded even when no such file exists.
        removed.push_back(full(path));
        files.erase(full(path));
    }

    OpenedFile openToRead(const std::string& path, Links) override {
        OpenedFile opened;
        const std::string name = full(path);
        if (auto refused = refusals.find(name); refused != refusals.end()) {
            opened.outcome = refused->second;
            // Only OpenFailed carries an error number and text; other refusals are told by the
            // outcome alone.
            if (opened.outcome == FileRead::OpenFailed) {
                opened.error = EACCES;
                opened.reason = std::strerror(EACCES);
            }
            return opened;
        }
        if (files.count(name) == 0) {
            opened.outcome = FileRead::OpenFailed;
            opened.error = ENOENT;
            opened.reason = std::strerror(ENOENT);
            return opened;
        }
        // The size is that at opening and doesn't follow later writes.
        opened.size = files[name].size();
        opened.file = std::make_unique<File>(*this, name, false);
        return opened;
    }
    std::unique_ptr<OpenFile> openToPatch(const std::string& path, Patching how) override {
        const std::string name = full(path);
        const bool there = files.count(name) != 0;
        // Patching::Existing needs the file to be there, and any other mode needs it to be absent;
        // a mismatch gives null.
        if (there != (how == Patching::Existing)) {
            return nullptr;
        }
        // Indexing creates an empty entry for a new file and leaves an existing one unchanged.
        files[name];
        return std::make_unique<File>(*this, name, true);
    }
    std::unique_ptr<OpenFile> createUnique(const std::string& folder, const std::string& prefix,
                                           const std::string& suffix, std::string& path,
                                           std::string&) override {
        // The counter goes up before use and is never reset, so the first name made with prefix
        // "p" and suffix ".t" in "/start" is "/start/p100001.t".
        path = full(folder) + "/" + prefix + std::to_string(100000 + ++made_) + suffix;
        files[path];
        return std::make_unique<File>(*this, path, true);
    }

    bool workingFolder(std::string& folder, std::string&) override {
        folder = working;
        return true;
    }
    bool enterFolder(const std::string& folder) override {
        entered.push_back(folder);
        // The name is stored as given, without full(), so it should start with a slash for later
        // relative names to become full ones.
        working = folder;
        return true;
    }
    std::string configFolder() override { return config; }
    std::string stateFolder() override { return state; }
    std::vector<std::string> dataFolders() override { return data; }

  private:
    class File : public OpenFile {
      public:
        File(MemoryDisk& disk, std::string name, bool writable)
            : disk_(disk), name_(std::move(name)), writable_(writable) {}
        bool read(std::uint64_t offset, std::size_t count, std::string& bytes,
                  int& error) override {
            // Looking the name up anew means a file removed while open gives EIO instead of a
            // dangling reference.
            auto file = disk_.files.find(name_);
            if (file == disk_.files.end()) {
                error = EIO;
                return false;
            }
            // Reading at or past the end succeeds with no bytes, and a read across the end is cut
            // short: 4 bytes from offset 8 of a 10-byte file give 2.
            bytes = offset < file->second.size() ? file->second.substr(offset, count) : "";
            return true;
        }
        bool write(std::uint64_t offset, const std::string& bytes) override {
            auto file = disk_.files.find(name_);
            if (!writable_ || file == disk_.files.end()) {
                return false;
            }
            std::string& held = file->second;
            // A write past the end first fills the gap with zero bytes: 2 bytes at offset 5 of a
            // 3-byte file make it 7 long, with bytes 3 and 4 zero.
            if (held.size() < offset + bytes.size()) {
                held.resize(offset + bytes.size(), '\0');
            }
            held.replace(offset, bytes.size(), bytes);
            return true;
        }

      private:
        // The disk must outlive every file opened from it.
        MemoryDisk& disk_;
        std::string name_;
        bool writable_;
    };
    int made_ = 0;
};

} // namespace korvald::testutil
