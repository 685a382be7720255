/*
 * Keeps uploads as temporary files in one directory that only the server's user can enter. The
 * directory is prepared first, which also empties it, so this must be done before the first upload
 * file is made there. Each upload then creates its own file, takes data up to a bound, is closed
 * for reading by path, and is unlinked at the latest by its destructor.
 */
#include "upload_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "common/write_all.h"

namespace orvanel::host {

namespace {

namespace fs = std::filesystem;

std::runtime_error Failure(const std::string& what, const std::string& path, int error) {
    return std::runtime_error(what + " " + path + ": " + std::strerror(error));
}

}  // namespace

void PrepareUploadDirectory(const std::string& directory) {
    std::error_code ec;
    // The error is not looked at here: when a parent is missing, the mkdir below fails and gives
    // the reason.
    fs::create_directories(fs::path(directory).parent_path(), ec);
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        throw Failure("cannot make the upload directory", directory, errno);
    }
    struct stat st {};
    // lstat does not follow a symbolic link, so a link in the directory's place fails the S_ISDIR
    // test even when it leads to a directory.
    if (::lstat(directory.c_str(), &st) != 0) {
        throw Failure("cannot examine the upload directory", directory, errno);
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        throw std::runtime_error("the upload directory " + directory + " is not a directory of this user's");
    }
    // An existing directory keeps its old mode through the mkdir above, so the mode is set again.
    if (::chmod(directory.c_str(), 0700) != 0) {
        throw Failure("cannot make the upload directory private", directory, errno);
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, ec)) {
        fs::remove_all(entry.path(), ec);
    }
}

TempUpload::TempUpload(const std::string& directory, std::size_t maxBytes) : maxBytes_(maxBytes) {
    // mkostemp writes the chosen name over the X characters, so it needs a writable buffer that
    // ends in a null byte.
    std::vector<char> name(directory.begin(), directory.end());
    const std::string suffix = "/upload.XXXXXX";
    name.insert(name.end(), suffix.begin(), suffix.end());
    name.push_back('\0');
    // mkostemp makes the file 0600 and never takes an existing name.
    fd_.Reset(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd_.Valid()) {
        throw Failure("cannot make an upload file in", directory, errno);
    }
    path_ = name.data();
}

TempUpload::~TempUpload() { Remove(); }

int TempUpload::Append(std::string_view data) {
    // Checked before writing, so a refused piece leaves no bytes behind. With a bound of 10 and 8
    // bytes held, 2 more are taken and 3 give EFBIG.
    if (size_ + data.size() > maxBytes_) {
        return EFBIG;
    }
    if (!fd_.Valid()) {
        return EBADF;
    }
    const int error = yelt::common::WriteAll(fd_.Get(), data);
    if (error == 0) {
        size_ += data.size();
    }
    return error;
}

int TempUpload::Finish() { return fd_.Close() == 0 ? 0 : errno; }

void TempUpload::Remove() {
    fd_.Reset();
    // Without the flag, the destructor would unlink the path a second time after an explicit call,
    // when the name may already belong to a newer upload.
    if (!removed_) {
        removed_ = true;
        ::unlink(path_.c_str());
    }
}

}  // namespace orvanel::host
