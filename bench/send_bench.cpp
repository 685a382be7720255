// Whole processes against a real rsyslogd on loopback: the test message
// through webapi-call (the module's "test" method) beside one logger process,
// over TCP, TLS and UDP; and the start-up of webapi-call beside a C program
// that loads nothing. Also the sender's SendMessage in process, for UDP, TCP
// and TLS, which shows UDP's deliberate wait for a refusal on its own.
//
// The two sides of a figure alternate, A B A B ..., one Google Benchmark run
// each, named "<figure>/<side>/<pair>" so that the report can take the ratio
// of each pair; pair 0 is the warm-up. Runs inside the test sandbox: the TLS
// figure installs the receiver's CA through the module's "upload" first.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "paired_figures.h"
#include "sender/syslog_sender.h"
#include "support/child_process.h"
#include "support/rsyslog_receiver.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace {

namespace st = orvanel::test;
using orvanel::bench::Figure;
using orvanel::bench::Side;
using yelt::sender::Destination;
using yelt::sender::Format;
using yelt::sender::Transport;

struct Setup {
    std::string webapiCall = SEND_BENCH_WEBAPI_CALL;
    std::string module = SEND_BENCH_MODULE;
    std::string empty = SEND_BENCH_EMPTY;
    int pairs = 12;
    double sideTime = 0.2;
    std::unique_ptr<st::TempDir> dir;
    std::unique_ptr<st::TestCerts> certs;
    std::unique_ptr<st::RsyslogReceiver> receiver;
};
Setup gSetup;

// The program with its output thrown away, as little as possible between the
// benchmark and the program's own start and end.
void RunEach(benchmark::State& state, const std::vector<std::string>& argv) {
    yelt::common::UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    for (auto _ : state) {
        st::ChildProcess child(argv, {null.Get(), null.Get(), null.Get()});
        const auto status = child.WaitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(20));
        if (!status || *status != 0) {
            state.SkipWithError(("failed: " + st::Describe(argv, st::RunProgram(argv))).c_str());
            return;
        }
    }
}

std::vector<std::string> Logger(const char* transport) {
    return {"/usr/bin/logger", "--server",  "127.0.0.1", "--port",  std::to_string(gSetup.receiver->PlainPort()),
            transport,         "--rfc5424", "-t",        "Orvanel", "benchmark message from logger"};
}

std::vector<std::string> WebapiCall(const std::string& api, const std::string& method, const std::string& params) {
    return {gSetup.webapiCall, "--module", gSetup.module, api, "1", method, params};
}

std::vector<std::string> TestCall(const char* protocol, bool tls) {
    const int port = tls ? gSetup.receiver->TlsPort() : gSetup.receiver->PlainPort();
    return WebapiCall("YELT.Orvanel.Client", "test",
                      std::string("{\"enable\":true,\"server\":\"127.0.0.1\",\"port\":") + std::to_string(port) +
                          ",\"protocol\":\"" + protocol + "\",\"ssl\":" + (tls ? "true" : "false") +
                          ",\"format\":\"ietf\",\"server_type\":\"ip\"}");
}

void SendInProcess(benchmark::State& state, Transport transport, bool tls) {
    Destination d{"127.0.0.1", tls ? gSetup.receiver->TlsPort() : gSetup.receiver->PlainPort(), transport, tls,
                  gSetup.certs->caDir};
    for (auto _ : state) {
        if (yelt::sender::SendMessage(d, Format::kIetf, yelt::sender::TestMessage()) < 0) {
            state.SkipWithError("SendMessage failed; see the system log");
            return;
        }
    }
}

std::function<void(benchmark::State&)> Program(std::vector<std::string> argv) {
    return [argv](benchmark::State& s) { RunEach(s, argv); };
}

