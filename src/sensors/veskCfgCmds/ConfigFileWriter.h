#ifndef KELVO_SENSORS_VESKCFGCMDS_CONFIGFILEWRITER_H
#define KELVO_SENSORS_VESKCFGCMDS_CONFIGFILEWRITER_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "util/ParamValue.h"

// Replaces the text of the regular file at path. Where it can, as one step:
// the bytes go to a temporary file in the same directory, which is synced
// and renamed over path; on any failure the temporary file is removed and
// path is left as it was, so a reader (the daemon at its next start) sees
// the old file or the new one, never a part. The new file keeps the old
// one's mode, extended attributes and, where this process may set them, its
// owner and group; a file that did not exist gets what a plain create would
// give. A file with more than one name, or one that cannot be renamed over
// (a mount point, a directory that may not change), is written where it is
// instead, once room for the new text is made (reserved, or where the file
// system cannot reserve, written past the old end first); a shorter text
// goes in filled up to the old length with a comment and is then cut to
// length, so the file holds a whole configuration before the new text goes
// over the old one and after. Not while it does: that write has no old copy
// to fall back on, so a process killed inside it (by SIGKILL, which nothing
// holds; a window of microseconds at a configuration's size), or a system
// that crashes before it is synced, can leave the new text's beginning over
// the old one's tail, on every name. Anything but a regular file (device,
// FIFO, socket, directory) is refused and left untouched. When path is a
// symbolic link, the file it leads to is written (in that file's directory)
// and the link stays. Signals that would end the process are held meanwhile
// (StopSignalHold); one that came before the new text is put in place makes
// it stop with the old file as it was (errno EINTR). On failure, problem
// (when given) tells why.
bool replaceFile(const std::string& path, const std::string& bytes, std::string* problem = nullptr);

// Removes the temporary files that replaceFile of path left behind when its
// process was killed, beside the file path leads to (see OwnTemporaryFile:
// only files of that name whose writer's lock is gone). Safe beside any
// writer, whatever lock file it used. Returns the paths removed.
std::vector<std::string> removeStaleTemporaryFiles(const std::string& path);

// For test builds: called once the new text is written but not yet in
// place (before the rename, or before the cut of a write in place), where
// a stop hurts most. Null (the default) for none.
using ReplaceFilePause = void (*)();
void setReplaceFilePause(ReplaceFilePause pause);

// For test builds: how room for a write in place is reserved, as
// fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length) does (the default, also
// when null); one that fails with EOPNOTSUPP stands for a file system
// without it.
using ReserveRoom = int (*)(int fd, off_t length);
void setReserveRoom(ReserveRoom reserve);

// Writes store in the configuration text format to path with replaceFile,
// after checking that the text reads back into the same values.
bool writeConfigFile(const std::string& path, const Cfg::ParamValStore& store, std::string* problem = nullptr);

#endif
