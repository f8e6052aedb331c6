#include "sensors/veskCfgCmds/ExtendedAttributes.h"

#include <sys/types.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

namespace {

// Fills out with what call gives the way the attribute calls want it: size 0
// asks for the length. A length that grew meanwhile (ERANGE) is asked again;
// the kernel caps names and values at 64 KiB, so the buffer stays small.
template <typename Call>
bool readSized(Call call, std::string& out) {
    constexpr int ATTEMPTS = 4;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        const ssize_t size = call(nullptr, 0);
        if (size < 0) return false;
        out.assign(static_cast<size_t>(size), '\0');
        if (size == 0) return true;
        const ssize_t got = call(&out[0], out.size());
        if (got >= 0) {
            out.resize(static_cast<size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;
    }
    errno = ERANGE;
    return false;
}

// Attributes of namespaces that are not this process's to read or set, or
// that the new file's file system does not know, or that went meanwhile.
bool leftOut(int err) { return err == ENOTSUP || err == EPERM || err == EACCES || err == ENODATA; }

}  // namespace

bool copyExtendedAttributes(const std::string& from, int to) {
    std::string names;
    if (!readSized([&](char* buf, size_t size) { return llistxattr(from.c_str(), buf, size); }, names)) {
        return errno == ENOTSUP;  // a file system without attributes: none to copy
    }
    // The list is names each ended by a NUL.
    for (size_t start = 0; start < names.size();) {
        const std::string name(names.c_str() + start);
        start += name.size() + 1;
        std::string value;
        const bool got = readSized(
            [&](char* buf, size_t size) { return lgetxattr(from.c_str(), name.c_str(), buf, size); }, value);
        if (!got || fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) {
            if (!leftOut(errno)) return false;
        }
    }
    return true;
}
