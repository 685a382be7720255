// Each handler and check function of the installed module, called in process
// through the host core, beside a floor: the bare system calls that the
// method cannot avoid, made directly. Runs inside the test sandbox with the
// package installed under its root (bench/run-all does both), against a real
// rsyslogd on loopback for the test method.
//
// The two sides of a figure alternate, A B A B ..., one Google Benchmark run
// each; the names are "<figure>/<side>/<pair>" so that the report can take
// the ratio of each pair. Pair 0 is the warm-up.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/read_all.h"
#include "common/unique_fd.h"
#include "common/write_all.h"
#include "orvanel_host/answer_json.h"
#include "orvanel_host/module.h"
#include "paired_figures.h"
#include "support/child_process.h"
#include "support/rsyslog_receiver.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace {

namespace fs = std::filesystem;
namespace st = orvanel::test;
using orvanel::bench::Figure;
using orvanel::bench::Side;
using orvanel::host::Answer;
using yelt::common::UniqueFd;

const std::string kRoot = "/var/packages/Orvanel/target";
const std::string kModulePath = kRoot + "/lib/YELT.Orvanel.Client.so";
const std::string kConf = kRoot + "/service/conf/client.conf";
const std::string kEnableFile = kRoot + "/service/conf/enable_services";
const std::string kPidFile = kRoot + "/var/run/pkg-Orvanel-client.pid";
const std::string kKeysCa = kRoot + "/service/conf/keys/ca.crt";
const std::string kClientKeys = kRoot + "/service/conf/client_keys";
constexpr const char* kClientApi = "YELT.Orvanel.Client";
constexpr const char* kCaApi = "YELT.Orvanel.Client.CA";

struct Options {
    int pairs = 12;
    double minTime = 0.2;
    int threads = 2;
    bool parallelOnly = false;
};

struct Setup {
    std::unique_ptr<orvanel::host::Module> module;
    std::unique_ptr<st::TempDir> dir;
    std::unique_ptr<st::TestCerts> certs;
    std::unique_ptr<st::RsyslogReceiver> receiver;
    fs::path uploaded;
};
Setup gSetup;

Json::Value Parse(const std::string& text) {
    Json::Value value;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
        std::fprintf(stderr, "host_core_bench: bad JSON %s: %s\n", text.c_str(), errors.c_str());
        std::exit(2);
    }
    return value;
}

orvanel::host::Method Find(const char* api, const char* method) {
    auto found = gSetup.module->Find(api, 1, method);
    if (!found) {
        std::fprintf(stderr, "host_core_bench: the module has no %s %s\n", api, method);
        std::exit(2);
    }
    return *found;
}

// The whole call as a host makes it: request, check, handler, answer.
void CallMethod(benchmark::State& state, const char* api, const char* method, const Json::Value& params,
                Answer::Kind expected) {
    const orvanel::host::Method m = Find(api, method);
    for (auto _ : state) {
        Answer answer = orvanel::host::Invoke(m, params);
        if (answer.kind != expected) {
            state.SkipWithError((std::string(method) + " answered " + orvanel::host::AnswerLine(answer)).c_str());
            return;
        }
        benchmark::DoNotOptimize(answer);
    }
}

// The check function alone, on a request and response as the host makes them.
void CallCheck(benchmark::State& state, const char* api, const char* method, const Json::Value& params) {
    const orvanel::host::Method m = Find(api, method);
    for (auto _ : state) {
        YELT::APIRequest request(params);
        YELT::APIResponse response;
        if (!m.check(&request, &response)) {
            state.SkipWithError((std::string(method) + "'s check refused the request").c_str());
            return;
        }
    }
}

// The floor of a check: the request and the response that any host makes.
void MakeRequestOnly(benchmark::State& state, const Json::Value& params) {
    for (auto _ : state) {
        YELT::APIRequest request(params);
        YELT::APIResponse response;
        benchmark::DoNotOptimize(&request);
        benchmark::DoNotOptimize(&response);
    }
}

// open, read to the end, close; false when the file cannot be opened.
bool ReadFile(const std::string& path, std::string& out) {
    out.clear();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        return false;
    }
    return yelt::common::ReadAll(fd.Get(), 1 << 20, out) == 0;
}

// Whether the client service runs, by the fewest reads that can tell: its
// pid file and the process's stat (the start time guards against a reused pid).
bool JobRunsFloor() {
    std::string record;
    if (!ReadFile(kPidFile, record)) {
        return false;
    }
    std::string stat;
    return ReadFile("/proc/" + std::to_string(std::atoi(record.c_str())) + "/stat", stat);
}

