#pragma once
// The user's files in the page's worker: the POSIX file store's rules on emscripten's in-memory
// file system, with every change under the folders the page keeps (in the origin's private file
// system) told to the page, and the places of those folders.
//
// The hook: after each successful change of a file below /start, /config or /state the store
// calls, synchronously on the worker's thread,
//     Module.korvaldPersist(path, bytes)
// path: the file's full name (a String, relative names taken from the working folder, "." and
// ".." resolved, a symbolic link's target where a save follows one); bytes: a Uint8Array copy of
// the file's whole contents as it now is, or null when the file was removed. A module without
// the function is told nothing. A save's temporary file is never told, only the name it is
// renamed to; nor are the uniquely named temporaries of createUnique.
#include <string>

#include "platform/file_store.h"
#include "platform/places.h"

namespace korvald::web {

// The folders the page keeps between visits.
inline constexpr const char* kStartFolder = "/start"; // blsetup.cfg, the simulated memory
inline constexpr const char* kConfigFolder = "/config/korvald-setup";
inline constexpr const char* kStateFolder = "/state/korvald-setup"; // the backups
inline constexpr const char* kDataFolder = "/data";

// The store the page's worker installs (platform().files). Made once; it sets the process's
// umask to 022, as a user's session has it, where emscripten's starts at 0777.
FileStore& webFileStore();

// The places the page's worker installs (platform().places): the working folder as the run has
// it, config and state folders as above, data folders "" and /data.
Places& webPlaces();

// The program's start: /start (made when missing) becomes the working folder. A scripted run
// keeps the folder its --dir names.
bool enterStartFolder();

// The full name of path (from the working folder when relative) with "." and ".." resolved and
// no repeated or trailing slash; empty when the working folder cannot be told.
std::string fullName(const std::string& path);

// Whether a full name lies below one of the folders the page keeps (/start, /config, /state).
bool keptByPage(const std::string& full);

} // namespace korvald::web
