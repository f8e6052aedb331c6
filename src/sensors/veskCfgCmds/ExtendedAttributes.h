#ifndef KELVO_SENSORS_VESKCFGCMDS_EXTENDEDATTRIBUTES_H
#define KELVO_SENSORS_VESKCFGCMDS_EXTENDEDATTRIBUTES_H

#include <string>

// Copies the extended attributes of the file at from (not following a final
// symbolic link) onto the open file to, so ACLs, security labels and user
// attributes survive a replace. An attribute this process may not read or
// set, or that the file system does not take, is left out; false, with errno
// set, on any other failure.
bool copyExtendedAttributes(const std::string& from, int to);

#endif
