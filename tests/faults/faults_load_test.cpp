// Load through the web API server: many clients call set, get, test, upload
// and download at once for a bounded time, while the files those calls write
// are read in a loop. The server does not crash, no file is ever torn, every
// answer is one of the module's or the server's own, and the server's memory
// stays flat after its warm-up.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/installed_package_test.h"
#include "faults/fault_files.h"
#include "http_client.h"
#include "server_process.h"
#include "support/files.h"
#include "support/kill_at.h"
#include "support/net_probe.h"
#include "support/test_certs.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanel::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Holds the password file and the two test CAs; the fixture hands this path to
// InstalledPackageTest.
const fs::path kLoadWork = "/var/packages/faults-load";
const fs::path kClientKeys = kConfDir / "client_keys";
constexpr const char* kLoadPassword = "load test password";
// Even-numbered clients send get and odd-numbered ones pick among the other four calls, so 8
// clients make 4 of each kind.
constexpr int kClients = 8;
// The first memory sample waits this long, so that what the server allocates for its first calls
// counts as baseline and not as growth.
constexpr auto kWarmUp = 4s;
constexpr auto kLoad = 20s;
#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed memory in quarantine (up to 256 MiB).
constexpr long kRssGrowthKiB = 320 * 1024;
#else
// VmRSS is given in units of 1024 bytes, so 16 * 1024 allows 16 MiB of growth between the two
// samples.
constexpr long kRssGrowthKiB = 16 * 1024;
#endif

// The module's error codes (docs/module.md) and what the server answers
// for a busy package lock or a stopping server.
const std::set<int> kModuleCodes = {120, 5001, 5002, 5003, 5005, 5006, 5007, 5009};

