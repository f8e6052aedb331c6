#ifndef KELVO_UTIL_SHAREDCLIENT_H
#define KELVO_UTIL_SHAREDCLIENT_H

#include <functional>
#include <mutex>

// The one reference-counted instance of a proxy client. Sensors acquire it in
// init and release it in shutdown; the first acquire creates it, the last
// release destroys it for good: it is not created again in that process
// (a late sensor then runs without the client, as a stopped daemon would).
// Creation and destruction are decided and done under one lock.
template <class Client>
class SharedClient {
public:
    using Factory = std::function<Client*()>;

    explicit SharedClient(Factory make = [] { return new Client(); }) : make(std::move(make)) {}
    SharedClient(const SharedClient&) = delete;
    SharedClient& operator=(const SharedClient&) = delete;

    // The process-wide state; never destroyed, so a sensor thread that
    // outlives the stop can still release safely.
    static SharedClient& process() {
        static SharedClient* state = new SharedClient();
        return *state;
    }

    // The client with one more reference, or null once it was destroyed for
    // good (or could not be made).
    Client* acquire() {
        std::lock_guard<std::mutex> guard(lock);
        if (instance == nullptr) {
            if (ended) return nullptr;
            instance = make();
            if (instance == nullptr) return nullptr;
        }
        ++references;
        return instance;
    }

    // Gives a reference back and clears the caller's pointer, so a second
    // release by the same holder does nothing.
    void release(Client*& client) {
        std::lock_guard<std::mutex> guard(lock);
        const bool ours = client != nullptr && client == instance;
        client = nullptr;
        if (!ours || --references > 0) return;
        // Destroyed under the lock: no acquire can see a client half gone.
        delete instance;
        instance = nullptr;
        ended = true;
    }

    int referenceCount() const {
        std::lock_guard<std::mutex> guard(lock);
        return references;
    }

private:
    mutable std::mutex lock;
    Factory make;
    Client* instance = nullptr;
    int references = 0;
    bool ended = false;
};

#endif
