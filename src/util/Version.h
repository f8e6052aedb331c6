#ifndef KELVO_UTIL_VERSION_H
#define KELVO_UTIL_VERSION_H

// The build's version and release; the default "release" key and the
// daemon's start line are made from them.
constexpr const char* KELVO_VERSION_STRING = "1.0.0";
constexpr const char* KELVO_RELEASE_STRING = "1";

#endif
