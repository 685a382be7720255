// The cost of one test message to a real rsyslogd on loopback: the whole
// webapi-call process (the module's "test" method) beside one logger process,
// over TCP and UDP, reported as a ratio; and the sender's SendMessage in
// process, for UDP, TCP and TLS.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sender/syslog_sender.h"
#include "support/rsyslog_receiver.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace {

namespace st = orvanel::test;
using yelt::sender::Destination;
using yelt::sender::Format;
using yelt::sender::Transport;

struct Setup {
    std::string webapiCall = SEND_BENCH_WEBAPI_CALL;
    std::string module = SEND_BENCH_MODULE;
    std::unique_ptr<st::TempDir> dir;
    std::unique_ptr<st::TestCerts> certs;
    std::unique_ptr<st::RsyslogReceiver> receiver;
};
Setup gSetup;

void RunOrFail(benchmark::State& state, const std::vector<std::string>& argv) {
    for (auto _ : state) {
        const st::ProgramResult r = st::RunProgram(argv, std::chrono::seconds(20));
        if (r.status != 0) {
            state.SkipWithError(("failed: " + st::Describe(argv, r)).c_str());
            return;
        }
    }
}

void BM_Logger(benchmark::State& state, bool tcp) {
    RunOrFail(state,
              {"/usr/bin/logger", "--server", "127.0.0.1", "--port", std::to_string(gSetup.receiver->PlainPort()),
               tcp ? "--tcp" : "--udp", "--rfc5424", "-t", "Orvanel", "benchmark message from logger"});
}

void BM_WebapiCall(benchmark::State& state, bool tcp) {
    std::string params = std::string("{\"enable\":true,\"server\":\"127.0.0.1\",\"port\":") +
                         std::to_string(gSetup.receiver->PlainPort()) + ",\"protocol\":\"" + (tcp ? "tcp" : "udp") +
                         "\",\"format\":\"ietf\",\"server_type\":\"ip\"}";
    RunOrFail(state, {gSetup.webapiCall, "--module", gSetup.module, "YELT.Orvanel.Client", "1", "test", params});
}

void BM_SendMessage(benchmark::State& state, Transport transport, bool tls) {
    Destination d{"127.0.0.1", tls ? gSetup.receiver->TlsPort() : gSetup.receiver->PlainPort(), transport, tls,
                  gSetup.certs->caDir};
    for (auto _ : state) {
        if (yelt::sender::SendMessage(d, Format::kIetf, yelt::sender::TestMessage()) < 0) {
            state.SkipWithError("SendMessage failed; see the system log");
            return;
        }
    }
}

// The console report, with each run's real time kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                millis_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios() const {
        for (const char* transport : {"tcp", "udp"}) {
            auto ours = Find(std::string("webapi-call/") + transport);
            auto logger = Find(std::string("logger/") + transport);
            if (!ours || !logger)
                continue;
            std::printf("%s: webapi-call %.2f ms, logger %.2f ms, ratio webapi-call/logger %.2f (goal <= 1)\n",
                        transport, *ours, *logger, *ours / *logger);
        }
    }

private:
    std::optional<double> Find(const std::string& prefix) const {
        for (const auto& [name, ms] : millis_) {
            if (name.rfind(prefix, 0) == 0)
                return ms;
        }
        return std::nullopt;
    }
    std::map<std::string, double> millis_;
};

// --webapi_call=PATH and --module=PATH override the build tree's; the rest
// goes to Google Benchmark.
std::vector<char*> TakeOwnFlags(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--webapi_call=", 0) == 0)
            gSetup.webapiCall = a.substr(14);
        else if (a.rfind("--module=", 0) == 0)
            gSetup.module = a.substr(9);
        else
            rest.push_back(argv[i]);
    }
    return rest;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args = TakeOwnFlags(argc, argv);
    int benchArgc = static_cast<int>(args.size());
    benchmark::Initialize(&benchArgc, args.data());
    if (benchmark::ReportUnrecognizedArguments(benchArgc, args.data()))
        return 2;

    gSetup.dir = std::make_unique<st::TempDir>();
    gSetup.certs = std::make_unique<st::TestCerts>(st::MakeTestCerts(gSetup.dir->Path()));
    gSetup.receiver = std::make_unique<st::RsyslogReceiver>(gSetup.dir->Path(), gSetup.certs.get());

    const bool haveHost = access(gSetup.webapiCall.c_str(), X_OK) == 0 && access(gSetup.module.c_str(), R_OK) == 0;
    if (!haveHost) {
        std::printf("webapi-call skipped: %s or %s is not built; only logger and SendMessage are measured\n",
                    gSetup.webapiCall.c_str(), gSetup.module.c_str());
    }
    for (bool tcp : {true, false}) {
        const char* t = tcp ? "tcp" : "udp";
        if (haveHost) {
            benchmark::RegisterBenchmark((std::string("webapi-call/") + t).c_str(), BM_WebapiCall, tcp)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(1.0);
        }
        benchmark::RegisterBenchmark((std::string("logger/") + t).c_str(), BM_Logger, tcp)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(1.0);
    }
    benchmark::RegisterBenchmark("SendMessage/udp", BM_SendMessage, Transport::kUdp, false)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(1.0);
    benchmark::RegisterBenchmark("SendMessage/tcp", BM_SendMessage, Transport::kTcp, false)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(0.5);
    benchmark::RegisterBenchmark("SendMessage/tls", BM_SendMessage, Transport::kTcp, true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(1.0);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    gSetup.receiver.reset();
    return 0;
}
