/*
 * Reads a file through one descriptor that stays open between polls. open obtains the descriptor
 * and the buffer; a full read then checks readyToRead, fetches pieces with readPiece and ends with
 * rewind. The failed flag carries an unsuccessful open or rewind over to the next read.
 */
#include "sensors/linux/ProcFileReader.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace {
// Large enough for the usual /proc files in one read.
constexpr size_t READ_PIECE_SIZE = 64 * 1024;
}  // namespace

ProcFileReader::ProcFileReader(std::string path) : filePath(std::move(path)) {}

bool ProcFileReader::open() {
    close();
    int opened;
    do {
        opened = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
    } while (opened < 0 && errno == EINTR);
    fd.reset(opened);
    failed = !fd;
    if (fd && buffer.empty()) buffer.resize(READ_PIECE_SIZE);
    return static_cast<bool>(fd);
}

void ProcFileReader::close() { fd.reset(); }

int ProcFileReader::readPiece(std::string_view& piece) {
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n > 0) {
            piece = std::string_view(buffer.data(), static_cast<size_t>(n));
            return 1;
        }
        if (n == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

void ProcFileReader::rewind() { failed = ::lseek(fd.get(), 0, SEEK_SET) != 0; }

bool ProcFileReader::readyToRead() {
    if (!fd) return false;
    if (!failed) return true;
    // After a failed rewind the offset may be anywhere, so this read is given up even if the retry
    // works; the next one can start from the beginning.
    rewind();
    return false;
}

bool ProcFileReader::readAll(std::string_view& text) {
    wholeText.clear();
    bool readOK = forEachPiece([this](std::string_view piece) { wholeText.append(piece); });
    text = wholeText;
    return readOK;
}
