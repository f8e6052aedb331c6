#ifndef KELVO_SENSORS_VESK_KAVSTATCONNECTOR_H
#define KELVO_SENSORS_VESK_KAVSTATCONNECTOR_H

// How a counter sensor reaches the counter tool: it takes a reference to the
// client in init, queries once per poll, and gives the reference back in
// shutdown. The daemon's connector goes through the one shared client; tests
// give a sensor a connector that answers with fixture replies.

#include <memory>
#include <string>

#include "sensors/vesk/KavstatResponse.h"

class KavstatConnector {
public:
    virtual ~KavstatConnector() = default;
    // Takes the reference; false when there is no client.
    virtual bool acquire() = 0;
    // Only between a successful acquire and release. Null: nothing usable came
    // back. why tells in a few words why the reply is not a complete one when
    // the client knows (empty otherwise).
    virtual std::unique_ptr<KavstatResponse> executeQuery(const std::string& query, std::string& why) = 0;
    // Gives the reference back; nothing when none is held.
    virtual void release() = 0;
};

// A connector over the process-wide counter-tool client.
std::unique_ptr<KavstatConnector> makeSharedKavstatConnector();

#endif
