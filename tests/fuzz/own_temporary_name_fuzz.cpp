// A directory entry's name, which any program that may write the folder
// chooses, against the names telvarctl gives its temporary files: the input
// is the configuration file's name, a NUL, the entry's name. Properties, for
// a file system's usual longest name and shorter ones (which cut the file's
// name in the temporary one):
// - every name the tool makes for the file is its own, and fits;
// - a name without the tool's marker, one that another program derives from
//   the tool's (a backup, a swap file, one character more or less), and one
//   the tool makes for another file are never its own.
#include <string>

#include "fuzz/FuzzTarget.h"
#include "sensors/veskCfgCmds/OwnTemporaryFile.h"

namespace {

const std::string MARKER = ".telvarctl-";
constexpr std::size_t LONGEST_NAMES[] = {NAME_MAX, 143, 40};

bool alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The pattern with its Xs filled as mkostemp fills them, from seed's bytes.
std::string filled(std::string pattern, const std::string& seed) {
    std::size_t k = 0;
    for (std::size_t at = pattern.size() - 6; at < pattern.size(); ++at, ++k) {
        const char c = k < seed.size() ? seed[k] : 'x';
        pattern[at] = alnum(c) ? c : 'q';
    }
    return pattern;
}

// Whether the tool's name for fileName holds all of it.
bool whole(const std::string& fileName, std::size_t longest) {
    return ownTemporaryNamePattern(fileName, longest).size() == 1 + fileName.size() + MARKER.size() + 6;
}

}  // namespace

KELVO_FUZZ_TARGET(own_temporary_name) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\0');
    const std::string fileName = input.substr(0, cut);
    const std::string entry = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    if (fileName.empty() || fileName.find('/') != std::string::npos) return 0;  // no file's name
    for (const std::size_t longest : LONGEST_NAMES) {
        const std::string made = filled(ownTemporaryNamePattern(fileName, longest), entry);
        FUZZ_CHECK(isOwnTemporaryName(made, fileName, longest));
        FUZZ_CHECK(made.size() <= longest);
        FUZZ_CHECK(made.find('/') == std::string::npos);

        if (entry.find(MARKER) == std::string::npos || entry.front() != '.') {
            FUZZ_CHECK(!isOwnTemporaryName(entry, fileName, longest));
        }
        for (const std::string& derived : {made + "~", made + ".swp", "#" + made + "#", made.substr(1),
                                           made.substr(0, made.size() - 1), made + "a"}) {
            FUZZ_CHECK(!isOwnTemporaryName(derived, fileName, longest));
        }
        const bool anotherFile = !entry.empty() && entry != fileName && entry.find('/') == std::string::npos;
        if (anotherFile && whole(fileName, longest) && whole(entry, longest)) {
            const std::string othersName = filled(ownTemporaryNamePattern(entry, longest), fileName);
            FUZZ_CHECK(!isOwnTemporaryName(othersName, fileName, longest));
        }
    }
    return 0;
}
