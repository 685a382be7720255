#include "support/syslog_ng_receiver.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/unique_fd.h"
#include "support/files.h"
#include "support/net_probe.h"

namespace orvanel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A healthy syslog-ng is ready in well under a second; the bound is for a
// machine that is busy with other work, and costs nothing when it is not.
constexpr auto kStartBound = 30s;

// The directory of the package's plugins, named by the configuration
// version that this syslog-ng speaks ("3.38").
fs::path ModuleDir(const fs::path& root) {
    const fs::path lib = root / "usr/lib/syslog-ng";
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(lib, ec)) {
        const std::string name = e.path().filename().string();
        if (e.is_directory() && !name.empty() && std::isdigit(static_cast<unsigned char>(name[0]))) {
            return e.path();
        }
    }
    throw std::runtime_error("no plugin directory in " + lib.string() +
                             ": syslog-ng is not unpacked there; run `sh scripts/deps` as root");
}

}  // namespace

std::string SyslogNgVersion(const fs::path& root) { return ModuleDir(root).filename().string(); }

std::vector<std::string> SyslogNgCommand(const fs::path& root, const fs::path& conf, const fs::path& dir) {
    const fs::path program = root / "usr/sbin/syslog-ng";
    if (access(program.c_str(), X_OK) != 0) {
        throw std::runtime_error(program.string() + " is missing: run `sh scripts/deps` as root to unpack syslog-ng");
    }
    // The package's own libraries lie beside its plugins, outside the
    // loader's search path; env sets the path for syslog-ng alone.
    return {"/usr/bin/env",
            "LD_LIBRARY_PATH=" + (root / "usr/lib/syslog-ng").string(),
            program.string(),
            "-F",
            "-f",
            conf.string(),
            "--module-path=" + ModuleDir(root).string(),
            "-R",
            (dir / "syslog-ng.persist").string(),
            "-p",
            (dir / "syslog-ng.pid").string(),
            "-c",
            (dir / "syslog-ng.ctl").string()};
}

SyslogNgReceiver::SyslogNgReceiver(const fs::path& root, const fs::path& dir, const fs::path& certFile,
                                   const fs::path& keyFile)
    : out_(dir / "out.log") {
    const std::string version = SyslogNgVersion(root);
    fs::create_directories(dir);
    tcp_ = FreePort();
    std::ostringstream conf;
    conf << "@version: " << version
         << "\n"
         // The host that the message names, not the peer's; and no name
         // lookups, which the tests' sandbox answers with nothing.
         << "options { keep-hostname(yes); use-dns(no); };\n"
         << "source s_net {\n"
         << "    syslog(transport(\"tcp\") ip(\"127.0.0.1\") port(" << tcp_ << "));\n";
    if (!certFile.empty()) {
        tls_ = FreePort();
        conf << "    syslog(transport(\"tls\") ip(\"127.0.0.1\") port(" << tls_ << ") tls(key-file("
             << QuotedPath(keyFile) << ") cert-file(" << QuotedPath(certFile)
             << ") peer-verify(optional-untrusted)));\n";
    }
    conf << "};\n"
         << "destination d_file { file(" << QuotedPath(out_)
         << " template(\"${HOST}|${PROGRAM}|${LEVEL}|${FACILITY}|${MSG}\\n\")); };\n"
         << "log { source(s_net); destination(d_file); };\n";
    const fs::path confPath = dir / "syslog-ng.conf";
    WriteFile(confPath, conf.str());

    // What it says of itself, for when it does not come up.
    const fs::path said = dir / "syslog-ng.out";
    const yelt::common::UniqueFd output(::open(said.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!output.Valid()) {
        throw std::runtime_error("cannot open " + said.string());
    }
    const std::vector<std::string> argv = SyslogNgCommand(root, confPath, dir);
    syslogNg_ = ChildProcess(argv, {-1, output.Get(), output.Get()});
    AwaitReady(said);
}

// Ready means: its ports listen, and a frame sent to the plain port has come
// out at the other end.
void SyslogNgReceiver::AwaitReady(const fs::path& said) {
    static std::atomic<int> counter{0};
    const std::string token = "receiver-ready-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    const std::string message = "<13>ready: " + token;
    const std::string frame = std::to_string(message.size()) + " " + message;
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    for (;;) {
        if (!syslogNg_.Running()) {
            throw std::runtime_error("syslog-ng ended at its start: " + TailOf(said));
        }
        const bool listening = TcpPortListens(tcp_) && (tls_ == 0 || TcpPortListens(tls_));
        if (listening) {
            SendLine(SOCK_STREAM, tcp_, frame);
        }
        std::this_thread::sleep_for(100ms);
        if (listening && !Lines(token).empty()) {
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error("syslog-ng did not come up within " + std::to_string(kStartBound.count()) + " s" +
                                     (listening ? "" : ": a port does not listen") + "; it said: " + TailOf(said));
        }
    }
}

std::vector<ReceivedFields> SyslogNgReceiver::Lines(const std::string& token) const {
    return ReceivedLines(out_, token);
}

std::vector<ReceivedFields> SyslogNgReceiver::WaitForCount(const std::string& token, size_t count,
                                                           std::chrono::milliseconds bound) const {
    return WaitForReceived(out_, token, count, bound);
}

}  // namespace orvanel::test
