/*
 * Looks for a backup by listing its folder and comparing names exactly, and words the refusal for
 * when it is missing.
 */
#include "ui/backup_check.h"

#include "platform/platform.h"

namespace korvald {

bool backupStillThere(const std::string& backupPath) {
    FileStore* files = platform().files;
    const std::size_t slash = backupPath.find_last_of('/');
    // Without a file store or a slash in the path there is no folder to list, so the backup counts
    // as gone.
    if (files == nullptr || slash == std::string::npos) {
        return false;
    }
    const std::string folder = backupPath.substr(0, slash);
    const std::string file = backupPath.substr(slash + 1);
    for (const FileStore::FileInFolder& f : files->regularFilesIn(folder)) {
        if (f.name == file) {
            return true;
        }
    }
    return false;
}

std::string backupGoneText(const std::string& backupPath) {
    return "The backup " + backupPath +
           " is gone; nothing was written to the controller. Start again to make a new one.";
}

} // namespace korvald