void GetFloor(benchmark::State& state) {
    std::string conf;
    for (auto _ : state) {
        if (!ReadFile(kConf, conf)) {
            state.SkipWithError("cannot read client.conf");
            return;
        }
        benchmark::DoNotOptimize(JobRunsFloor());
    }
}

// A save that a reader never sees torn: the configuration and the service
// enable file each replaced atomically (temporary file, fsync, rename, fsync
// of the directory), after the configuration was read and the job looked at.
void SetFloor(benchmark::State& state) {
    std::string conf;
    const yelt::common::ReplaceMode mode{0644, std::nullopt, yelt::common::KeepExisting::kMode};
    for (auto _ : state) {
        if (!ReadFile(kConf, conf)) {
            state.SkipWithError("cannot read client.conf");
            return;
        }
        benchmark::DoNotOptimize(JobRunsFloor());
        if (!yelt::common::ReplaceFile(kConf, conf, mode).Ok() ||
            !yelt::common::ReplaceFile(kEnableFile, "pkg-Orvanel-client=\"no\"\n", mode).Ok()) {
            state.SkipWithError("cannot replace a file");
            return;
        }
    }
}

// One message over TCP: connect, write, close.
void TestFloor(benchmark::State& state) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(gSetup.receiver->PlainPort()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string message = "<14>1 2026-01-01T00:00:00Z host Orvanel - - - benchmark floor\n";
    for (auto _ : state) {
        UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd.Valid() || ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 ||
            yelt::common::WriteAll(fd.Get(), message) != 0) {
            state.SkipWithError("cannot send to the receiver");
            return;
        }
    }
}

int RunQuiet(const std::vector<std::string>& argv) {
    UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    st::ChildProcess child(argv, {-1, null.Get(), null.Get()});
    auto status = child.WaitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(60));
    return status ? *status : -1;
}

// The three programs that the upload runs, run directly: the copy, the
// subject hash and the link.
void UploadFloor(benchmark::State& state) {
    const std::string dst = (gSetup.dir->Path() / "floor.crt").string();
    const std::string link = (gSetup.dir->Path() / "floor.0").string();
    std::string first;
    for (auto _ : state) {
        if (!ReadFile(gSetup.uploaded.string(), first) || RunQuiet({"/bin/cp", gSetup.uploaded.string(), dst}) != 0 ||
            RunQuiet({"/usr/bin/openssl", "x509", "-noout", "-hash", "-in", dst}) != 0) {
            state.SkipWithError("cp or openssl failed");
            return;
        }
        ::unlink(link.c_str());
        if (RunQuiet({"/bin/ln", "-s", dst, link}) != 0) {
            state.SkipWithError("ln failed");
            return;
        }
    }
}

void DownloadFloor(benchmark::State& state) {
    std::string body;
    for (auto _ : state) {
        if (::access(kKeysCa.c_str(), F_OK) != 0 || !ReadFile(kKeysCa, body)) {
            state.SkipWithError("no package CA");
            return;
        }
    }
}

