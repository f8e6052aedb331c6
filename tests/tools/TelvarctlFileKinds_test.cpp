// telvarctl as a process on each kind of file its configuration path can
// be: what is not a regular file is refused and left as it was; a file with
// two names, extended attributes or a mount on it gets the new text in it.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "tools/TelvarctlProcess.h"

namespace {

using tooltest::fixture;
using tooltest::TelvarctlProcess;

// Puts a different kind of file at the tool's configuration path, runs the tool as a child process
// in that directory, and compares exit status, messages, service calls and the files left behind.
// Kinds that are refused come from one table; hard links, extended attributes, mounts and a full
// disk have tests of their own. The directory listing taken after a run shows whether a temporary
// or lock file stayed. Mounts belong to objects that unmount in their destructor, so each has to
// be created after the directory it lies in and go before it.
const std::string CFG = "KelvoSensors.cfg";

bool makeFifo(const std::string& path) { return mkfifo(path.c_str(), 0644) == 0; }
bool makeDirectory(const std::string& path) { return mkdir(path.c_str(), 0755) == 0; }
// The null device's numbers: a write into it would lose the text unseen.
bool makeCharDevice(const std::string& path) { return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }

// Binding is what creates the socket file, so nothing has to listen on it. A path that does not
// fit is reported as a failure instead of being cut short.
bool makeSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed structure supplies the terminating null, so the path must be at least one byte
    // shorter than the array: 107 characters at most where sun_path has 108 bytes.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);  // the socket file stays
    return bound;
}

// One row of the table below. The name also becomes the end of the test's name, so it has to be
// unique and made of letters, digits and underscores.
struct NodeKind {
    const char* name;
    std::function<bool(const std::string&)> make;
    bool throughLink;  // the configuration path is a symbolic link to the node
    bool rootOnly;
};

