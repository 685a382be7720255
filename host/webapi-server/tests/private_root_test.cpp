// The private root as a process meets it: the package laid out in the user's
// directory by a real program (the helper enters the root as webapi-server
// does, then runs the given program there), the directory seen at the package
// root by that program and its children, and the machine's /var/packages
// left as it was. /var/packages here is the sandbox's, standing for the
// machine's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server_process.h"
#include "support/case_name.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvanel::test::CallJson;
using orvanel::test::CaseName;
using orvanel::test::ChildProcess;
using orvanel::test::Describe;
using orvanel::test::Exists;
using orvanel::test::HttpRequest;
using orvanel::test::HttpResponse;
using orvanel::test::kRootDirs;
using orvanel::test::ListDir;
using orvanel::test::LogIn;
using orvanel::test::ModeOf;
using orvanel::test::ProgramResult;
using orvanel::test::ReadFile;
using orvanel::test::RunProgram;
using orvanel::test::Send;
using orvanel::test::SignedIn;
using orvanel::test::TempDir;
using orvanel::test::WriteFile;

// Where the package appears to programs in the root. On the machine itself this path must stay
// absent, which several tests check after a run.
const fs::path kPackageRoot = ORVANEL_PACKAGE_ROOT;
const fs::path kPackagesDir = "/var/packages";

// Runs the helper with the directory to use as root, the package tree to lay out there, and the
// program to run inside. Each call is a full start of the root, so the layout is brought up to
// date before the program runs. The tests expect the program's own status and output back, or
// status 3 with a reason on stderr when the root is refused.
ProgramResult InRoot(const fs::path& dir, const fs::path& tree, const std::vector<std::string>& program) {
    std::vector<std::string> argv{ORVANEL_ROOT_HELPER, dir.string(), tree.string()};
    argv.insert(argv.end(), program.begin(), program.end());
    return RunProgram(argv, 60s);
}

enum class Kind { kDir, kFile, kLink };

// One entry of a package tree: a directory, a file with its content or a
// link with its target.
struct Entry {
    // Relative to the top that Make and ExpectEntry are given; an absolute path would replace that
    // top when the two are joined.
    const char* path;
    Kind kind;
    // Not used for a link, hence the 0 in the link entries.
    mode_t mode;
    // The content of a file, the target of a link, and null for a directory.
    const char* text;
};

// Makes one entry below top, in a package tree or in a root. Missing parents are made first with
// the modes the umask gives, so a directory whose mode matters needs an entry of its own.
void Make(const fs::path& top, const Entry& e) {
    const fs::path path = top / e.path;
    fs::create_directories(path.parent_path());
    switch (e.kind) {
    case Kind::kDir:
        fs::create_directories(path);
        // Set apart from the creation, because create_directories applies the umask and leaves the
        // mode of an existing directory alone.
        fs::permissions(path, static_cast<fs::perms>(e.mode));
        break;
    case Kind::kFile:
        WriteFile(path, e.text, e.mode);
        break;
    case Kind::kLink:
        // create_symlink fails on a name that is taken. This removes an old link itself, never its
        // target.
        fs::remove(path);
        fs::create_symlink(e.text, path);
        break;
    }
}

// Checks type, mode and content of one entry. A failed ASSERT leaves only this function, so a
// caller's loop still goes on to its next entry, and the trace tells which one failed.
void ExpectEntry(const fs::path& top, const Entry& e) {
    SCOPED_TRACE(e.path);
    const fs::path path = top / e.path;
    // The status of the entry itself: with a status that follows links, a link to a directory
    // would pass as a directory.
    const fs::file_status st = fs::symlink_status(path);
    switch (e.kind) {
    case Kind::kDir:
        ASSERT_TRUE(fs::is_directory(st));
        EXPECT_EQ(static_cast<mode_t>(st.permissions()), e.mode);
        break;
    case Kind::kFile:
        ASSERT_TRUE(fs::is_regular_file(st));
        EXPECT_EQ(static_cast<mode_t>(st.permissions()), e.mode);
        EXPECT_EQ(ReadFile(path), e.text);
        break;
    case Kind::kLink:
        ASSERT_TRUE(fs::is_symlink(st));
        // Only the text of the link is compared, so the target need not exist.
        EXPECT_EQ(fs::read_symlink(path), e.text);
        break;
    }
}

// An installed package in small: each kind of entry in the parts that the
// build replaces and in the parts that the package keeps.
constexpr Entry kBuild[] = {
    {"bin/webapi-server", Kind::kFile, 0755, "server 1"},
    {"lib/libyeltcore.so.6.0", Kind::kFile, 0644, "core 1"},
    {"lib/libyeltcore.so.6", Kind::kLink, 0, "libyeltcore.so.6.0"},
    {"service/scripts/cert/mkcert.sh", Kind::kFile, 0750, "script 1"},
    {"service/jobs/pkg-Orvanel-client.job", Kind::kFile, 0644, "job 1"},
    {"share/page", Kind::kDir, 0755, nullptr},
    {"share/page/index.html", Kind::kFile, 0644, "page 1"},
    {"share/doc", Kind::kDir, 0755, nullptr},
    {"share/doc/README", Kind::kFile, 0644, "doc 1"},
    {"service/conf/client.conf", Kind::kFile, 0644, "default settings"},
    {"service/conf/keys", Kind::kDir, 0700, nullptr},
    {"service/conf/keys/README", Kind::kFile, 0600, "keys go here"},
    {"var/spool", Kind::kDir, 0750, nullptr},
};

