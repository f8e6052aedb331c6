#include "sensors/kavdfProxy/MarkerGuard.h"

#include <algorithm>

MarkerGuard::MarkerGuard(std::string_view markerLine, std::string_view error, Sink sink)
    : marker(markerLine), errorLine(error), out(std::move(sink)) {}

void MarkerGuard::feed(std::string_view output) {
    while (!output.empty() && !broken) {
        if (!lineMayBeMarker) {
            const std::size_t feed = output.find('\n');
            const std::size_t take = feed == std::string_view::npos ? output.size() : feed + 1;
            out(output.substr(0, take));
            output.remove_prefix(take);
            lineMayBeMarker = feed != std::string_view::npos;
            continue;
        }
        const std::size_t room = std::min(output.size(), marker.size() - held.size());
        std::size_t same = 0;
        while (same < room && output[same] == marker[held.size() + same]) ++same;
        held.append(output.substr(0, same));
        output.remove_prefix(same);
        if (held.size() == marker.size()) {
            breakReply();
        } else if (same < room) {
            // The line went its own way: it is the command's.
            out(held);
            held.clear();
            lineMayBeMarker = false;
        }
    }
}

bool MarkerGuard::finish() {
    if (!broken && !held.empty()) {
        if (held.size() + 1 == marker.size()) {
            breakReply();
        } else {
            out(held);
            held.clear();
        }
    }
    return !broken;
}

void MarkerGuard::breakReply() {
    broken = true;
    held.clear();
    out(errorLine);
}
