#pragma once
// Where the program's files are: the working folder that relative names are taken from, the
// user's own folders, and the folders of the program's data. The seam to the working directory
// and the environment, so that nothing below the front ends asks the system itself.
#include <string>
#include <vector>

namespace korvald {

struct Places {
    virtual ~Places() = default;

    // The working folder by its full name; false with the system's reason when it has none.
    virtual bool workingFolder(std::string& folder, std::string& reason) = 0;
    // The folder made the working one; false when it cannot be (the working folder stays).
    virtual bool enterFolder(const std::string& folder) = 0;

    // The user's folder of the program's settings (korvald.conf, the port numbers) and of its
    // state (the backups); empty when the system names none.
    virtual std::string configFolder() = 0;
    virtual std::string stateFolder() = 0;

    // The folders the program's own data files (the help page) are looked for in, first to last;
    // an empty one is the working folder, where a file goes by its name alone.
    virtual std::vector<std::string> dataFolders() = 0;
};

// The installed places; where none are, none known: no working folder ("no places installed"),
// no user's folder, no data folder.
Places& places();

// The first of the data folders holding a regular file of that name that can be read, as its
// path (the name alone in the working folder); empty when none does.
std::string findDataFile(const std::string& name);

} // namespace korvald
