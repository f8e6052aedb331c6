#ifndef KELVO_SENSORS_LINUX_KEYPATTERNFILTER_H
#define KELVO_SENSORS_LINUX_KEYPATTERNFILTER_H

#include <regex>
#include <string>

class Logger;

// The KEY=PATTERN filter of a sensor: items whose whole name matches PATTERN
// (ECMAScript) are left out when KEY is this sensor's key. The text is split
// at "=" with empty pieces dropped, so the pattern cannot hold "=". Any other
// key, a text without "=", or an empty text filters nothing.
//
// The text is parsed and the pattern compiled only when the text changes, so
// an invalid pattern is logged once as an error and then filters nothing.
// The logger is passed on each call (it may be null) because a sensor's
// logger can be replaced after the sensor was built.
class KeyPatternFilter {
public:
    explicit KeyPatternFilter(std::string key);

    // Takes the sensor's current filter text; cheap when it is unchanged.
    void update(const std::string& filterText, Logger* log);

    bool isActive() const { return active; }
    const std::string& getPattern() const { return pattern; }

    // True when name is to be left out; logs a debug line naming it.
    bool excludes(const std::string& name, Logger* log) const;

private:
    // Compiles text into regex; throws std::regex_error when it is invalid.
    void compile(const std::string& text);

    const std::string key;
    std::string text;  // the text the state below was built from
    bool parsed = false;
    bool active = false;
    std::string pattern;
    std::regex regex;
};

#endif
