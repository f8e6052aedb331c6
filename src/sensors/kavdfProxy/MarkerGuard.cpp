#include "sensors/kavdfProxy/MarkerGuard.h"

MarkerGuard::MarkerGuard(std::string_view markerLine, std::string_view error, Sink sink)
    : marker(markerLine), errorLine(error), out(std::move(sink)) {}

bool MarkerGuard::mayBecome(std::string_view line) const {
    return marker.substr(0, line.size()) == line || errorLine.substr(0, line.size()) == line;
}

void MarkerGuard::feed(std::string_view output) {
    while (!output.empty() && !broken) {
        if (!lineMayBeTerminator) {
            const std::size_t feed = output.find('\n');
            const std::size_t take = feed == std::string_view::npos ? output.size() : feed + 1;
            out(output.substr(0, take));
            output.remove_prefix(take);
            lineMayBeTerminator = feed != std::string_view::npos;
            continue;
        }
        // Byte by byte while the line may still be one of the two: they are short.
        held.push_back(output.front());
        output.remove_prefix(1);
        if (held == marker || held == errorLine) {
            breakReply();
        } else if (!mayBecome(held)) {
            // The line went its own way: it is the command's.
            out(held);
            lineMayBeTerminator = held.back() == '\n';
            held.clear();
        }
    }
}

bool MarkerGuard::finish() {
    if (!broken && !held.empty()) {
        // The proxy ends a last line before its marker: this one would become a terminator.
        if (held + '\n' == marker || held + '\n' == errorLine) {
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
