// The daemon's way to the counter tool: a reference to the one shared client.
#include "sensors/vesk/KavstatConnector.h"
#include "sensors/vesk/KavstatStub.h"

namespace {

// Holds at most one reference to the shared client: acquire() on a connector that already has one
// takes no second, so a single release() balances repeated calls. A failed acquire() leaves stub
// null, and the next call tries again.
class KavstatStubConnector : public KavstatConnector {
public:
    ~KavstatStubConnector() override = default;
    bool acquire() override {
        if (stub == nullptr) stub = KavstatStub::getInstance();
        return stub != nullptr;
    }
    std::unique_ptr<KavstatResponse> executeQuery(const std::string& query, std::string& why) override {
        why.clear();
        return stub ? stub->executeQuery(query, &why) : nullptr;
    }
    void release() override {
        if (stub != nullptr) KavstatStub::releaseInstance(stub);
    }

private:
    KavstatStub* stub = nullptr;
};

}  // namespace

std::unique_ptr<KavstatConnector> makeSharedKavstatConnector() { return std::make_unique<KavstatStubConnector>(); }
