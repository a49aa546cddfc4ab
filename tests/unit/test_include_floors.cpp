// The include graph flows one way: each folder of src/ includes only the floors below it, and the
// link and protocol never reach window code, not even through another header.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// The folders below the front ends, and the simulation beside them.
const char* const kBelowTheFrontEnds[] = {
    "src/platform", "src/common",   "src/session", "src/link",     "src/protocol", "src/controller",
    "src/ui",       "src/settings", "src/update",  "src/governor", "src/app",      "sim",
};

// Source text without its comments and the insides of its string and character literals, so that
// only code is looked at.
std::string codeOf(const std::string& text) {
    std::string code;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "//") == 0) {
            i = text.find('\n', i);
            if (i == std::string::npos) {
                break;
            }
            code += '\n';
        } else if (text.compare(i, 2, "/*") == 0) {
            i = text.find("*/", i + 2);
            if (i == std::string::npos) {
                break;
            }
            ++i;
            code += ' ';
        } else if (text[i] == '"' || text[i] == '\'') {
            const char quote = text[i];
            code += quote;
            for (++i; i < text.size() && text[i] != quote && text[i] != '\n'; ++i) {
                if (text[i] == '\\') {
                    ++i;
                }
            }
            code += quote;
        } else {
            code += text[i];
        }
    }
    return code;
}

bool identifierChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// Where `name` is called in the code as the system's function: unqualified, as std::name or as
// ::name, and followed by its arguments; a member (x.name(, p->name() or a function of ours
// (Ours::name() is not. With `qualifiedOnly`, only std::name and ::name count, for names that
// functions of ours share (open, remove).
std::vector<std::size_t> systemCalls(const std::string& code, const std::string& name,
                                     bool qualifiedOnly) {
    std::vector<std::size_t> found;
    for (std::size_t at = code.find(name); at != std::string::npos; at = code.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        if ((at > 0 && identifierChar(code[at - 1])) ||
            (end < code.size() && identifierChar(code[end]))) {
            continue;
        }
        const std::size_t paren = code.find_first_not_of(" \t", end);
        if (paren == std::string::npos || code[paren] != '(') {
            continue;
        }
        std::size_t before = at;
        while (before > 0 && (code[before - 1] == ' ' || code[before - 1] == '\t')) {
            --before;
        }
        const bool member = before > 0 && (code[before - 1] == '.' ||
                                           (before > 1 && code.compare(before - 2, 2, "->") == 0));
        if (member) {
            continue;
        }
        bool qualified = false;
        if (before > 1 && code.compare(before - 2, 2, "::") == 0) {
            std::size_t scope = before - 2;
            std::size_t start = scope;
            while (start > 0 && identifierChar(code[start - 1])) {
                --start;
            }
            const std::string qualifier = code.substr(start, scope - start);
            if (!qualifier.empty() && qualifier != "std") {
                continue; // a function of ours
            }
            qualified = true;
        }
        if (qualified || !qualifiedOnly) {
            found.push_back(at);
        }
    }
    return found;
}

std::size_t lineAt(const std::string& code, std::size_t at) {
    return 1 + static_cast<std::size_t>(std::count(code.begin(), code.begin() + at, '\n'));
}

// Files, folders and the environment go through the installed platform (platform/file_store.h,
// platform/places.h), so that a front end without a POSIX file system (a browser's) runs the same
// code: nothing below the front ends includes a system header of files or asks the system itself.
TEST(IncludeFloors, BelowTheFrontEndsFilesFoldersAndTheEnvironmentGoThroughThePlatform) {
    const char* const headers[] = {"<unistd.h>", "<fcntl.h>",    "<dirent.h>",
                                   "<sys/",      "<filesystem>", "<fstream>"};
    const char* const calls[] = {
        "fopen",    "freopen", "fdopen",  "fclose",   "fread",         "fwrite",    "fseek",
        "fseeko",   "ftell",   "ftello",  "rewind",   "fgets",         "getc",      "fgetc",
        "ungetc",   "tmpfile", "tmpnam",  "getenv",   "secure_getenv", "setenv",    "putenv",
        "unsetenv", "chdir",   "fchdir",  "getcwd",   "readlink",      "unlink",    "unlinkat",
        "rmdir",    "mkdir",   "mkstemp", "mkostemp", "mkstemps",      "mkostemps", "mkdtemp",
        "stat",     "lstat",   "fstat",   "fstatat",  "opendir",       "realpath",  "creat",
        "openat",   "pread",   "pwrite",  "system",   "popen",
    };
    const char* const sharedNames[] = {"open",  "remove", "rename", "access",
                                       "close", "read",   "write"};
    std::size_t files = 0;
    for (const char* folder : kBelowTheFrontEnds) {
        ASSERT_TRUE(fs::is_directory(kRoot / folder)) << folder;
        for (const auto& entry : fs::recursive_directory_iterator(kRoot / folder)) {
            const auto ext = entry.path().extension();
            if (ext != ".h" && ext != ".cpp") {
                continue;
            }
            ++files;
            const std::string name = fs::relative(entry.path(), kRoot).generic_string();
            std::ifstream in(entry.path());
            std::string line;
            while (std::getline(in, line)) {
                for (const char* header : headers) {
                    EXPECT_EQ(line.find(std::string("#include ") + header), std::string::npos)
                        << name << ": " << line;
                }
            }
            std::ifstream whole(entry.path());
            const std::string code = codeOf(std::string(std::istreambuf_iterator<char>(whole), {}));
            for (const char* call : calls) {
                for (std::size_t at : systemCalls(code, call, false)) {
                    ADD_FAILURE() << name << ":" << lineAt(code, at) << " calls " << call;
                }
            }
            for (const char* call : sharedNames) {
                for (std::size_t at : systemCalls(code, call, true)) {
                    ADD_FAILURE() << name << ":" << lineAt(code, at) << " calls " << call;
                }
            }
        }
    }
    EXPECT_GT(files, 100u);
}

// The scan itself: what counts as a call of the system's function and what does not.
TEST(IncludeFloors, TheScanTellsTheSystemsCallsFromOurs) {
    struct Case {
        const char* code;
        const char* name;
        bool qualifiedOnly;
        std::size_t calls;
    };
    const Case cases[] = {
        {"int fd = ::open(p, O_RDONLY);", "open", true, 1},
        {"std::remove(p.c_str());", "remove", true, 1},
        {"files.remove(p); files->remove(p); fileStore().remove(p);", "remove", true, 0},
        {"bool SimSerial::open(const std::string& name) {", "open", true, 0},
        {"virtual bool open(const std::string& name) = 0;", "open", true, 0},
        {"const char* home = getenv(\"HOME\");", "getenv", false, 1},
        {"const char* home = std::getenv (\"HOME\");", "getenv", false, 1},
        {"if (::lstat(path.c_str(), &st) != 0) {", "lstat", false, 1},
        {"struct stat st {}; status(); stat_(x); fstat(fd, &st);", "stat", false, 0},
        {"// chdir(here) as the dialog did", "chdir", false, 0},
        {"reason = \"getcwd(...) failed\";", "getcwd", false, 0},
        {"places().enterFolder(dir); world_.access(true);", "access", true, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(systemCalls(codeOf(c.code), c.name, c.qualifiedOnly).size(), c.calls) << c.code;
    }
}

TEST(IncludeFloors, SimulationHoldsNoScriptInterpreter) {
    for (const auto& entry : fs::directory_iterator(kRoot / "sim")) {
        EXPECT_EQ(entry.path().filename().string().find("script"), std::string::npos)
            << entry.path();
    }
}

} // namespace
