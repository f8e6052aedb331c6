#ifndef KELVO_SENSORS_KAVDFPROXY_COMMANDPROXY_H
#define KELVO_SENSORS_KAVDFPROXY_COMMANDPROXY_H

#include <string>
#include <string_view>
#include <vector>

#include "sensors/kavdfProxy/RequestTable.h"

// The request loop of a command proxy: reads request lines, runs the command
// a line names, copies all it writes (standard error joined) to the replies,
// and ends every reply with the table's end marker, which always starts a
// line. One request at a time, in order.
class CommandProxy {
public:
    CommandProxy(const RequestTable& table, std::string commandDir, int requests, int replies);

    // Serves requests until the end of input (a last line without newline is
    // served too). Returns the exit status, 0.
    int serve();
    void serveLine(std::string_view line);
    // Runs the program with params (params[0] is its argv[0]) and forwards
    // its output; a program that cannot be started gives a message line. One
    // whose replies nobody reads any more (the client has gone) is killed.
    // 1 when it ran and was waited for, 0 when it could not be started.
    int execCmd(const std::string& cmd, const std::vector<std::string>& params);

private:
    bool readLine(std::string& line);
    void dropLargeBuffers(std::string& line);
    void reply(std::string_view bytes);
    void endReply();

    const RequestTable& table;
    const std::string commandDir;
    const int requests;
    const int replies;
    std::string pending;  // read, not yet served
    std::size_t searched = 0;  // bytes of pending known to hold no line feed
    bool inputEnded = false;
    bool atLineStart = true;
};

#endif
