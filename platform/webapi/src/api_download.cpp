// File answers, read whole and handed to the calling thread's sink.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <cerrno>
#include <string_view>

#include "platform/webapi.h"

namespace YELT {
namespace {

// A download is held in memory whole; larger files are refused.
constexpr std::size_t kDownloadLimit = 16 * 1024 * 1024;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

bool ReadRegularFile(const std::string& path, std::string& body) {
    // Non-blocking, so that a FIFO at the path is refused below instead of hanging the open.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.Get() < 0) {
        return false;
    }
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) > kDownloadLimit) {
        return false;
    }
    body.clear();
    body.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            return true;
        }
        // The file may grow while it is read.
        if (body.size() + static_cast<std::size_t>(got) > kDownloadLimit) {
            return false;
        }
        body.append(buffer, static_cast<std::size_t>(got));
    }
}

// A line break in a header would let its text write headers of its own.
bool IsSafeHeaderText(const std::string& text) {
    constexpr std::string_view kBreaks("\r\n\0", 3);
    return text.find_first_of(kBreaks) == std::string::npos;
}

}  // namespace

struct APIDownload::Impl {
    std::vector<std::pair<std::string, std::string>> headers;
};

APIDownload::APIDownload() : impl_(std::make_unique<Impl>()) {}

APIDownload::~APIDownload() = default;

void APIDownload::SetHeader(const std::string& name, const std::string& value) {
    // Header names compare without letter case; setting one again replaces it.
    for (auto& header : impl_->headers) {
        if (::strcasecmp(header.first.c_str(), name.c_str()) == 0) {
            header.second = value;
            return;
        }
    }
    impl_->headers.emplace_back(name, value);
}

int APIDownload::Output(const std::string& path) {
    DownloadSink* sink = DownloadSink::Current();
    if (sink == nullptr) {
        return -1;
    }
    for (const auto& [name, value] : impl_->headers) {
        if (name.empty() || !IsSafeHeaderText(name) || !IsSafeHeaderText(value)) {
            return -1;
        }
    }
    std::string body;
    if (!ReadRegularFile(path, body)) {
        return -1;
    }
    sink->Deliver(impl_->headers, path, std::move(body));
    return 0;
}

}  // namespace YELT