// The base of the tests on a small package: tree_ plays the installed build and dir_ the user's
// root. A test changes either one and starts the root again to see what the layout makes of it.
class PrivateRootTest : public testing::Test {
protected:
    void SetUp() override {
        for (const Entry& e : kBuild) {
            Make(tree_.Path(), e);
        }
        // The machine's own packages, which no run in the root may touch.
        WriteFile(kPackagesDir / "machine-marker", "the machine's");
        // Listed after the marker is written, so the marker is part of what TearDown expects to
        // find.
        machineBefore_ = ListDir(kPackagesDir);
    }
    void TearDown() override {
        // Compared before the marker is removed, since the listing from SetUp contains it.
        EXPECT_EQ(ListDir(kPackagesDir), machineBefore_);
        EXPECT_EQ(ReadFile(kPackagesDir / "machine-marker"), "the machine's");
        fs::remove(kPackagesDir / "machine-marker");
    }
    void Start() {
        // /bin/true leaves nothing behind, so what is found in the root afterwards comes from the
        // layout alone. The ASSERT ends this helper only; the test that called it carries on.
        const ProgramResult r = InRoot(dir_, tree_.Path(), {"/bin/true"});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    TempDir tree_;
    TempDir top_;
    // Neither "state" nor "root" exists yet, so a first start has to make the missing parent too.
    // The member must stay below top_, from which it is initialised.
    const fs::path dir_ = top_ / "state/root";
    std::vector<std::string> machineBefore_;
};

TEST_F(PrivateRootTest, FirstStartLaysEveryEntryOutWithItsMode) {
    Start();
    // No entry of the build sets this mode: the top of the root is closed to everyone but its
    // owner.
    EXPECT_EQ(ModeOf(dir_) & 07777, 0700u);
    for (const Entry& e : kBuild) {
        ExpectEntry(dir_, e);
    }
}

// What the user changed in the root before a later start, and what the build
// that starts then holds.
struct RestartCase {
    const char* name;
    std::optional<Entry> userMade;  // none: the user removed the entry
    std::optional<Entry> build;     // none: the new build lacks it
    // Its path also names the entry to clear in the root and in the tree, so all three entries of
    // a case must share one path.
    Entry want;
};

// What lies in bin, lib and share follows the new build, while what lies in service/conf and var
// stays as the user has it and gains only what is missing. So the page edited with mode 0666 comes
// back as "page 1" with 0644, but client.conf keeps "saved settings" and 0600 although the build
// now holds "default settings 2". All cases are applied to one root, so the order counts: the case
// for service/conf/keys clears that directory in both trees, and the case for the README in it has
// to come later.
const RestartCase kRestarts[] = {
    {"a program comes from the new build",
     Entry{"bin/webapi-server", Kind::kFile, 0755, "server 1"},
     Entry{"bin/webapi-server", Kind::kFile, 0700, "server 2"},
     {"bin/webapi-server", Kind::kFile, 0700, "server 2"}},
    {"a library link follows the new build",
     Entry{"lib/libyeltcore.so.6", Kind::kLink, 0, "libyeltcore.so.6.0"},
     Entry{"lib/libyeltcore.so.6", Kind::kLink, 0, "libyeltcore.so.6.1"},
     {"lib/libyeltcore.so.6", Kind::kLink, 0, "libyeltcore.so.6.1"}},
    {"a page file the user edited is the build's again",
     Entry{"share/page/index.html", Kind::kFile, 0666, "edited"},
     Entry{"share/page/index.html", Kind::kFile, 0644, "page 1"},
     {"share/page/index.html", Kind::kFile, 0644, "page 1"}},
    {"a link put in place of a build directory goes",
     Entry{"share/doc", Kind::kLink, 0, "../lib"},
     Entry{"share/doc", Kind::kDir, 0755, nullptr},
     {"share/doc", Kind::kDir, 0755, nullptr}},
    {"the saved settings stay with their mode",
     Entry{"service/conf/client.conf", Kind::kFile, 0600, "saved settings"},
     Entry{"service/conf/client.conf", Kind::kFile, 0644, "default settings 2"},
     {"service/conf/client.conf", Kind::kFile, 0600, "saved settings"}},
    {"a password the build never had stays",
     Entry{"service/conf/password", Kind::kFile, 0600, "hash"},
     std::nullopt,
     {"service/conf/password", Kind::kFile, 0600, "hash"}},
    {"a settings file the build adds is copied",
     std::nullopt,
     Entry{"service/conf/new.conf", Kind::kFile, 0640, "new"},
     {"service/conf/new.conf", Kind::kFile, 0640, "new"}},
    {"a kept directory keeps the user's mode",
     Entry{"service/conf/keys", Kind::kDir, 0750, nullptr},
     Entry{"service/conf/keys", Kind::kDir, 0700, nullptr},
     {"service/conf/keys", Kind::kDir, 0750, nullptr}},
    {"a settings file the user removed is copied again",
     std::nullopt,
     Entry{"service/conf/keys/README", Kind::kFile, 0600, "keys go here"},
     {"service/conf/keys/README", Kind::kFile, 0600, "keys go here"}},
    {"state that the build holds too stays",
     Entry{"var/spool/state", Kind::kFile, 0600, "the running state"},
     Entry{"var/spool/state", Kind::kFile, 0644, "the first state"},
     {"var/spool/state", Kind::kFile, 0600, "the running state"}},
    {"the queue stays",
     Entry{"var/spool/queue", Kind::kFile, 0600, "queued records"},
     std::nullopt,
     {"var/spool/queue", Kind::kFile, 0600, "queued records"}},
};

// Makes all the changes first and restarts once, so the cases are also tested side by side in a
// single layout.
TEST_F(PrivateRootTest, LaterStartReplacesTheBuildAndKeepsSettings) {
    Start();
    for (const RestartCase& c : kRestarts) {
        const char* path = c.want.path;
        if (c.userMade) {
            // Whatever the first start put there goes first, because Make would keep an existing
            // directory with its contents. remove_all does not follow a link.
            fs::remove_all(dir_ / path);
            Make(dir_, *c.userMade);
        } else {
            fs::remove_all(dir_ / path);
        }
        // A case without a build entry leaves the tree alone: the password and the queue were
        // never in kBuild.
        if (c.build) {
            fs::remove_all(tree_ / path);
            Make(tree_.Path(), *c.build);
        }
    }
    Start();
    for (const RestartCase& c : kRestarts) {
        SCOPED_TRACE(c.name);
        ExpectEntry(dir_, c.want);
    }
    // The link's old target was never written through.
    EXPECT_EQ(ListDir(dir_ / "lib"), (std::vector<std::string>{"libyeltcore.so.6", "libyeltcore.so.6.0"}));
}

struct RefusedCase {
    const char* name;
    // Makes the root to give and returns it; empty when this user cannot make
    // such a root.
    fs::path (*make)(const fs::path& top, const fs::path& tree);
    // A part of the reason that the helper has to print on stderr.
    const char* message;
};

// Each function prepares a root that must be refused. The lambdas capture nothing, so they convert
// to the plain function pointer in RefusedCase.
const RefusedCase kRefused[] = {
    {"a symbolic link to a directory of ours",
     [](const fs::path& top, const fs::path&) {
         fs::create_directory(top / "real");
         fs::create_directory_symlink(top / "real", top / "link");
         return top / "link";
     },
     "is a symbolic link"},
    {"the same link with a trailing slash",
     [](const fs::path& top, const fs::path&) {
         fs::create_directory(top / "real");
         fs::create_directory_symlink(top / "real", top / "link");
         // With a trailing slash the system resolves the link and reports the directory behind it,
         // so a check of the path just as given would miss the link.
         return fs::path((top / "link").string() + "/");
     },
     "is a symbolic link"},
    {"a regular file",
     [](const fs::path& top, const fs::path&) {
         WriteFile(top / "file", "");
         return top / "file";
     },
     "is not a directory"},
    {"a directory of another user",
     [](const fs::path& top, const fs::path&) {
         fs::create_directory(top / "theirs");
         // Giving a directory away needs privilege. Without it chown fails, and the empty path
         // tells the test to pass over this case.
         return ::chown((top / "theirs").c_str(), 65534, 65534) == 0 ? top / "theirs" : fs::path();
     },
     "belongs to uid"},
    {"a directory inside the installed package",
     [](const fs::path&, const fs::path& tree) { return tree / "share/root"; }, "one inside the other"},
};

TEST_F(PrivateRootTest, RefusedRootRunsNothingAndChangesNothing) {
    for (const RefusedCase& c : kRefused) {
        SCOPED_TRACE(c.name);
        // A fresh directory for each case, since two of them use the same names "real" and "link".
        TempDir top;
        const fs::path dir = c.make(top.Path(), tree_.Path());
        if (dir.empty()) {
            continue;  // a user without the right to give files away
        }
        // Taken once the case has prepared its root, so that any difference afterwards is the
        // helper's doing.
        const std::vector<std::string> before = ListDir(top.Path());
        // The file "ran" would land in the listed directory, so an unchanged listing also shows
        // that the program did not run.
        const ProgramResult r = InRoot(dir, tree_.Path(), {"/usr/bin/touch", (top / "ran").string()});
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(ListDir(top.Path()), before);
        // Only the link cases make this directory. Still empty, it shows that no layout went
        // through the link.
        if (Exists(top / "real")) {
            EXPECT_EQ(ListDir(top / "real"), std::vector<std::string>{});
        }
    }
    EXPECT_FALSE(Exists(tree_ / "share/root"));
}

// A directory of the root that the package uses, made a link to a directory
// of someone else's: nothing runs, and nothing is written through the link.
TEST_F(PrivateRootTest, ALinkedPackageDirectoryIsRefusedAndNotFollowed) {
    // Each directory gets its turn as the link in a root that is otherwise new, so one that is
    // left unchecked shows up under its own name.
    for (const char* relative : kRootDirs) {
        SCOPED_TRACE(relative);
        TempDir top;
        const fs::path dir = top / "root";
        const fs::path elsewhere = top / "elsewhere";
        WriteFile(elsewhere / "theirs", "kept", 0600);
        // Makes the path down to the parent only; the last name has to stay free for the link.
        fs::create_directories((dir / relative).parent_path());
        // Under a loose umask the new root could be writable by its group and be refused for that.
        // With 0700 the link is the reason left.
        fs::permissions(dir, static_cast<fs::perms>(0700));
        fs::create_directory_symlink(elsewhere, dir / relative);
        const ProgramResult r =
            InRoot(dir, tree_.Path(), {"/usr/bin/touch", (kPackageRoot / relative / "made-inside").string()});
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find((dir / relative).string() + " is a symbolic link"), std::string::npos) << r.err;
        EXPECT_EQ(ListDir(elsewhere), std::vector<std::string>{"theirs"});
    }
}

