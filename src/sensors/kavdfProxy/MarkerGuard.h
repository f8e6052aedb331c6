#ifndef KELVO_SENSORS_KAVDFPROXY_MARKERGUARD_H
#define KELVO_SENSORS_KAVDFPROXY_MARKERGUARD_H

#include <functional>
#include <string>
#include <string_view>

// Passes a command's output on to the reply, but never a line equal to the
// proxy's end marker (or its error line): the client would end the reply
// there and take the rest for the next request's reply. Only the proxy can
// tell the command's line from its own, so such output ends the reply with
// the error line instead, and the rest of the command's output is dropped.
class MarkerGuard {
public:
    using Sink = std::function<void(std::string_view bytes)>;

    // markerLine and errorLine end in a line feed; out receives the reply bytes.
    MarkerGuard(std::string_view markerLine, std::string_view errorLine, Sink out);

    void feed(std::string_view output);
    // At the end of the output: true when the reply may be ended with the
    // marker, false when it was ended with the error line. A marker left
    // without its line feed by the end counts too: the proxy ends such a
    // last line before its marker.
    bool finish();

private:
    void breakReply();
    // Whether a line that starts so may still be the marker or the error line.
    bool mayBecome(std::string_view line) const;

    const std::string_view marker;
    const std::string_view errorLine;
    const Sink out;
    // The current line while it may still be the marker or the error line: held back.
    std::string held;
    bool lineMayBeTerminator = true;
    bool broken = false;
};

#endif
