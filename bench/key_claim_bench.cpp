// Cost of one poll of the disk counter sensor whose reply repeats one key
// many times: every record after the first collides with all the ids its
// predecessors took. The reply is parsed in the poll, as in the daemon; log
// lines are formatted and counted, not written.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

#include "sensors/AbstractSensor.h"
#include "sensors/SensorFactory.h"
#include "sensors/vesk/CounterClient.h"
#include "sensors/vesk/KavstatConnector.h"

namespace {

// Formats each line as the daemon's logger does, and counts them.
class CountingLogger : public Logger {
public:
    void logDebug(const char* format, ...) override {}
    void logInfo(const char* format, ...) override {
        va_list args;
        va_start(args, format);
        count(format, args);
        va_end(args);
    }
    void logWarning(const char* format, ...) override {
        va_list args;
        va_start(args, format);
        count(format, args);
        va_end(args);
    }
    void logError(const char* format, ...) override {
        va_list args;
        va_start(args, format);
        count(format, args);
        va_end(args);
    }
    void logFatalAndStop(const char* format, ...) override {}

    std::size_t* lines = nullptr;

private:
    void count(const char* format, va_list args) {
        char text[1024];
        vsnprintf(text, sizeof text, format, args);
        benchmark::DoNotOptimize(text);
        ++*lines;
    }
};

// Answers every query with the same reply text.
class FixedReply : public KavstatConnector {
public:
    explicit FixedReply(std::string text) : text(std::move(text)) {}
    bool acquire() override { return true; }
    std::unique_ptr<KavstatResponse> executeQuery(const std::string&, std::string& why) override {
        why.clear();
        return KavstatResponse::parseText(text);
    }
    void release() override {}

private:
    std::string text;
};

int benchHostName(char* name, size_t len) {
    std::snprintf(name, len, "%s", "bench-node");
    return 0;
}

// One reply of `count` disk records: all with the same three key names, or
// each with a disk name of its own.
std::string diskReply(int count, bool repeated) {
    std::string text = "_response_ begin kavstat ds\n";
    for (int i = 0; i < count; ++i)
        text += std::string("_kavstat::ds ") + (i == 0 ? "_rc_ 0 " : "") + "_cl_ c1 _fs_ fs1 _d_ d" +
                (repeated ? "1" : std::to_string(i)) + "\n";
    return text + "_response_ end\n";
}

void PollOf(benchmark::State& state, bool repeated) {
    AbstractSensor::setHostNameSource(benchHostName);
    std::unique_ptr<AbstractSensor> sensor(SensorFactory::createSensor("VeskDisk"));
    const std::string reply = diskReply(static_cast<int>(state.range(0)), repeated);
    dynamic_cast<UsesCounterClient&>(*sensor).setConnector(std::make_unique<FixedReply>(reply));
    std::size_t lines = 0;
    auto logger = std::make_unique<CountingLogger>();
    logger->lines = &lines;
    sensor->setLogger(std::move(logger));
    if (sensor->init() != 0) {
        state.SkipWithError("init failed");
        return;
    }
    uint32_t records = 0;
    std::size_t polls = 0;
    for (auto _ : state) {
        records = sensor->getMetricData()->numSets;
        ++polls;
    }
    state.counters["records"] = records;
    state.counters["replyKB"] = static_cast<double>(reply.size()) / 1024.0;
    state.counters["linesPerPoll"] = polls == 0 ? 0.0 : static_cast<double>(lines) / static_cast<double>(polls);
    sensor->shutdown();
    AbstractSensor::setHostNameSource(nullptr);
}
void PollOfOneRepeatedKey(benchmark::State& state) { PollOf(state, true); }
// The healthy case beside it: no collision at all.
void PollOfDistinctKeys(benchmark::State& state) { PollOf(state, false); }
BENCHMARK(PollOfOneRepeatedKey)->Arg(10)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(PollOfDistinctKeys)->Arg(10)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
