// The five methods on a full disk and on a read-only one: each answers as
// the module documents, and nothing that was there is lost (the old
// configuration, the old CA certificate); with room again the same call
// succeeds.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "e2e/installed_package_test.h"
#include "faults/fault_files.h"
#include "platform/yelt_syslog_setting.h"
#include "support/case_name.h"
#include "support/files.h"
#include "support/net_probe.h"
#include "support/read_only_bind.h"
#include "support/small_tmpfs.h"
#include "support/test_certs.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanel::test;

const fs::path kWork = "/var/packages/faults-disk";
const fs::path kClientKeys = kConfDir / "client_keys";
const std::string kBom = "\xEF\xBB\xBF";
// Snapshot leaves this name out, so the file that fills the disk does not count as a change.
constexpr const char* kFiller = "filler";

enum class Disk { kFull, kReadOnly };

struct DiskCase {
    const char* name;
    const char* api;
    const char* method;
    const char* params;  // UDP_PORT, SOURCE and INSIDE are filled in
    bool ownCa;          // CONF/keys/ca.crt is there before the call
    int fullCode;        // 0: success
    int readOnlyCode;
    bool keysMayChange;  // download makes CONF/keys before it fails
};

// The two uploads fail at different steps: SOURCE lies outside the disk, so its mark can be
// stripped and the copy fails (5001), while INSIDE lies on the disk and the strip itself fails
// (5007).
constexpr DiskCase kCases[] = {
    {"get answers the stored settings", "YELT.Orvanel.Client", "get", "{}", false, 0, 0, false},
    {"set cannot save and keeps the old configuration", "YELT.Orvanel.Client", "set",
     R"({"enable":true,"server":"127.0.0.1","port":UDP_PORT,"protocol":"udp","ssl":false,"format":"bsd",
         "level_filter":"","app_filter":{"norvel":true}})",
     false, 5001, 5001, false},
    {"test sends and writes nothing", "YELT.Orvanel.Client", "test",
     R"({"enable":true,"server":"127.0.0.1","port":UDP_PORT,"protocol":"udp","ssl":false,"format":"bsd",
         "server_type":"ip"})",
     false, 0, 0, false},
    {"upload cannot copy and keeps the old certificate", "YELT.Orvanel.Client.CA", "upload",
     R"({"upload_crt_tmp":"SOURCE"})", false, 5001, 5001, false},
    {"upload of a file on the same disk cannot strip its mark", "YELT.Orvanel.Client.CA", "upload",
     R"({"upload_crt_tmp":"INSIDE"})", false, 5007, 5007, false},
    {"download sends the CA that is there", "YELT.Orvanel.Client.CA", "download", "{}", true, 0, 0, false},
    {"download cannot make a CA and leaves the response untouched", "YELT.Orvanel.Client.CA", "download", "{}", false,
     101, 101, true},
};

// Searches from the start after each replacement, so value must not contain key or the loop would
// not end. With port 4000, "port":UDP_PORT becomes "port":4000; text without the key comes back
// unchanged.
std::string Fill(std::string text, const std::string& key, const std::string& value) {
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) {
        text.replace(at, key.size(), value);
    }
    return text;
}

// Everything under dir: each file's content and mode, each link's target.
using Tree = std::map<std::string, std::string>;

// The mode is written in decimal, as Restore reads it: a file of mode 0644 holding abc becomes
// "file 420 abc". Without withKeys, paths that begin with "keys" are left out, while client_keys
// stays in.
Tree Snapshot(const fs::path& dir, bool withKeys) {
    Tree tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(entry.path(), dir).string();
        if (name == kFiller || (!withKeys && name.rfind("keys", 0) == 0)) {
            continue;
        }
        // Links are tested first because is_directory follows them, and a link to a directory
        // would be stored as a directory.
        if (entry.is_symlink()) {
            tree[name] = "link " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            tree[name] = "dir " + std::to_string(ModeOf(entry.path()));
        } else {
            tree[name] = "file " + std::to_string(ModeOf(entry.path())) + " " + ReadFile(entry.path());
        }
    }
    return tree;
}

// Lays the snapshot out again under dir (a fresh mount).
void Restore(const fs::path& dir, const Tree& tree) {
    // The map is sorted by path, and a directory's path is a prefix of the paths inside it, so
    // each directory is made before its contents.
    for (const auto& [name, what] : tree) {
        const fs::path path = dir / name;
        if (what.rfind("dir ", 0) == 0) {
            fs::create_directories(path);
            fs::permissions(path, static_cast<fs::perms>(std::stoi(what.substr(4))));
        } else if (what.rfind("link ", 0) == 0) {
            fs::create_symlink(what.substr(5), path);
        } else {
            // In "file 420 abc" the search from 5 finds the blank at 8: the mode is characters 5
            // to 7 and the content starts at 9, with any blanks of its own.
            const std::size_t blank = what.find(' ', 5);
            WriteFile(path, what.substr(blank + 1), static_cast<mode_t>(std::stoi(what.substr(5, blank - 5))));
        }
    }
}

int CodeOf(const MethodResult& r) {
    if (r.answer["success"] == true) {
        return 0;
    }
    return r.answer["error"]["code"].asInt();
}

