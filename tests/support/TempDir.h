#ifndef KELVO_TESTS_SUPPORT_TEMPDIR_H
#define KELVO_TESTS_SUPPORT_TEMPDIR_H

#include <string>
#include <vector>

namespace testsupport {

// A fresh directory from mkdtemp, removed with everything below it when the
// object goes. When mkdtemp fails the test program ends (abort), so every
// file() lies inside the directory.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "kelvo-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return dir; }
    bool ok() const { return !dir.empty(); }
    std::string file(const std::string& name) const { return dir + "/" + name; }
    // Writes bytes to name inside the directory; false on any failure.
    bool write(const std::string& name, const std::string& bytes) const;

private:
    std::string dir;
};

// The names in a directory, "." and ".." left out, sorted; empty when it
// cannot be read.
std::vector<std::string> listDir(const std::string& dir);
// Removes the files (links and sockets included, not subdirectories) in dir.
void removeFilesIn(const std::string& dir);
// Writes bytes to path (created or truncated, close-on-exec); false on failure.
bool writeFile(const std::string& path, const std::string& bytes);
// Reads a whole file; false when it cannot be read.
bool readFile(const std::string& path, std::string& bytes);
// The whole file; empty when it cannot be read.
std::string readText(const std::string& path);
// The file's lines without their newlines (a last line without one too);
// empty when it cannot be read.
std::vector<std::string> readLines(const std::string& path);

}  // namespace testsupport

#endif
