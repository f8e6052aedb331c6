#ifndef KELVO_SENSORS_LINUX_PROCFILEREADER_H
#define KELVO_SENSORS_LINUX_PROCFILEREADER_H

#include <string>
#include <string_view>
#include <vector>

#include "util/FdHandle.h"

// A kernel statistics file that a sensor opens once in init and keeps open: every
// poll reads it whole from the start and rewinds it afterwards, so the kernel
// regenerates the text on each read and the file is never reopened. Tests point
// it at fixture files, which they rewrite in place between polls.
class ProcFileReader {
public:
    explicit ProcFileReader(std::string path);
    ProcFileReader(const ProcFileReader&) = delete;
    ProcFileReader& operator=(const ProcFileReader&) = delete;

    // Opens the file for reading (close-on-exec); true when it is open.
    bool open();
    // Closes the file; a later poll finds it not open.
    void close();

    bool isOpen() const { return static_cast<bool>(fd); }
    // False while the file is not open and after a failed open or rewind.
    bool good() const { return fd && !failed; }
    const std::string& path() const { return filePath; }

    // Reads the file from its start to its end, handing each line (without its
    // newline) to onLine, then rewinds it for the next poll. Lines of any length are
    // whole. Returns false when the file is not open or a read failed: the lines
    // before the failure have been handed on, the rest of the file has not.
    template <class OnLine>
    bool forEachLine(OnLine&& onLine) {
        partialLine.clear();
        bool readOK = forEachPiece([&](std::string_view piece) {
            for (size_t newline; (newline = piece.find('\n')) != std::string_view::npos;) {
                if (partialLine.empty()) {
                    onLine(piece.substr(0, newline));
                } else {
                    partialLine.append(piece.substr(0, newline));
                    onLine(std::string_view(partialLine));
                    partialLine.clear();
                }
                piece.remove_prefix(newline + 1);
            }
            partialLine.append(piece);
        });
        if (readOK && !partialLine.empty()) onLine(std::string_view(partialLine));
        return readOK;
    }

    // Reads the whole file into one text (valid until the next read), then rewinds.
    bool readAll(std::string_view& text);

private:
    // Hands the file's contents from its start in pieces to onPiece, then rewinds.
    template <class OnPiece>
    bool forEachPiece(OnPiece&& onPiece) {
        if (!readyToRead()) return false;
        bool readOK = true;
        for (;;) {
            std::string_view piece;
            int result = readPiece(piece);
            if (result < 0) readOK = false;
            if (result <= 0) break;
            onPiece(piece);
        }
        rewind();
        return readOK;
    }

    // True when open and at the start; a failed rewind is retried here.
    bool readyToRead();
    // Next piece of the file: 1 with data, 0 at the end, -1 on a read error.
    int readPiece(std::string_view& piece);
    void rewind();

    std::string filePath;
    FdHandle fd;
    bool failed = false;
    std::vector<char> buffer;  // reused by every read
    std::string partialLine;   // a line split across two pieces
    std::string wholeText;     // readAll's result
};

#endif
