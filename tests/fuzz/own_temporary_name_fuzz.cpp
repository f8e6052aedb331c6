// A directory entry's name, which any program that may write the folder
// chooses, against the name telvarctl gives its temporary files: the input is
// the configuration file's name, a NUL, the entry's name. Only "." + file +
// ".telvarctl-" + six letters or digits counts as its own, and every name it
// makes that way does.
#include <string>

#include "fuzz/FuzzTarget.h"
#include "sensors/veskCfgCmds/OwnTemporaryFile.h"

namespace {

bool alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

KELVO_FUZZ_TARGET(own_temporary_name) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\0');
    const std::string fileName = input.substr(0, cut);
    const std::string entry = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    const std::string prefix = "." + fileName + ".telvarctl-";
    if (isOwnTemporaryName(entry, fileName)) {
        FUZZ_CHECK(entry.size() == prefix.size() + 6 && entry.compare(0, prefix.size(), prefix) == 0);
        for (std::size_t k = prefix.size(); k < entry.size(); ++k) FUZZ_CHECK(alnum(entry[k]));
    }
    // A name made the way telvarctl makes it, from the entry's first bytes.
    std::string made = prefix;
    for (std::size_t k = 0; k < 6; ++k) {
        const char c = k < entry.size() ? entry[k] : 'x';
        made += alnum(c) ? c : 'q';
    }
    FUZZ_CHECK(isOwnTemporaryName(made, fileName));
    return 0;
}