// get from many threads at once, as a server runs it: no package lock, since
// get only reads files that are replaced atomically. The package is taken as
// the caller left it.
void GetParallel(benchmark::State& state) {
    const orvanel::host::Method m = Find(kClientApi, "get");
    const Json::Value params(Json::objectValue);
    for (auto _ : state) {
        Answer answer = orvanel::host::Invoke(m, params);
        if (answer.kind != Answer::Kind::kSuccess) {
            state.SkipWithError(("get answered " + orvanel::host::AnswerLine(answer)).c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

Json::Value TestParams() {
    return Parse("{\"enable\":true,\"server\":\"127.0.0.1\",\"port\":" + std::to_string(gSetup.receiver->PlainPort()) +
                 ",\"protocol\":\"tcp\",\"ssl\":false,\"format\":\"ietf\",\"server_type\":\"ip\"}");
}

Json::Value SetParams() {
    return Parse("{\"enable\":false,\"server\":\"127.0.0.1\",\"port\":" + std::to_string(gSetup.receiver->PlainPort()) +
                 ",\"protocol\":\"tcp\",\"ssl\":false,\"format\":\"bsd\",\"level_filter\":\"\",\"app_filter\":{}}");
}

// In the order they run: get while the client service runs, then set
// (which stops it), the rest after.
std::vector<Figure> Figures() {
    const Json::Value none(Json::objectValue);
    const Json::Value test = TestParams();
    const Json::Value set = SetParams();
    Json::Value upload(Json::objectValue);
    upload["upload_crt_tmp"] = gSetup.uploaded.string();
    const auto method = [](const char* api, const char* name, Json::Value params, Answer::Kind kind) {
        return [=](benchmark::State& s) { CallMethod(s, api, name, params, kind); };
    };
    const auto check = [](const char* api, const char* name, Json::Value params) {
        return [=](benchmark::State& s) { CallCheck(s, api, name, params); };
    };
    const auto bare = [](Json::Value params) { return [=](benchmark::State& s) { MakeRequestOnly(s, params); }; };
    return {
        {"get", {"handler", method(kClientApi, "get", none, Answer::Kind::kSuccess)}, {"floor", GetFloor}},
        {"set", {"handler", method(kClientApi, "set", set, Answer::Kind::kSuccess)}, {"floor", SetFloor}},
        {"test", {"handler", method(kClientApi, "test", test, Answer::Kind::kSuccess)}, {"floor", TestFloor}},
        {"upload", {"handler", method(kCaApi, "upload", upload, Answer::Kind::kSuccess)}, {"floor", UploadFloor}},
        {"download", {"handler", method(kCaApi, "download", none, Answer::Kind::kDownload)}, {"floor", DownloadFloor}},
        {"check-get", {"check", check(kClientApi, "get", none)}, {"floor", bare(none)}},
        {"check-set", {"check", check(kClientApi, "set", set)}, {"floor", bare(set)}},
        {"check-test", {"check", check(kClientApi, "test", test)}, {"floor", bare(test)}},
        {"check-upload", {"check", check(kCaApi, "upload", upload)}, {"floor", bare(upload)}},
        {"check-download", {"check", check(kCaApi, "download", none)}, {"floor", bare(none)}},
    };
}

Options TakeOwnFlags(int argc, char** argv, std::vector<char*>& rest) {
    Options options;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--pairs=", 0) == 0) {
            options.pairs = std::atoi(a.c_str() + 8);
        } else if (a.rfind("--side_time=", 0) == 0) {
            options.minTime = std::atof(a.c_str() + 12);
        } else if (a.rfind("--threads=", 0) == 0) {
            options.threads = std::atoi(a.c_str() + 10);
        } else if (a == "--parallel_only") {
            options.parallelOnly = true;
        } else {
            rest.push_back(argv[i]);
        }
    }
    return options;
}

// The package as the bench needs it: the client service running towards the
// receiver, a CA to upload, and the package's own CA made once.
void Prepare() {
    gSetup.dir = std::make_unique<st::TempDir>();
    gSetup.certs = std::make_unique<st::TestCerts>(st::MakeTestCerts(gSetup.dir->Path()));
    gSetup.receiver = std::make_unique<st::RsyslogReceiver>(gSetup.dir->Path(), gSetup.certs.get());
    gSetup.uploaded = gSetup.dir->Path() / "upload.crt";
    fs::copy_file(gSetup.certs->caCrt, gSetup.uploaded, fs::copy_options::overwrite_existing);

    Json::Value enable = SetParams();
    enable["enable"] = true;
    const Json::Value none(Json::objectValue);
    const Answer set = orvanel::host::Invoke(Find(kClientApi, "set"), enable);
    const Answer download = orvanel::host::Invoke(Find(kCaApi, "download"), none);
    if (set.kind != Answer::Kind::kSuccess || download.kind != Answer::Kind::kDownload) {
        std::fprintf(stderr, "host_core_bench: the package is not ready: set %s, download %s\n",
                     orvanel::host::AnswerLine(set).c_str(), orvanel::host::AnswerLine(download).c_str());
        std::exit(2);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    const Options options = TakeOwnFlags(argc, argv, args);
    int benchArgc = static_cast<int>(args.size());
    benchmark::Initialize(&benchArgc, args.data());
    if (benchmark::ReportUnrecognizedArguments(benchArgc, args.data())) {
        return 2;
    }
    gSetup.module = std::make_unique<orvanel::host::Module>(orvanel::host::Module::Load(kModulePath));
    if (!options.parallelOnly) {
        Prepare();
    }
    if (options.parallelOnly) {
        benchmark::RegisterBenchmark("get-parallel/in-process/0", GetParallel)
            ->Threads(options.threads)
            ->MinTime(options.minTime)
            ->UseRealTime();
    } else {
        orvanel::bench::RegisterPairs(Figures(), options.pairs, options.minTime);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gSetup.receiver.reset();
    return 0;
}
