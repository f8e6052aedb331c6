// Counter sensors polled on counter-tool replies: a node sensor and a keyed
// one, made by the factory and answered from the input through a scripted
// connector. The input holds the replies of two polls (cut at the poll
// separator; one text serves both polls); each sensor is initialised, polled
// twice with a clock one second apart per reading, and shut down.
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"
#include "sensors/SensorFactory.h"
#include "sensors/vesk/CounterClient.h"
#include "sensors/vesk/KavstatConnector.h"
#include "sensors/vesk/KavstatResponse.h"
#include "sensors/vesk/KeyedCounterSensor.h"
#include "sensors/vesk/NodeCounterSensor.h"

namespace {

// Answers every query with the next reply text; nothing once they run out.
class ReplyScript : public KavstatConnector {
public:
    explicit ReplyScript(std::deque<std::string> replies) : replies(std::move(replies)) {}
    bool acquire() override { return true; }
    std::unique_ptr<KavstatResponse> executeQuery(const std::string&, std::string& why) override {
        why.clear();
        if (replies.empty()) return nullptr;
        std::string text = std::move(replies.front());
        replies.pop_front();
        return KavstatResponse::parseText(text);
    }
    void release() override {}

private:
    std::deque<std::string> replies;
};

template <class Base>
void pollCounterSensor(const char* name, const std::vector<std::string_view>& polls) {
    std::unique_ptr<AbstractSensor> sensor(SensorFactory::createSensor(name));
    // The shared base named is what this harness is for.
    FUZZ_CHECK(dynamic_cast<Base*>(sensor.get()) != nullptr);
    auto* user = dynamic_cast<UsesCounterClient*>(sensor.get());
    FUZZ_CHECK(user != nullptr);
    // Room for sensors that send more than one query per poll.
    std::deque<std::string> replies;
    for (int round = 0; round < 4; ++round)
        for (std::string_view text : polls) replies.emplace_back(text);
    user->setConnector(std::make_unique<ReplyScript>(std::move(replies)));
    sensor->setLogger(std::make_unique<fuzz::QuietLogger>());
    if (auto* timed = dynamic_cast<VeskCounterSensor*>(sensor.get())) {
        auto now = std::make_shared<std::chrono::steady_clock::time_point>();
        timed->setClock([now] {
            *now += std::chrono::seconds(1);
            return *now;
        });
    }
    fuzz::initPollShutdown(*sensor, 2);
}

}  // namespace

KELVO_FUZZ_TARGET(vesk_counter_sensors) {
    fuzz::useFixedHostName();
    std::vector<std::string_view> polls = fuzz::splitPolls(data, size, 2);
    if (polls.size() < 2) polls.push_back(polls.front());
    pollCounterSensor<NodeCounterSensor>("VeskVIO", polls);
    pollCounterSensor<NodeCounterSensor>("VeskVFS", polls);
    pollCounterSensor<KeyedCounterSensor>("VeskDisk", polls);
    return 0;
}