// A root, or a directory kept in it, that another user could change.
struct UnsafeCase {
    const char* name;
    const char* path;  // below the root; empty: the root itself
    // All the mode bits, the sticky bit included, as they are set and as the message shows them.
    mode_t mode;
    bool otherOwner;  // given to nobody, which only root can do
    const char* message;
};

// The sticky bit is no excuse: 01777 is refused just as 0777 is. The two cases with another owner
// have modes that nobody else can write through, 0755 and 0700, so only the owner can be the
// reason for the refusal.
const UnsafeCase kUnsafe[] = {
    {"the root writable by others", "", 0777, false, "is writable by group or others (mode 0777)"},
    {"the root writable by its group", "", 0770, false, "is writable by group or others (mode 0770)"},
    {"var writable by others", "var", 01777, false, "is writable by group or others (mode 1777)"},
    {"the keys writable by others", "service/conf/keys", 0777, false, "is writable by group or others (mode 0777)"},
    {"the conf writable by its group", "service/conf", 0775, false, "is writable by group or others (mode 0775)"},
    {"a queue directory deep in var", "var/spool/client", 0777, false, "is writable by group or others (mode 0777)"},
    {"the conf another user's", "service/conf", 0755, true, "belongs to uid 65534, not to this user"},
    {"a queue directory another user's", "var/spool/client", 0700, true, "belongs to uid 65534, not to this user"},
};