// The link rows expect the same refusal as the plain ones: what the link leads to decides, not the
// link.
const NodeKind NODE_KINDS[] = {
    {"fifo", makeFifo, false, false},
    {"link_to_fifo", makeFifo, true, false},
    {"socket", makeSocket, false, false},
    {"directory", makeDirectory, false, false},
    {"link_to_directory", makeDirectory, true, false},
    {"char_device", makeCharDevice, false, true},
    {"link_to_char_device", makeCharDevice, true, true},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NodeKind. Without it a failure would show the row as raw bytes.
void PrintTo(const NodeKind& kind, std::ostream* out) { *out << kind.name; }

class TelvarctlNodeKinds : public TelvarctlProcess, public ::testing::WithParamInterface<NodeKind> {};

// The inode number is there to catch a node that was removed and made again, the size and link
// count one that was written to or linked. Times are not compared.
bool sameNode(const struct stat& a, const struct stat& b) {
    return a.st_mode == b.st_mode && a.st_ino == b.st_ino && a.st_rdev == b.st_rdev && a.st_size == b.st_size &&
           a.st_nlink == b.st_nlink;
}

TEST_P(TelvarctlNodeKinds, AreRefusedAndLeftAsTheyWere) {
    const NodeKind& kind = GetParam();
    if (kind.rootOnly && geteuid() != 0) GTEST_SKIP() << "device nodes need root";
    // Either the node itself takes the configuration name, or it is called mynode and the
    // configuration name becomes a relative link to it, which resolves within the same directory.
    const std::string node = kind.throughLink ? "mynode" : CFG;
    ASSERT_TRUE(kind.make(dir.file(node))) << strerror(errno);
    if (kind.throughLink) {
        ASSERT_EQ(symlink(node.c_str(), dir.file(CFG).c_str()), 0);
    }
    struct stat before;
    ASSERT_EQ(lstat(dir.file(node).c_str(), &before), 0);
    // Taken before the run, so the later comparison also fails if a service call was recorded in a
    // new file.
    const std::vector<std::string> namesBefore = testsupport::listDir(dir.path());

    testsupport::ProgramResult result = run({"enable", "7", "NodeA", fixture("cluster.cfg")});
    // Opening a FIFO for writing waits for a reader, and there is none here; a tool that opened it
    // that way would hang until the limit.
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(tooltest::messageLines(result.err),
              (std::vector<std::string>{"Cannot write " + CFG + ": not a regular file", "Could not write to file " + CFG}));
    EXPECT_TRUE(serviceManager.calls().empty());

    struct stat after;
    ASSERT_EQ(lstat(dir.file(node).c_str(), &after), 0);
    EXPECT_TRUE(sameNode(before, after));
    // A rename onto the configuration path would have put a regular file in the link's place while
    // the node behind it still looked untouched.
    if (kind.throughLink) {
        ASSERT_EQ(lstat(dir.file(CFG).c_str(), &after), 0);
        EXPECT_TRUE(S_ISLNK(after.st_mode));
    }
    // No temporary file left behind, and the lock file went at the end of the run.
    EXPECT_EQ(testsupport::listDir(dir.path()), namesBefore);
}

// The row name ends the full test name, for example
// Table/TelvarctlNodeKinds.AreRefusedAndLeftAsTheyWere/fifo.
INSTANTIATE_TEST_SUITE_P(Table, TelvarctlNodeKinds, ::testing::ValuesIn(NODE_KINDS),
                         [](const ::testing::TestParamInfo<NodeKind>& param) { return std::string(param.param.name); });

// The old texts used in these tests do not contain this key, so finding it means that the new text
// arrived.
bool holdsNewConfiguration(const std::string& path) {
    return testsupport::readText(path).find("colCandidates") != std::string::npos;
}

// A rename would give the new text to one name only and leave the other on the old inode. Equal
// contents together with a link count still at 2 show that the shared inode itself was written.
TEST_F(TelvarctlProcess, BothNamesOfAHardLinkedFileGetTheNewText) {
    ASSERT_TRUE(dir.write(CFG, "colRedundancy = 1\n"));
    ASSERT_EQ(link(dir.file(CFG).c_str(), dir.file("other-name").c_str()), 0);

    testsupport::ProgramResult result = run({"enable", "7", "NodeA", fixture("cluster.cfg")});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(serviceManager.calls(), std::vector<std::string>{"restart quorind.service"});
    EXPECT_TRUE(holdsNewConfiguration(dir.file(CFG)));
    EXPECT_EQ(testsupport::readText(dir.file("other-name")), testsupport::readText(dir.file(CFG)));
    struct stat st;
    ASSERT_EQ(stat(dir.file(CFG).c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
    EXPECT_EQ(testsupport::listDir(dir.path()),
              (std::vector<std::string>{CFG, "other-name", "service-calls", "systemctl"}));
}

// An attribute value has no terminating null, so the returned length sets the string's end. A
// failed read, also of a value over 64 bytes, yields a text with the cause, which then shows up in
// the failed comparison.
std::string attributeOf(const std::string& path, const char* name) {
    char value[64];
    const ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? "<none: " + std::string(strerror(errno)) + ">" : std::string(value, static_cast<size_t>(n));
}

TEST_F(TelvarctlProcess, ExtendedAttributesStayWithTheReplacedFile) {
    ASSERT_TRUE(dir.write(CFG, "colRedundancy = 1\n"));
    // The length 4 leaves out the terminating null, so the value read back equals "repo" exactly.
    if (setxattr(dir.file(CFG).c_str(), "user.kelvo.origin", "repo", 4, 0) != 0) {
        GTEST_SKIP() << "no user attributes here: " << strerror(errno);
    }
    // A namespace only root may read and write.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(setxattr(dir.file(CFG).c_str(), "trusted.kelvo.label", "node", 4, 0), 0) << strerror(errno);
    }

    testsupport::ProgramResult result = run({"enable", "7", "NodeA", fixture("cluster.cfg")});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(holdsNewConfiguration(dir.file(CFG)));
    EXPECT_EQ(attributeOf(dir.file(CFG), "user.kelvo.origin"), "repo");
    if (root) {
        EXPECT_EQ(attributeOf(dir.file(CFG), "trusted.kelvo.label"), "node");
    }
    EXPECT_EQ(testsupport::listDir(dir.path()), (std::vector<std::string>{CFG, "service-calls", "systemctl"}));
}

// A file mounted over another, as a container gets its configuration; gone
// with the object, before the directory it lies in.
class BindMount {
public:
    // Both paths must exist already, since a bind mount needs a file to cover. The error is saved
    // at once because later calls may change errno; it means something only when ok() is false.
    BindMount(const std::string& source, const std::string& target) : target(target) {
        mounted = mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
        error = errno;
    }
    // A plain unmount fails while the file is in use; the lazy one then takes it out of the tree
    // at once, so that the directory can be removed.
    ~BindMount() {
        if (mounted && umount2(target.c_str(), 0) != 0) umount2(target.c_str(), MNT_DETACH);
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    bool ok() const { return mounted; }
    int failure() const { return error; }

private:
    std::string target;
    bool mounted = false;
    int error = 0;
};

// The kernel refuses a rename onto a mount point as busy, which leaves writing into the mounted
// file. The source is the same inode, so it must show the new text too.
TEST_F(TelvarctlProcess, AMountedFileThatCannotBeRenamedOverIsWrittenInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    ASSERT_TRUE(dir.write("mounted-source", "colRedundancy = 1\n"));
    ASSERT_TRUE(dir.write(CFG, ""));
    BindMount mounted(dir.file("mounted-source"), dir.file(CFG));
    if (!mounted.ok()) GTEST_SKIP() << "mount not permitted here: " << strerror(mounted.failure());

    testsupport::ProgramResult result = run({"enable", "7", "NodeA", fixture("cluster.cfg")});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(serviceManager.calls(), std::vector<std::string>{"restart quorind.service"});
    EXPECT_TRUE(holdsNewConfiguration(dir.file(CFG)));
    EXPECT_EQ(testsupport::readText(dir.file("mounted-source")), testsupport::readText(dir.file(CFG)));
    EXPECT_EQ(testsupport::listDir(dir.path()),
              (std::vector<std::string>{CFG, "mounted-source", "service-calls", "systemctl"}));
}

// A node turned off must not keep a configuration that starts the daemon
// again; one that cannot be deleted fails the run, with the reason.
TEST_F(TelvarctlProcess, DisableFailsWhenTheConfigurationFileCannotBeDeleted) {
    struct Case {
        const char* name;
        std::function<bool()> make;
        const char* reason;
        bool rootOnly;
    };
    // Declared outside the table so that the mount made by a row's function outlives that call and
    // lasts until the loop resets it.
    std::unique_ptr<BindMount> mounted;
    const Case cases[] = {
        {"directory", [&] { return makeDirectory(dir.file(CFG)); }, "Is a directory", false},
        {"mount_point",
         [&] {
             if (!dir.write("mounted-source", "colRedundancy = 1\n") || !dir.write(CFG, "")) return false;
             mounted.reset(new BindMount(dir.file("mounted-source"), dir.file(CFG)));
             return mounted->ok();
         },
         "Device or resource busy", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A skip would leave the whole test, including the check of the calls after the loop.
        if (c.rootOnly && geteuid() != 0) continue;
        ASSERT_TRUE(c.make());
        testsupport::ProgramResult result = run({"disable"});
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_EQ(tooltest::messageLines(result.err),
                  std::vector<std::string>{"Could not delete file " + CFG + ": " + c.reason});
        struct stat st;
        EXPECT_EQ(lstat(dir.file(CFG).c_str(), &st), 0);
        // The mount has to go first, as its target cannot be deleted before. Of the two removals
        // that follow, rmdir fits the directory row and unlink the file row; the other one's
        // failure is ignored.
        mounted.reset();
        rmdir(dir.file(CFG).c_str());
        unlink(dir.file(CFG).c_str());
    }
    // The calls of all rows add up: root runs both rows and gets two stops, others run one. The
    // service is thus stopped even when the deletion fails.
    EXPECT_EQ(serviceManager.calls(), (std::vector<std::string>(geteuid() == 0 ? 2 : 1, "stop quorind.service")));
}

// A small file system of its own over a directory; gone with the object.
class TmpfsMount {
public:
    TmpfsMount(const std::string& target, const char* size) : target(target) {
        mounted = mount("none", target.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    }
    ~TmpfsMount() {
        if (mounted) umount2(target.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool ok() const { return mounted; }

private:
    std::string target;
    bool mounted = false;
};

// A cluster configuration whose node configuration needs more than a page.
std::string manySensors() {
    // A short new text could fit into the page the old file already occupies, and a write in place
    // would then succeed on the full disk.
    std::string text = "colCandidates = \"h\"\nsensors = ";
    // The first entry has no comma before it: i = 0 gives a block named "S0", i = 1 a comma and a
    // block named "S1", up to "S199".
    for (int i = 0; i < 200; ++i) text += (i ? ", {\n" : "{\n") + std::string("name = \"S") + std::to_string(i) + "\"\n}";
    return text + "\n";
}

// On a full disk the old file stays whole on every name, whether it is
// replaced or (a second name) written where it is, and the message says why.
TEST(TelvarctlFullDisk, KeepsTheOldFileAndNamesTheCause) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    // The input lies outside the small file system, so it takes none of its space.
    testsupport::TempDir input("telvarctl-input");
    ASSERT_TRUE(input.write("cluster.cfg", manySensors()));
    for (const bool secondName : {false, true}) {
        SCOPED_TRACE(secondName ? "hard link" : "one name");
        // The order counts: the mount covers the directory before anything is put in it, and on
        // leaving the loop body it goes before the directory is deleted.
        testsupport::TempDir node("telvarctl-full");
        TmpfsMount disk(node.path(), "64k");
        if (!disk.ok()) GTEST_SKIP() << "mount not permitted here: " << strerror(errno);
        tooltest::FakeServiceManager serviceManager(node.path());
        ASSERT_TRUE(node.write(CFG, "colRedundancy = 1\n"));
        std::vector<std::string> names = {CFG, "pad", "systemctl"};
        if (secondName) {
            ASSERT_EQ(link(node.file(CFG).c_str(), node.file("other").c_str()), 0);
            // The expected names are compared in order, so the second name goes between the
            // configuration file and "pad".
            names.insert(names.begin() + 1, "other");
        }
        // The disk is filled last, because the old file, the link and the service manager's script
        // need room first.
        ASSERT_TRUE(tooltest::fillUp(node.file("pad")));

        testsupport::ProgramResult result = testsupport::runProgram(
            {tooltest::TELVARCTL, "enable", "7", "NodeA", input.file("cluster.cfg")}, tooltest::RUN_LIMIT, node.path());
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_EQ(tooltest::messageLines(result.err),
                  (std::vector<std::string>{"Cannot write " + CFG + ": No space left on device",
                                            "Could not write to file " + CFG}));
        EXPECT_TRUE(serviceManager.calls().empty());
        // For the hard link this shows that the lack of space was noticed before any old text was
        // overwritten, or that the old text was put back.
        EXPECT_EQ(testsupport::readText(node.file(CFG)), "colRedundancy = 1\n");
        if (secondName) {
            EXPECT_EQ(testsupport::readText(node.file("other")), "colRedundancy = 1\n");
        }
        EXPECT_EQ(testsupport::listDir(node.path()), names);
    }
}

}  // namespace