// Returns -1 when the process has no status file or the file has no VmRSS line, as for a process
// that has ended. The test asserts that the warm-up sample is above 0, so a failed first reading
// cannot serve as a baseline.
long RssKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // With position 0, rfind matches at the start of the line and nowhere else, which makes it
        // a prefix test.
        if (line.rfind("VmRSS:", 0) == 0) {
            // Drops the six characters of the label; stol then skips the blanks and stops at the
            // unit, so "VmRSS:   5120 kB" gives 5120.
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

class LoadTest : public InstalledPackageTest {
protected:
    LoadTest() : InstalledPackageTest(kLoadWork) {}
};

// What the clients saw, by call and answer.
class Tally {
public:
    // The call and its answer form one key, such as "get success", and the sorted map keeps the
    // answers of one call together in the printed text.
    void Count(const std::string& call, const std::string& answer) {
        std::lock_guard lock(mutex_);
        ++counts_[call + " " + answer];
    }
    void Bad(const std::string& what) {
        std::lock_guard lock(mutex_);
        // Keeps the first ten texts, so that a fault repeated by every call does not flood the
        // report; the counter below still counts the rest.
        if (bad_.size() < 10) {
            bad_.push_back(what);
        }
        ++badCount_;
    }
    std::string Text() const {
        std::lock_guard lock(mutex_);
        std::string text;
        for (const auto& [key, n] : counts_) {
            text += "  " + key + ": " + std::to_string(n) + "\n";
        }
        return text;
    }
    // Needs no lock because the counter is atomic.
    int BadCount() const { return badCount_; }
    std::vector<std::string> BadOnes() const {
        std::lock_guard lock(mutex_);
        return bad_;
    }

private:
    // Mutable so that the const readers can lock it too; it guards the map and the list of texts.
    mutable std::mutex mutex_;
    std::map<std::string, int> counts_;
    std::vector<std::string> bad_;
    std::atomic<int> badCount_{0};
};

TEST_F(LoadTest, ManyCallsAtOnceNeverCrashTearOrLeak) {
    MakeCa(kLoadWork, "one");
    MakeCa(kLoadWork, "two");
    const std::string certs[] = {ReadFile(kLoadWork / "one.crt"), ReadFile(kLoadWork / "two.crt")};
    // The file ends the password with a newline, while the login below sends the bare password.
    WriteFile(kLoadWork / "password", std::string(kLoadPassword) + "\n", 0600);
    ServerProcess server({"--password-file", (kLoadWork / "password").string()});
    const int port = server.Port();
    // One login serves all clients: the threads share this cookie and CSRF token and only read
    // them.
    const SignedIn session = LogIn(port, kLoadPassword);
    // Nothing in this test reads from this UDP socket, so the messages of the test call reach a
    // bound port that gives no answer.
    const BoundSocket silent = BindLoopback(SOCK_DGRAM);
    // Nothing in this test listens on this port, so a client enabled by setOn finds no server to
    // talk to.
    const int refusing = FreePort();

    // Builds the upload by hand because Send takes a bare request, so the session's cookie and
    // token have to be added here. Body and content type must come from the same MultipartBody
    // call, since the type names the boundary that separates the parts of the body.
    const auto form = [&](const std::string& cert) {
        const auto [body, type] = MultipartBody({{"upload_crt", cert, std::string("ca.crt")}});
        HttpRequest request;
        request.path = "/webapi/YELT.Orvanel.Client.CA/1/upload";
        request.headers = {{"Content-Type", type}, {"Cookie", session.cookie}, {"X-CSRF-Token", session.csrfToken}};
        request.body = body;
        return request;
    };
    const std::string setOn = R"({"enable":true,"server":"127.0.0.1","port":)" + std::to_string(refusing) +
                              R"(,"protocol":"tcp","ssl":false,"format":"ietf","level_filter":"","app_filter":{}})";
    const std::string setOff = R"({"enable":false})";
    const std::string test = R"({"enable":true,"server":"127.0.0.1","port":)" + std::to_string(silent.port) +
                             R"(,"protocol":"udp","ssl":false,"format":"bsd","server_type":"ip"})";

    Tally tally;
    std::atomic<bool> stop{false};
    KillMoments moments("load");  // the seed of the clients' choices
    // Copied before any thread starts, so the clients share a plain number and not the KillMoments
    // object.
    const std::uint64_t seed = moments.Seed();

    // Checks one answer; the call's name and what it answered go to the tally.
    const auto judge = [&](const std::string& call, const HttpResponse& r) {
        // A busy answer is legitimate under this load, so it is counted by itself and not held
        // against the server.
        if (r.status == 503) {
            tally.Count(call, "503 (the server's busy answer)");
            return;
        }
        if (r.status != 200) {
            tally.Bad(call + ": status " + std::to_string(r.status) + " " + r.body.substr(0, 200));
            return;
        }
        // A download answers with the bare certificate and not with JSON, so it is compared byte
        // for byte with the file on disk before any parsing. The file is read after the answer
        // arrived, so a CA made by this very call is already there.
        if (call == "download") {
            const std::optional<std::string> own = TryReadFile(kConfDir / "keys/ca.crt");
            if (!own || r.body != *own) {
                tally.Bad("download: not the package's CA: " + r.body.substr(0, 100));
            } else {
                tally.Count(call, "the CA");
            }
            return;
        }
        Json::Value answer;
        try {
            answer = ParseJson(r.body);
        } catch (const std::exception& e) {
            tally.Bad(call + ": " + e.what());
            return;
        }
        if (answer["success"] == true) {
            // An answer with neither success nor an error code reads as code 0, which is not in
            // the set, and so ends up among the bad ones.
            tally.Count(call, "success");
        } else if (kModuleCodes.count(answer["error"]["code"].asInt()) != 0) {
            tally.Count(call, "error " + std::to_string(answer["error"]["code"].asInt()));
        } else {
            tally.Bad(call + ": " + r.body.substr(0, 200));
        }
    };

    // Half the clients call get, which the server runs beside everything
    // else; the others the methods that take the package's lock in turn.
    const auto client = [&](int number) {
        // Each client has its own generator, so no lock is needed and no two share a sequence:
        // with seed 100, client 3 starts from 103. The same seed repeats a client's choices, but
        // not how the threads interleave.
        std::mt19937_64 choose(seed + static_cast<std::uint64_t>(number));
        const bool reading = number % 2 == 0;
        while (!stop) {
            try {
                // A writing client draws 1 to 4, and 4 falls to the default branch, the download.
                // A reading client stays at 0 and draws nothing.
                switch (reading ? 0 : 1 + choose() % 4) {
                case 0:
                    judge("get", CallJson(port, session, kClientApi, "get", "{}"));
                    break;
                case 1:
                    // About one set in eight enables the client; the others turn it off again.
                    judge("set", CallJson(port, session, kClientApi, "set", choose() % 8 == 0 ? setOn : setOff));
                    break;
                case 2:
                    judge("test", CallJson(port, session, kClientApi, "test", test));
                    break;
                case 3:
                    judge("upload", Send(port, form(certs[choose() % 2])));
                    break;
                default:
                    judge("download", CallJson(port, session, kCaApi, "download", "{}"));
                    break;
                }
            } catch (const std::exception& e) {
                // An exception that left the thread's function would end the whole test program,
                // so it is recorded here and the client goes on with its next call.
                tally.Bad(std::string("a call failed: ") + e.what());
            }
        }
    };

    // The files that the calls write, read in a loop: each whole each time.
    std::atomic<int> reads{0};
    const auto reader = [&] {
        // The first CA seen in keys/ca.crt; every later reading must equal it, because downloads
        // may create that file but must not replace it.
        std::optional<std::string> ownCa;
        while (!stop) {
            // The file may be absent until a set has written it, so absence is no error, but a
            // file that exists has to load.
            if (Exists(kConfDir / "client.conf") && !LoadStored(kConfDir / "client.conf")) {
                tally.Bad("client.conf does not load");
            }
            const std::optional<std::string> installed = TryReadFile(kClientKeys / "ca.crt");
            // Uploads send one of two known certificates, so a cut or mixed file equals neither. A
            // file that is still missing is skipped.
            if (installed && *installed != certs[0] && *installed != certs[1]) {
                tally.Bad("client_keys/ca.crt is torn: " + std::to_string(installed->size()) + " bytes");
            }
            const std::optional<std::string> own = TryReadFile(kConfDir / "keys/ca.crt");
            if (own && ownCa && *own != *ownCa) {
                tally.Bad("keys/ca.crt changed");
            }
            if (own && !ownCa) {
                ownCa = own;
            }
            ++reads;
            std::this_thread::sleep_for(1ms);
        }
    };

    // Declared after everything the lambdas capture by reference, so the threads are joined before
    // any of it is destroyed.
    std::vector<std::jthread> threads;
    for (int n = 0; n < kClients; ++n) {
        threads.emplace_back(client, n);
    }
    threads.emplace_back(reader);
    std::this_thread::sleep_for(kWarmUp);
    // Both samples are taken while the clients are still calling, so they compare the server under
    // the same kind of load.
    const long warm = RssKiB(server.Process().Pid());
    std::this_thread::sleep_for(kLoad);
    const long end = RssKiB(server.Process().Pid());
    // Must come before the clear: destroying a jthread joins it, and these loops watch this flag
    // and not the thread's own stop token, so without it the join would wait forever.
    stop = true;
    threads.clear();

    std::cout << "answers in " << std::chrono::duration_cast<std::chrono::seconds>(kWarmUp + kLoad).count()
              << " s from " << kClients << " clients:\n"
              << tally.Text() << "files read " << reads << " times; server VmRSS " << warm << " KiB after the warm-up, "
              << end << " KiB at the end" << std::endl;
    EXPECT_EQ(tally.BadCount(), 0) << testing::PrintToString(tally.BadOnes());
    // Checked before the server is told to stop, so an end seen here is one it came to under the
    // load.
    EXPECT_TRUE(server.Process().Running()) << "the server ended";
    ASSERT_GT(warm, 0);
    EXPECT_LE(end, warm + kRssGrowthKiB);

    // Still serving, and it stops as it should.
    EXPECT_EQ(CallJson(port, session, kClientApi, "set", setOff).status, 200);
    EXPECT_EQ(server.Stop(), 0);
    // Looked at once the server has stopped, when no upload can still be in progress: each
    // temporary upload file must be gone by then.
    EXPECT_TRUE(ListDir(kPackageRoot / "var/webapi-uploads").empty());
}

}  // namespace