// GoogleTest finds this by its argument type and prints the case's name in place of the bytes of
// the struct.
void PrintTo(const UnsafeCase& c, std::ostream* out) { *out << c.name; }

class UnsafeRootTest : public PrivateRootTest, public testing::WithParamInterface<UnsafeCase> {};

// Lays out a good root, spoils one directory of it and starts again. The second start has to name
// that directory with the reason and leave its mode as it is.
TEST_P(UnsafeRootTest, IsRefusedAndLeftAsItWas) {
    const UnsafeCase& c = GetParam();
    if (c.otherOwner && ::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a directory to another user";
    }
    Start();
    const fs::path path = dir_ / c.path;
    // Does nothing for what the layout has made; var/spool/client is not in the build and is
    // created here.
    fs::create_directories(path);
    if (c.otherOwner) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    fs::permissions(path, static_cast<fs::perms>(c.mode));
    const ProgramResult r = InRoot(dir_, tree_.Path(), {"/bin/true"});
    EXPECT_EQ(r.status, 3) << r.err;
    // For the root itself the path joined with "" ends in a slash, which the message does not
    // have, so dir_ is used there.
    const std::string shown = *c.path != '\0' ? path.string() : dir_.string();
    EXPECT_NE(r.err.find(shown + " " + c.message), std::string::npos) << r.err;
    // Refused, not mended behind the user's back.
    EXPECT_EQ(ModeOf(path) & 07777, c.mode);
}

// The last argument gives each case its test name.
INSTANTIATE_TEST_SUITE_P(Roots, UnsafeRootTest, testing::ValuesIn(kUnsafe), CaseName());

// A build installed with a looser umask: what the layout makes passes the
// check that the next start makes.
TEST_F(PrivateRootTest, BuildModesWritableByOthersAreNarrowedInTheLayout) {
    fs::permissions(tree_ / "service/conf", static_cast<fs::perms>(0775));
    fs::permissions(tree_ / "var/spool", static_cast<fs::perms>(0770));
    fs::permissions(tree_ / "share/doc", static_cast<fs::perms>(0777));
    WriteFile(tree_ / "bin/webapi-server", "server 1", 0775);
    // The first start copies the loosened tree and the second checks what the first has made. If
    // write permission for group or others had been carried over, the second would be refused and
    // its ASSERT would fail.
    Start();
    Start();
    // Only the write bits of group and others go: 0775 and 0777 become 0755, and 0770 becomes
    // 0750.
    EXPECT_EQ(ModeOf(dir_ / "service/conf") & 07777, 0755u);
    EXPECT_EQ(ModeOf(dir_ / "var/spool") & 07777, 0750u);
    EXPECT_EQ(ModeOf(dir_ / "share/doc") & 07777, 0755u);
    EXPECT_EQ(ModeOf(dir_ / "bin/webapi-server") & 07777, 0755u);
}

