// The server's private directory of uploaded files, and one uploaded file in
// it: named by the server, never by the client, readable by its owner only,
// and removed when its owner goes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/unique_fd.h"

namespace orvanel::host {

// Makes the directory (and its parents) with mode 0700, or takes an existing
// one, makes it 0700 and removes the files that a killed run left in it.
// Throws std::runtime_error when it cannot, or when the path is no directory
// of this user's.
void PrepareUploadDirectory(const std::string& directory);

class TempUpload {
public:
    // Made at once in `directory`, mode 0600, to hold at most maxBytes;
    // throws std::runtime_error when it cannot be.
    TempUpload(const std::string& directory, std::size_t maxBytes);
    ~TempUpload();
    TempUpload(const TempUpload&) = delete;
    TempUpload& operator=(const TempUpload&) = delete;

    const std::string& Path() const { return path_; }
    std::size_t Size() const { return size_; }

    // Appends; 0, EFBIG past its bound, or the errno of the write.
    int Append(std::string_view data);
    // Closes the descriptor, so that the handler reads a whole file. 0 or
    // the errno value of the close.
    int Finish();
    // Removes the file now; later calls do nothing.
    void Remove();

private:
    std::string path_;
    yelt::common::UniqueFd fd_;
    std::size_t maxBytes_;
    std::size_t size_ = 0;
    bool removed_ = false;
};

}  // namespace orvanel::host
