#ifndef KELVO_TESTS_FUZZ_FUZZTARGET_H
#define KELVO_TESTS_FUZZ_FUZZTARGET_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One harness per reader of outside input. Built with -DKELVO_FUZZ_LIBFUZZER
// a harness file is a libFuzzer target of its own; otherwise every harness
// registers under its name, and the replay test feeds it the seeds and the
// kept crash inputs in the normal builds.

using FuzzEntry = int (*)(const uint8_t* data, size_t size);

// A broken invariant: the fuzzer must report it as a crash, the replay test
// as a failed test.
[[noreturn]] void fuzzInvariantFailed(const char* file, int line, const char* what);
#define FUZZ_CHECK(cond) \
    do { \
        if (!(cond)) fuzzInvariantFailed(__FILE__, __LINE__, #cond); \
    } while (0)

#ifdef KELVO_FUZZ_LIBFUZZER

#define KELVO_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)

#else

#include <stdexcept>

// What FUZZ_CHECK throws in the replay test.
struct FuzzInvariantError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::map<std::string, FuzzEntry>& fuzzTargets();

struct FuzzTargetRegistration {
    FuzzTargetRegistration(const char* name, FuzzEntry entry) { fuzzTargets()[name] = entry; }
};

#define KELVO_FUZZ_TARGET(name) \
    static int kelvoFuzz_##name(const uint8_t* data, size_t size); \
    static FuzzTargetRegistration kelvoFuzzRegistration_##name(#name, kelvoFuzz_##name); \
    static int kelvoFuzz_##name(const uint8_t* data, size_t size)

#endif

#endif