// What a program in the root (and its own child, under timeout) sees.
struct SightCase {
    const char* name;
    std::vector<std::string> program;
    // The whole standard output, compared exactly, so the newline that ls prints belongs to it.
    const char* out;
};

// Runs each program through a start of its own. timeout starts its command as a child process, so
// those cases show that the view of the root passes on to children.
TEST_F(PrivateRootTest, ProgramsInTheRootSeeTheDirectoryAtThePackageRoot) {
    Start();
    // Differs from the "default settings" of the build, so the output of cat tells which of the
    // two copies was read.
    WriteFile(dir_ / "service/conf/client.conf", "the user's settings", 0600);
    const std::string conf = (kPackageRoot / "service/conf/client.conf").string();
    const SightCase cases[] = {
        {"the program reads the root's settings", {"/bin/cat", conf}, "the user's settings"},
        {"its child reads them too", {"/usr/bin/timeout", "10", "/bin/cat", conf}, "the user's settings"},
        {"only the package is under /var/packages", {"/bin/ls", "-A", kPackagesDir.string()}, "Orvanel\n"},
        {"what it writes lands in the directory",
         {"/usr/bin/timeout", "10", "/usr/bin/touch", (kPackageRoot / "var/made-inside").string()},
         ""},
    };
    for (const SightCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramResult r = InRoot(dir_, tree_.Path(), c.program);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
    // The file was written under the package root and is found in the directory, while outside the
    // package root does not exist at all.
    EXPECT_TRUE(Exists(dir_ / "var/made-inside"));
    EXPECT_FALSE(Exists(kPackageRoot));
}

// The identity map of the machine's own root: only there can the test start
// a normal user, which then has to go through a user namespace of its own.
bool MachineRoot() {
    std::ifstream in("/proc/self/uid_map");
    // The map of the first user namespace reads "0 0 4294967295": every id stands for itself. In a
    // container that maps its root to user 1000 the second number is 1000, and the answer is
    // false. It is also false when the file cannot be read, because the extraction then fails.
    unsigned long inside = 1;
    unsigned long outside = 1;
    unsigned long count = 0;
    return ::geteuid() == 0 && in >> inside >> outside >> count && inside == 0 && outside == 0 && count == 4294967295UL;
}

// The setpriv command lines spell out the same number and have to change with it.
constexpr uid_t kNobody = 65534;

// Hands a whole tree to a user, with the same number as the group. The top is changed on its own
// because the iterator yields only what is below it. lchown changes a link itself, not the file it
// points to.
void GiveAway(const fs::path& top, uid_t uid) {
    ASSERT_EQ(::lchown(top.c_str(), uid, uid), 0) << top;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(top)) {
        ASSERT_EQ(::lchown(e.path().c_str(), uid, uid), 0) << e.path();
    }
}