// Each test runs Prepare, puts the fault on kConfDir, lets Expect make the call and compare the
// tree, and calls again once the fault is gone.
class DiskTest : public InstalledPackageTest, public testing::WithParamInterface<DiskCase> {
protected:
    DiskTest() : InstalledPackageTest(kWork) {}

    // A stored configuration, an installed CA with its link, perhaps the
    // package's own CA, and the uploads: one outside the disk, one on it.
    void Prepare(const DiskCase& c) {
        YeltSyslogSetting stored;
        stored.ServerSet("kept.example");
        stored.PortSet(1514);
        ASSERT_GE(stored.SettingSave((kConfDir / "client.conf").string()), 0);
        // Certificate one is installed and two is what the cases upload, so a replaced old
        // certificate shows as a changed tree.
        MakeCa(kWork, "one");
        MakeCa(kWork, "two");
        Json::Value upload;
        upload["upload_crt_tmp"] = (kWork / "one.crt").string();
        ASSERT_EQ(CallMethod(kCaApi, "upload", upload).answer["success"], true);
        if (c.ownCa) {
            ASSERT_EQ(CallMethod(kCaApi, "download", ParseJson("{}")).run.status, 0);
        }
        WriteFile(kWork / "upload.crt", kBom + ReadFile(kWork / "two.crt"));
        WriteFile(kConfDir / "incoming.crt", kBom + ReadFile(kWork / "two.crt"));
    }

    MethodResult Call(const DiskCase& c) {
        // The placeholders are filled before parsing, as a bare UDP_PORT is not valid JSON.
        std::string params = Fill(c.params, "UDP_PORT", std::to_string(udp_.port));
        params = Fill(params, "SOURCE", (kWork / "upload.crt").string());
        params = Fill(params, "INSIDE", (kConfDir / "incoming.crt").string());
        // A download's body goes to a file outside the disk, its answer line
        // to standard output, where an error's line goes too.
        const bool download = std::string(c.method) == "download";
        return CallMethod(c.api, c.method, ParseJson(params), download ? (kWork / "downloaded.crt").string() : "");
    }

    // The tree in before must have been taken with the same choice about keys as the snapshot
    // below, or the two differ for that reason alone.
    void Expect(const DiskCase& c, Disk disk, const Tree& before) {
        const MethodResult r = Call(c);
        SCOPED_TRACE(Describe({c.method}, r.run));
        EXPECT_EQ(CodeOf(r), disk == Disk::kFull ? c.fullCode : c.readOnlyCode);
        if (std::string(c.method) == "get") {
            EXPECT_EQ(r.answer["data"]["server"], "kept.example");
            EXPECT_EQ(r.answer["data"]["port"], 1514);
        }
        if (std::string(c.method) == "download" && c.ownCa) {
            EXPECT_EQ(ReadFile(kWork / "downloaded.crt"), ReadFile(kConfDir / "keys/ca.crt"));
        }
        // Nothing lost, nothing left behind.
        EXPECT_EQ(Snapshot(kConfDir, !c.keysMayChange), before);
        // For the failing download the keys are outside the comparison above, so this is what
        // shows that no ca.crt was left there.
        EXPECT_FALSE(Exists(kConfDir / "keys/ca.crt") && !c.ownCa);
        EXPECT_EQ(ReplacementTemps(kConfDir, "client.conf"), 0);
        EXPECT_FALSE(Exists(kClientKeys / ".ca.crt.tmp"));
    }

    // Stays bound as long as the test object, so the port sent to belongs to this test.
    BoundSocket udp_ = BindLoopback(SOCK_DGRAM);
};

TEST_P(DiskTest, OnAFullDisk) {
    const DiskCase& c = GetParam();
    Prepare(c);
    // Taken before the mount, which hides the real directory and starts empty.
    const Tree before = Snapshot(kConfDir, true);
    {
        const SmallTmpfs disk(kConfDir, "size=256k,mode=0755");
        if (!disk.Mounted()) {
            GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.Error();
        }
        Restore(kConfDir, before);
        FillDisk(kConfDir, kFiller);
        Expect(c, Disk::kFull, c.keysMayChange ? Snapshot(kConfDir, false) : before);
        fs::remove(kConfDir / kFiller);
        EXPECT_EQ(CodeOf(Call(c)), 0) << "with room again";
    }
    // The set case has just succeeded and turned the client on; this turns it off, after the block
    // so that it acts on the real directory.
    CallMethod(kClientApi, "set", ParseJson(R"({"enable":false})"));
}

TEST_P(DiskTest, OnAReadOnlyDisk) {
    const DiskCase& c = GetParam();
    Prepare(c);
    {
        // The bind shows the same files, so nothing needs restoring and the expected tree can be
        // read through it.
        const ReadOnlyBind disk(kConfDir);
        if (!disk.Mounted()) {
            GTEST_SKIP() << "cannot bind-mount here: " << disk.Error();
        }
        Expect(c, Disk::kReadOnly, Snapshot(kConfDir, !c.keysMayChange));
    }
    // Made after the block, since the read-only mount lasts as long as disk does.
    EXPECT_EQ(CodeOf(Call(c)), 0) << "writable again";
    CallMethod(kClientApi, "set", ParseJson(R"({"enable":false})"));
}

// Seven cases with two tests each make 14 runs.
INSTANTIATE_TEST_SUITE_P(Methods, DiskTest, testing::ValuesIn(kCases), CaseName());

}  // namespace
