// The include graph flows one way: each folder of src/ includes only the floors below it, and the
// link and protocol never reach window code, not even through another header.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kRoot = KORVALD_SOURCE_DIR;

// Our own includes of a file, as paths relative to src/ (or to the top for sim/).
std::vector<std::string> includesOf(const fs::path& file) {
    std::vector<std::string> found;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t hash = line.find_first_not_of(" \t");
        if (hash == std::string::npos || line.compare(hash, 8, "#include") != 0) {
            continue;
        }
        std::size_t open = line.find('"', hash);
        std::size_t close = open == std::string::npos ? open : line.find('"', open + 1);
        if (close != std::string::npos) {
            found.push_back(line.substr(open + 1, close - open - 1));
        }
    }
    return found;
}

std::string folderOf(const std::string& include) {
    return include.substr(0, include.find('/'));
}

struct SourceFile {
    std::string name; // relative to src/, e.g. "link/line_driver.cpp"
    std::vector<std::string> includes;
};

std::vector<SourceFile> sources() {
    std::vector<SourceFile> files;
    for (const auto& entry : fs::recursive_directory_iterator(kRoot / "src")) {
        auto ext = entry.path().extension();
        if (ext == ".h" || ext == ".cpp") {
            files.push_back({fs::relative(entry.path(), kRoot / "src").generic_string(),
                             includesOf(entry.path())});
        }
    }
    return files;
}

// The folders each folder may include besides itself.
const std::map<std::string, std::set<std::string>> kAllowed = {
    {"platform", {}},
    {"common", {}},
    {"session", {"platform"}},
    {"link", {"platform", "common", "session"}},
    {"protocol", {"platform", "common", "session", "link"}},
    {"controller", {"platform", "common", "session"}},
    {"ui", {"platform", "common", "session", "link", "protocol", "controller"}},
    {"settings", {"platform", "common", "session", "link", "protocol", "controller", "ui"}},
    {"update", {"platform", "common", "session", "link", "protocol", "controller", "ui"}},
    {"governor", {"platform", "common", "session", "link", "protocol", "controller", "ui"}},
    {"app",
     {"platform", "common", "session", "link", "protocol", "controller", "ui", "settings", "update",
      "governor"}},
};

TEST(IncludeFloors, EachFolderIncludesOnlyTheFloorsBelowIt) {
    std::vector<SourceFile> files = sources();
    ASSERT_GT(files.size(), 40u);
    for (const SourceFile& f : files) {
        auto rule = kAllowed.find(folderOf(f.name));
        if (rule == kAllowed.end()) {
            continue; // the front ends may include anything below them
        }
        for (const std::string& inc : f.includes) {
            std::string folder = folderOf(inc);
            EXPECT_TRUE(folder == rule->first || rule->second.count(folder) != 0)
                << f.name << " includes " << inc;
        }
    }
}

TEST(IncludeFloors, OnlyTheDemoEntryIncludesTheSimulation) {
    for (const SourceFile& f : sources()) {
        for (const std::string& inc : f.includes) {
            if (folderOf(inc) == "sim") {
                EXPECT_EQ(f.name, "qt/demo_main.cpp") << f.name << " includes " << inc;
            }
        }
    }
}

// Follows includes through headers, so a window header cannot sneak in through another one.
TEST(IncludeFloors, LinkAndProtocolNeverReachWindowCode) {
    std::vector<SourceFile> files = sources();
    std::map<std::string, std::vector<std::string>> graph;
    for (const SourceFile& f : files) {
        graph[f.name] = f.includes;
    }
    for (const SourceFile& f : files) {
        std::string folder = folderOf(f.name);
        if (folder != "link" && folder != "protocol") {
            continue;
        }
        std::set<std::string> seen;
        std::vector<std::string> todo = f.includes;
        while (!todo.empty()) {
            std::string inc = todo.back();
            todo.pop_back();
            if (!seen.insert(inc).second) {
                continue;
            }
            EXPECT_NE(inc, "platform/dialogs.h") << f.name;
            EXPECT_NE(folderOf(inc), "ui") << f.name << " reaches " << inc;
            auto next = graph.find(inc);
            if (next != graph.end()) {
                todo.insert(todo.end(), next->second.begin(), next->second.end());
            }
        }
    }
}

// Saves go through the installed file store (platform/file_store.h), so that the settings reach
// the disk only as the front end allows.
TEST(IncludeFloors, SettingsMakeNoSystemCallsOfTheirOwn) {
    for (const auto& entry : fs::directory_iterator(kRoot / "src" / "settings")) {
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            for (const char* header : {"<unistd.h>", "<fcntl.h>", "<dirent.h>", "<sys/"}) {
                EXPECT_EQ(line.find(std::string("#include ") + header), std::string::npos)
                    << entry.path() << ": " << line;
            }
        }
    }
}

TEST(IncludeFloors, SimulationHoldsNoScriptInterpreter) {
    for (const auto& entry : fs::directory_iterator(kRoot / "sim")) {
        EXPECT_EQ(entry.path().filename().string().find("script"), std::string::npos)
            << entry.path();
    }
}

} // namespace