TEST_F(PrivateRootTest, NormalUserIsRootOfTheRootOnly) {
    if (!MachineRoot()) {
        GTEST_SKIP() << "only the machine's root can run the test as another user";
    }
    // The helper will run as this user, who has to read the build and create state/root below
    // top_.
    GiveAway(tree_.Path(), kNobody);
    GiveAway(top_.Path(), kNobody);
    const std::string conf = (kPackageRoot / "service/conf/client.conf").string();
    const std::string made = (kPackageRoot / "var/made-by-user").string();
    // There is no call of Start before these: the first case makes the layout, and the later ones
    // use it again as the same user.
    const SightCase cases[] = {
        {"it is root inside", {"/usr/bin/id", "-u"}, "0\n"},
        {"its child reads the root's settings", {"/usr/bin/timeout", "10", "/bin/cat", conf}, "default settings"},
        {"only the package is under /var/packages", {"/bin/ls", "-A", kPackagesDir.string()}, "Orvanel\n"},
        {"what it writes lands in the directory", {"/usr/bin/touch", made}, ""},
    };
    for (const SightCase& c : cases) {
        SCOPED_TRACE(c.name);
        // setpriv changes the user and group, drops the other groups and then becomes the helper,
        // so the helper starts without any right of root.
        std::vector<std::string> argv{"/usr/bin/setpriv",  "--reuid=65534", "--regid=65534",      "--clear-groups",
                                      ORVANEL_ROOT_HELPER, dir_.string(),   tree_.Path().string()};
        argv.insert(argv.end(), c.program.begin(), c.program.end());
        const ProgramResult r = RunProgram(argv, 60s);
        EXPECT_EQ(r.status, 0) << Describe(argv, r);
        EXPECT_EQ(r.out, c.out);
    }
    // Outside, all of it is the user's.
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "var/made-by-user").c_str(), &st), 0);
    // The programs ran as uid 0 inside, yet the file belongs to 65534 here: root in the user
    // namespace is that user outside.
    EXPECT_EQ(st.st_uid, kNobody);
    ASSERT_EQ(::stat((dir_ / "service/conf/client.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(ModeOf(dir_) & 07777, 0700u);
}

// The real package, installed from the build into a staging tree as
// scripts/run installs it, with a root apart from it.
class InstalledPackageTest : public testing::Test {
protected:
    // Installs into tree_ alone. The machine's packages are listed after the install, as the state
    // that TearDown expects.
    void SetUp() override {
        const std::vector<std::string> argv{ORVANEL_CMAKE, "--install", ORVANEL_BUILD_DIR, "--prefix",
                                            tree_.Path().string()};
        const ProgramResult r = RunProgram(argv, 120s);
        ASSERT_EQ(r.status, 0) << Describe(argv, r);
        machineBefore_ = ListDir(kPackagesDir);
    }
    void TearDown() override {
        // Must come before the directories go away: both ways of stopping the service need the
        // root, for the call of "set" and for the pid file.
        StopService();
        EXPECT_EQ(ListDir(kPackagesDir), machineBefore_);
    }
    // The client service is stopped through "set" in the root and, should
    // that fail, killed: it outlives the program that started it.
    void StopService() {
        // The result is not looked at, since this also runs after tests that never started the
        // service or whose root is refused.
        Set(R"({"enable":false})");
        // Signal 0 sends nothing and only asks whether the process is there, so a pid file left by
        // an ended service leads to no kill.
        if (const std::optional<pid_t> pid = ServicePid(); pid && ::kill(*pid, 0) == 0) {
            ::kill(*pid, SIGKILL);
        }
    }
    // Calls the "set" method of the client module as a program in the root. The caller is run from
    // the staging tree, but the module is named by its path under the package root, which exists
    // only inside.
    ProgramResult Set(const std::string& params) {
        return InRoot(
            dir_, tree_.Path(),
            {(tree_ / "bin/webapi-call").string(), "--module", (kPackageRoot / "lib/YELT.Orvanel.Client.so").string(),
             "YELT.Orvanel.Client", "1", "set", params});
    }
    // The service's pid once it has made its socket in the root.
    std::optional<pid_t> WaitForService() const {
        // At most 250 tries 20 ms apart, about 5 seconds. The pid alone is not enough: the service
        // counts as started only once its socket is there too.
        for (int i = 0; i < 250; ++i) {
            if (const std::optional<pid_t> pid = ServicePid(); pid && Exists(dir_ / "var/run/client.sock")) {
                return pid;
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }
    // Gives no pid while the file is missing or empty, so a caller can poll it during a start.
    std::optional<pid_t> ServicePid() const {
        std::ifstream in(dir_ / "var/run/pkg-Orvanel-client.pid");
        pid_t pid = -1;
        // The pid goes to kill, where 0 means the caller's whole process group and -1 nearly every
        // process, so only a positive number is let through.
        if (in >> pid && pid > 0) {
            return pid;
        }
        return std::nullopt;
    }

    TempDir tree_;
    TempDir top_;
    // Not created here: the first start makes it, and a test may put a link in its place
    // beforehand.
    const fs::path dir_ = top_ / "root";
    std::vector<std::string> machineBefore_;
};

constexpr const char* kClientApi = "YELT.Orvanel.Client";
// The settings that the restart test reads back one by one, so the values here and there have to
// agree.
constexpr const char* kEnableUdp =
    R"({"enable":true,"server":"127.0.0.1","port":5514,"protocol":"udp","ssl":false,"format":"bsd",)"
    R"("level_filter":"","app_filter":{"ovk":true}})";
// webapi-call has to print exactly this text and a newline; an answer over HTTP is parsed before
// it is compared.
constexpr const char* kSuccess = "{\"success\":true,\"data\":null}";

using PrivateRootServiceTest = InstalledPackageTest;

// Ended, a zombie that its new parent has yet to reap included.
bool Gone(pid_t pid) {
    for (int i = 0; i < 250; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        // The state follows the command name in brackets, as in "812 (name) Z 1", hence the search
        // for ") Z ". A file that cannot be read means that the process has been reaped. The loop
        // gives up after about 5 seconds.
        if (!std::getline(stat, line) || line.find(") Z ") != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The link reads like "mnt:[number]", and two processes share a mount namespace exactly when the
// texts are equal. "self" stands for the test's own process.
std::string MountNamespaceOf(const std::string& pid) { return fs::read_symlink("/proc/" + pid + "/ns/mnt"); }

TEST_F(PrivateRootServiceTest, SetStartsTheClientServiceInsideTheRoot) {
    // The calling program ends here, while the service it started lives on. That is why its pid
    // has to come from the file in the root.
    const ProgramResult on = Set(kEnableUdp);
    ASSERT_EQ(on.out, std::string(kSuccess) + "\n") << on.err;
    const std::optional<pid_t> pid = WaitForService();
    ASSERT_TRUE(pid) << "no pid file and socket of the service in the root";
    // It runs in a mount namespace of its own, the root's, with the package
    // root as its working directory.
    EXPECT_NE(MountNamespaceOf(std::to_string(*pid)), MountNamespaceOf("self"));
    // Read from outside, the link still names the directory as the service knows it, a path that
    // does not exist for the test.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*pid) + "/cwd"), kPackageRoot);
    EXPECT_FALSE(Exists(kPackageRoot));

    const ProgramResult off = Set(R"({"enable":false})");
    ASSERT_EQ(off.out, std::string(kSuccess) + "\n") << off.err;
    EXPECT_TRUE(Gone(*pid));
}

// webapi-server itself, from the staging tree, on a root of its own.
class PrivateRootServerTest : public InstalledPackageTest {
protected:
    struct Started {
        // Stays 0 when the server gave no address in time, which is how the tests notice a failed
        // start.
        int port = 0;
        std::string password;  // empty unless this start made one
        std::string output;
    };

    // Starts the server (as the user that `as` runs it as: a setpriv command
    // line, say) and waits, within a bound, for its address.
    Started Start(const std::vector<std::string>& as = {}) {
        // A new file for each start, so that a later one cannot pick up the address or password of
        // an earlier server.
        const fs::path out = top_ / ("server-" + std::to_string(++starts_) + ".out");
        const yelt::common::UniqueFd file(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        EXPECT_TRUE(file.Valid());
        server_ = ChildProcess(ServerArgv(as), {-1, file.Get(), file.Get()});
        Started started;
        std::string url;
        // Waits up to 500 times 20 ms, about 10 seconds, and stops sooner when the server ends, as
        // it does when it refuses the root.
        for (int i = 0; i < 500 && url.empty() && server_.Running(); ++i) {
            std::this_thread::sleep_for(20ms);
            started.output = ReadFile(out);
            url = Field(started.output, "webapi-server: listening on http://127.0.0.1:");
        }
        // An empty text gives 0, and atoi stops at the first character that is not a digit.
        started.port = std::atoi(url.c_str());
        // Searched in the output that held the address, so the password has to be printed no later
        // than that line.
        started.password = Field(started.output, "webapi-server: password: ");
        return started;
    }
    // The command in `as` goes in front and runs the server as its own last arguments. Port 0 lets
    // the system pick a free one, which Start reads back from the output.
    std::vector<std::string> ServerArgv(const std::vector<std::string>& as) const {
        std::vector<std::string> argv = as;
        argv.insert(argv.end(),
                    {(tree_ / "bin/webapi-server").string(), "--root", dir_.string(), "--listen", "127.0.0.1:0"});
        return argv;
    }
    int Stop() {
        ::kill(server_.Pid(), SIGTERM);
        // -2 stands for a server that did not end within 30 seconds, so a timeout cannot pass for
        // the clean exit 0 that the tests ask for.
        return server_.WaitUntil(std::chrono::steady_clock::now() + 30s).value_or(-2);
    }
    void TearDown() override {
        // The handle of the server is let go first; the base class then stops the client service
        // and compares the machine's directory.
        server_ = ChildProcess();
        InstalledPackageTest::TearDown();
    }

    // The text after `prefix` on its line, once the line is whole.
    static std::string Field(const std::string& output, const std::string& prefix) {
        const std::size_t at = output.find(prefix);
        const std::size_t end = at == std::string::npos ? at : output.find('\n', at);
        return end == std::string::npos ? "" : output.substr(at + prefix.size(), end - at - prefix.size());
    }

    ChildProcess server_;
    int starts_ = 0;
};

Json::Value Parse(const std::string& text) {
    Json::Value value;
    std::istringstream in(text);
    std::string errors;
    // Whether the parse succeeded is not passed on: callers compare the value with the one they
    // expect.
    Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors);
    return value;
}

// Tries a login for its HTTP status alone, with no session for the caller. The tests expect 200
// for the right password and 401 for a wrong one.
int LoginStatus(int port, const std::string& password) {
    Json::Value body;
    body["password"] = password;
    HttpRequest request;
    request.path = "/webapi/auth/login";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = Json::writeString(Json::StreamWriterBuilder(), body);
    return Send(port, request).status;
}

// Saves settings on one server, stops it and compares what a second server on the same root
// answers. Only the first start may print a password, and that password has to work on both.
TEST_F(PrivateRootServerTest, RestartedServerKeepsPasswordAndSettings) {
    const Started first = Start();
    ASSERT_NE(first.port, 0) << first.output;
    ASSERT_FALSE(first.password.empty()) << first.output;
    SignedIn session = LogIn(first.port, first.password);
    const HttpResponse defaults = CallJson(first.port, session, kClientApi, "get", "{}");
    ASSERT_EQ(defaults.status, 200);
    EXPECT_EQ(Parse(defaults.body)["data"]["enable"], false);
    const HttpResponse set = CallJson(first.port, session, kClientApi, "set", kEnableUdp);
    ASSERT_EQ(Parse(set.body), Parse(kSuccess)) << set.status;
    ASSERT_TRUE(WaitForService());
    // Taken from the first server before it stops, as the answer that the second has to match.
    const HttpResponse saved = CallJson(first.port, session, kClientApi, "get", "{}");
    ASSERT_EQ(saved.status, 200);
    ASSERT_EQ(Stop(), 0);
    // The password is kept as its hash alone, the user's only.
    EXPECT_EQ(ReadFile(dir_ / "service/conf/webapi.password").find(first.password), std::string::npos);
    EXPECT_EQ(ModeOf(dir_ / "service/conf/webapi.password") & 07777, 0600u);

    const Started second = Start();
    ASSERT_NE(second.port, 0) << second.output;
    EXPECT_EQ(second.password, "") << "a second start makes no new password";
    // Shows that the second server did read the password file: a wrong password is still turned
    // away.
    EXPECT_EQ(LoginStatus(second.port, first.password + "x"), 401);
    session = LogIn(second.port, first.password);
    const HttpResponse again = CallJson(second.port, session, kClientApi, "get", "{}");
    ASSERT_EQ(again.status, 200);
    const Json::Value settings = Parse(again.body);
    EXPECT_EQ(settings, Parse(saved.body));
    // Two equal answers could both lack the settings, so the values sent in kEnableUdp are checked
    // as well.
    EXPECT_EQ(settings["data"]["server"], "127.0.0.1");
    EXPECT_EQ(settings["data"]["port"], 5514);
    EXPECT_EQ(settings["data"]["app_filter"]["ovk"], true);
    EXPECT_EQ(settings["data"]["enable"], true);
    EXPECT_EQ(Stop(), 0);
}

TEST_F(PrivateRootServerTest, RefusedRootEndsTheServerWithAMessage) {
    fs::create_directory(top_ / "real");
    fs::create_directory_symlink(top_ / "real", dir_);
    // There is no --listen here, since the server has to end before it serves anything.
    const std::vector<std::string> argv{(tree_ / "bin/webapi-server").string(), "--root", dir_.string()};
    const ProgramResult r = RunProgram(argv, 30s);
    EXPECT_EQ(r.status, 1);
    // The whole of stderr is compared. The directory comes twice, first as the value of the option
    // and then as the start of the reason. The server ends with 1, where the helper uses 3.
    EXPECT_EQ(r.err, "webapi-server: --root " + dir_.string() + ": " + dir_.string() +
                         " is a symbolic link: give the directory itself\n");
    EXPECT_EQ(ListDir(top_ / "real"), std::vector<std::string>{});
}

// Who starts the servers on one root: root, or a normal user (through a user
// namespace of its own).
struct SecondServerCase {
    const char* name;
    // When false, the servers run as whoever runs the tests.
    bool normalUser;
};

void PrintTo(const SecondServerCase& c, std::ostream* out) { *out << c.name; }

class SecondServerTest : public PrivateRootServerTest, public testing::WithParamInterface<SecondServerCase> {};

TEST_P(SecondServerTest, IsRefusedAndLeavesTheFirstsUploadsAlone) {
    std::vector<std::string> as;
    if (GetParam().normalUser) {
        if (!MachineRoot()) {
            GTEST_SKIP() << "only the machine's root can run the test as another user";
        }
        // Has to happen before the first start, because the servers of this case read the tree and
        // create the root as that user.
        GiveAway(tree_.Path(), kNobody);
        GiveAway(top_.Path(), kNobody);
        as = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    const Started first = Start(as);
    ASSERT_NE(first.port, 0) << first.output;
    // An upload of the first server's, in flight.
    const fs::path inFlight = dir_ / "var/webapi-uploads/upload.inflight";
    WriteFile(inFlight, "half of a CA certificate", 0600);
    struct stat owner {};
    ASSERT_EQ(::stat(dir_.c_str(), &owner), 0);
    // The test wrote the file as itself. Given to the owner of the root, it is a file that the
    // second server would have the right to delete, so its survival means something.
    ASSERT_EQ(::chown(inFlight.c_str(), owner.st_uid, owner.st_gid), 0);

    // The same command line as the first server's, so the root is the one thing the two contend
    // for: with port 0 each would get a port of its own.
    const std::vector<std::string> argv = ServerArgv(as);
    const ProgramResult second = RunProgram(argv, 20s);
    EXPECT_EQ(second.status, 1) << Describe(argv, second);
    EXPECT_NE(second.err.find("another webapi-server runs on the package root " + dir_.string()), std::string::npos)
        << second.err;
    EXPECT_TRUE(Exists(inFlight));
    // The first server still answers and still takes its password after the second was turned
    // away.
    EXPECT_EQ(LoginStatus(first.port, first.password), 200);
    EXPECT_EQ(ModeOf(dir_ / "var/run/webapi-server.lock") & 07777, 0600u);
    ASSERT_EQ(Stop(), 0);

    // Once the first has stopped, the root takes a server again.
    const Started third = Start(as);
    // What the first server left in var/run must not keep a new one out. Only the port is checked,
    // as this start makes no new password.
    EXPECT_NE(third.port, 0) << third.output;
    EXPECT_EQ(Stop(), 0);
}

const SecondServerCase kSecondServers[] = {{"as root", false}, {"as a normal user", true}};
INSTANTIATE_TEST_SUITE_P(Users, SecondServerTest, testing::ValuesIn(kSecondServers), CaseName());

}  // namespace
