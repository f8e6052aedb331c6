#ifndef KELVO_SENSORS_VESK_KAVDFHANDLE_H
#define KELVO_SENSORS_VESK_KAVDFHANDLE_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sensors/vesk/KavDFStub.h"

// A sensor's way to the disk-free command proxy: one reference to the
// process-wide client, held from init to shutdown, or the replies a test
// injects in its place.
class KavDFHandle {
public:
    using Lines = std::vector<std::string>;
    // Sends one request and returns the reply lines; null = no reply.
    using Source = std::function<std::unique_ptr<Lines>(const std::string&)>;

    KavDFHandle() = default;
    KavDFHandle(const KavDFHandle&) = delete;
    KavDFHandle& operator=(const KavDFHandle&) = delete;
    ~KavDFHandle() { release(); }

    // Tests, before acquire: no client is taken while replies are injected.
    void inject(Source source) { injected = std::move(source); }

    // Takes the reference once; false when there is no client.
    bool acquire() {
        if (injected) return true;
        if (stub == nullptr) stub = KavDFStub::getInstance();
        return stub != nullptr;
    }
    void release() {
        if (stub) KavDFStub::closeInstance(stub);  // clears the pointer
    }
    bool available() const { return stub != nullptr || injected != nullptr; }

    std::unique_ptr<Lines> executeCmd(const std::string& request) {
        if (injected) return injected(request);
        if (stub) return stub->executeCmd(request);
        return nullptr;
    }

private:
    KavDFStub* stub = nullptr;
    Source injected;
};

#endif
