#include "sensors/linux/KeyPatternFilter.h"

#include "util/LogExcerpt.h"
#include "util/Logger.h"
#include "util/string_util.h"

#include <iterator>
#include <vector>

KeyPatternFilter::KeyPatternFilter(std::string filterKey) : key(std::move(filterKey)) {}

void KeyPatternFilter::update(const std::string& filterText, Logger* log) {
    if (parsed && filterText == text) return;
    text = filterText;
    parsed = true;
    active = false;
    pattern.clear();

    std::vector<std::string> pieces;
    split(text, "=", std::back_inserter(pieces), 0);
    if (pieces.empty() || pieces[0] != key) return;
    if (pieces.size() < 2) {
        if (log) log->logError("Filter %s has no pattern; nothing is filtered", logExcerpt(text).c_str());
        return;
    }
    try {
        compile(pieces[1]);
    } catch (const std::regex_error& e) {
        if (log)
            log->logError("Invalid filter pattern %s: %s; nothing is filtered", logExcerpt(pieces[1]).c_str(),
                          e.what());
        return;
    }
    pattern = pieces[1];
    active = true;
}

void KeyPatternFilter::compile(const std::string& text) {
#if defined(__GLIBCXX__)
    // The default matcher backtracks: a pattern such as (a+)+b takes time
    // exponential in the name's length and recursion deep enough to overflow
    // the stack, stalling or killing the sensor's thread. The polynomial
    // matcher gives the same answers; only back-references need the other.
    try {
        regex.assign(text, std::regex::ECMAScript | std::regex_constants::__polynomial);
        return;
    } catch (const std::regex_error& e) {
        // Raised only for a back-reference; a pattern invalid either way
        // throws again below.
        if (e.code() != std::regex_constants::error_complexity) throw;
    }
#endif
    regex.assign(text, std::regex::ECMAScript);
}

bool KeyPatternFilter::excludes(const std::string& name, Logger* log) const {
    if (!active) return false;
    bool matched = false;
    try {
        matched = std::regex_match(name, regex);
    } catch (const std::regex_error&) {
        // Too complex to match against this name: keep the item.
        return false;
    }
    if (matched && log)
        log->logDebug("Data for key %s wasn't used because of filter %s", logExcerpt(name).c_str(),
                      logExcerpt(pattern).c_str());
    return matched;
}
