#include "set_password.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "common/error_text.h"
#include "common/write_all.h"
#include "orvanel_auth/password_store.h"

namespace orvanel::host {

namespace {

// One more than a password file may hold, so that a longer line is told
// apart from one that fits.
constexpr std::size_t kMostBytes = 4096 + 1;

// Echo off for the life of the object, restored on every way out.
class NoEcho {
public:
    explicit NoEcho(int fd) : fd_(fd) {
        if (::tcgetattr(fd_, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~NoEcho() {
        if (active_) {
            ::tcsetattr(fd_, TCSAFLUSH, &saved_);
        }
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;

private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

// Up to the first line end or the end of input, at most kMostBytes. Read a
// byte at a time, so that nothing after the line is taken from a pipe that
// others read on.
std::string ReadLine(int fd) {
    std::string line;
    while (line.size() < kMostBytes) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw std::runtime_error("cannot read standard input: " + yelt::common::ErrorText(errno));
        }
        if (n == 0 || c == '\n') {
            break;
        }
        line.push_back(c);
    }
    return line;
}

std::string Prompted(const char* prompt) {
    yelt::common::WriteAll(STDERR_FILENO, prompt);
    std::string line;
    {
        const NoEcho quiet(STDIN_FILENO);
        line = ReadLine(STDIN_FILENO);
    }
    yelt::common::WriteAll(STDERR_FILENO, "\n");
    return line;
}

}  // namespace

void SetPasswordFromInput(const std::string& packageRoot) {
    std::string password;
    if (::isatty(STDIN_FILENO)) {
        password =
            PasswordFromText(Prompted("New password for the admin page: "), "the password typed", "the password typed");
        if (Prompted("The same again: ") != password) {
            throw std::runtime_error("the two passwords differ: nothing was changed");
        }
    } else {
        password = PasswordFromText(ReadLine(STDIN_FILENO), "standard input", "the password on standard input");
    }
    SavePasswordHash(PasswordFilePath(packageRoot), HashPassword(password));
}

}  // namespace orvanel::host