std::vector<Figure> Figures(bool haveHost) {
    std::vector<Figure> figures;
    if (haveHost) {
        figures.push_back(
            {"send-tcp", {"webapi-call", Program(TestCall("tcp", false))}, {"logger", Program(Logger("--tcp"))}});
        // logger has no TLS: the same logger over plain TCP is the reference.
        figures.push_back(
            {"send-tls", {"webapi-call", Program(TestCall("tcp", true))}, {"logger", Program(Logger("--tcp"))}});
        figures.push_back(
            {"send-udp", {"webapi-call", Program(TestCall("udp", false))}, {"logger", Program(Logger("--udp"))}, 4});
        figures.push_back({"startup-get",
                           {"webapi-call", Program(WebapiCall("YELT.Orvanel.Client", "get", "{}"))},
                           {"empty", Program({gSetup.empty})}});
        figures.push_back({"startup-help",
                           {"webapi-call", Program({gSetup.webapiCall, "--help"})},
                           {"empty", Program({gSetup.empty})}});
    }
    // In process, the sender alone: UDP beside TCP shows the refusal wait.
    figures.push_back({"sender-udp",
                       {"udp", [](benchmark::State& s) { SendInProcess(s, Transport::kUdp, false); }},
                       {"tcp", [](benchmark::State& s) { SendInProcess(s, Transport::kTcp, false); }},
                       4});
    figures.push_back({"sender-tls",
                       {"tls", [](benchmark::State& s) { SendInProcess(s, Transport::kTcp, true); }},
                       {"tcp", [](benchmark::State& s) { SendInProcess(s, Transport::kTcp, false); }}});
    return figures;
}

// The receiver's CA installed as the client's, for the test method over TLS.
void InstallClientCa() {
    const std::vector<std::string> argv =
        WebapiCall("YELT.Orvanel.Client.CA", "upload", "{\"upload_crt_tmp\":\"" + gSetup.certs->caCrt.string() + "\"}");
    const st::ProgramResult r = st::RunProgram(argv, std::chrono::seconds(60));
    if (r.status != 0) {
        std::fprintf(stderr, "send_bench: cannot install the CA: %s\n", st::Describe(argv, r).c_str());
        std::exit(2);
    }
}

// --webapi_call=PATH, --module=PATH and --empty=PATH override the build
// tree's; --pairs=N and --side_time=S shape the run; the rest goes to Google
// Benchmark.
std::vector<char*> TakeOwnFlags(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--webapi_call=", 0) == 0) {
            gSetup.webapiCall = a.substr(14);
        } else if (a.rfind("--module=", 0) == 0) {
            gSetup.module = a.substr(9);
        } else if (a.rfind("--empty=", 0) == 0) {
            gSetup.empty = a.substr(8);
        } else if (a.rfind("--pairs=", 0) == 0) {
            gSetup.pairs = std::atoi(a.c_str() + 8);
        } else if (a.rfind("--side_time=", 0) == 0) {
            gSetup.sideTime = std::atof(a.c_str() + 12);
        } else {
            rest.push_back(argv[i]);
        }
    }
    return rest;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args = TakeOwnFlags(argc, argv);
    int benchArgc = static_cast<int>(args.size());
    benchmark::Initialize(&benchArgc, args.data());
    if (benchmark::ReportUnrecognizedArguments(benchArgc, args.data())) {
        return 2;
    }

    gSetup.dir = std::make_unique<st::TempDir>();
    gSetup.certs = std::make_unique<st::TestCerts>(st::MakeTestCerts(gSetup.dir->Path()));
    gSetup.receiver = std::make_unique<st::RsyslogReceiver>(
        gSetup.dir->Path(), *gSetup.certs, std::initializer_list<st::TlsListener>{st::TlsListener::kCa});

    const bool haveHost = access(gSetup.webapiCall.c_str(), X_OK) == 0 && access(gSetup.module.c_str(), R_OK) == 0;
    if (haveHost) {
        InstallClientCa();
    } else {
        std::fprintf(stderr, "send_bench: %s or %s is not built; only the sender in process is measured\n",
                     gSetup.webapiCall.c_str(), gSetup.module.c_str());
    }
    orvanel::bench::RegisterPairs(Figures(haveHost), gSetup.pairs, gSetup.sideTime);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gSetup.receiver.reset();
    return 0;
}
