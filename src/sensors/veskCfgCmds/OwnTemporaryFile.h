#ifndef KELVO_SENSORS_VESKCFGCMDS_OWNTEMPORARYFILE_H
#define KELVO_SENSORS_VESKCFGCMDS_OWNTEMPORARYFILE_H

#include <climits>
#include <cstddef>
#include <string>
#include <vector>

#include "util/FdHandle.h"

// The temporary file a write of a configuration file goes through, beside
// that file. Its name is one no other program makes (".", the file's name,
// ".telvarctl-" and six random letters or digits; where that would be longer
// than the directory's file system takes, the file's name in it is cut to
// fit), and an flock on it is held from its creation until the object goes
// (after the rename or the removal), so such a file whose lock can be taken
// was left by a run that is gone, whichever lock file that run used.
class OwnTemporaryFile {
public:
    OwnTemporaryFile() = default;
    OwnTemporaryFile(const OwnTemporaryFile&) = delete;
    OwnTemporaryFile& operator=(const OwnTemporaryFile&) = delete;

    // Creates a new, empty one for the file fileName in directory, and locks
    // it. False with errno set on failure.
    bool create(const std::string& directory, const std::string& fileName);
    // The descriptor to write through, open until closeWritten.
    int fd() const { return written.get(); }
    // Closes that descriptor, for the error a close may give; the lock stays.
    bool closeWritten();
    const std::string& path() const { return name; }

private:
    FdHandle written;
    FdHandle lockHolder;  // the same open file, so the lock outlives closeWritten
    std::string name;
};

// The name OwnTemporaryFile gives the temporary files of the file fileName
// in a directory whose names may be longestName bytes long, with six Xs in
// place of the random characters.
std::string ownTemporaryNamePattern(const std::string& fileName, size_t longestName = NAME_MAX);

// Whether a directory entry's name is one OwnTemporaryFile makes for the
// file fileName there: any other program's file in that directory may bear
// any name.
bool isOwnTemporaryName(const std::string& entry, const std::string& fileName, size_t longestName = NAME_MAX);

// Removes the temporary files of the file fileName in directory left by runs
// that are gone: regular files of this user bearing the name above, with one
// name and no set-id bit, whose lock can be taken. An entry of another kind
// is never opened (a writer waiting on a FIFO would be let go), nor a
// symbolic link followed. A file system without locks keeps them all.
// Returns the paths removed.
std::vector<std::string> removeStaleOwnTemporaryFiles(const std::string& directory, const std::string& fileName);

#endif
