/*
 * Turns a job definition file into a JobDefinition, or throws JobError at the first thing it
 * cannot accept. Loading checks the file's type, then its owner and mode, then its size and NUL
 * bytes, and only then hands the text to the parser. The parser takes one line at a time, acts on
 * the key before the first "=", and checks for the required command once all lines are read.
 */
#include "servicectl/job_definition.h"

#include <sys/stat.h>
#include <unistd.h>

#include "common/regular_file.h"
#include "servicectl/job_error.h"

namespace yelt::servicectl {

namespace {

// A definition is a handful of lines; anything larger is not one.
constexpr std::size_t kMaxDefinitionSize = 64 * 1024;

// ASCII letters, digits and underscore, not starting with a digit: "A_1" passes, "1A" and the
// empty name do not.
bool IsEnvName(std::string_view name) {
    if (name.empty() || (name.front() >= '0' && name.front() <= '9')) {
        return false;
    }
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool HasControlChar(std::string_view text) {
    // Read as unsigned: with a signed char, UTF-8 bytes from 0x80 up would be negative and count
    // as below 0x20.
    for (unsigned char c : text) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) {
            return true;
        }
    }
    return false;
}

[[noreturn]] void Malformed(int lineNumber, const std::string& why) {
    throw JobError("malformed job definition, line " + std::to_string(lineNumber) + ": " + why);
}

// The flag marks a repeat because the slot cannot: workdir starts as "/", so it is not empty
// before its first line.
void SetOnce(std::string& slot, bool& seen, std::string_view value, std::string_view key, int lineNumber) {
    if (seen) {
        Malformed(lineNumber, "\"" + std::string(key) + "\" given twice");
    }
    seen = true;
    slot = value;
}

}  // namespace

JobDefinition ParseJobDefinition(std::string_view text) {
    JobDefinition def;
    bool haveCommand = false;
    bool haveWorkdir = false;
    bool haveUser = false;
    std::string user;
    int lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline still counts: its substr runs to the end of the text, and
        // the emptied view ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

        // Comment lines are skipped before the control character check. A "#" further along a line
        // is part of the value.
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (HasControlChar(line)) {
            Malformed(lineNumber, "control character");
        }
        // Only the first "=" splits, so "env=A=b=c" gives the value "A=b=c" and the name A.
        // Nothing is trimmed: "user =x" has the unknown key "user ".
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            Malformed(lineNumber, "no \"=\"");
        }
        std::string_view key = line.substr(0, eq);
        std::string_view value = line.substr(eq + 1);
        if (key == "command") {
            SetOnce(def.command, haveCommand, value, key, lineNumber);
            if (value.empty() || value.front() != '/') {
                Malformed(lineNumber, "\"command\" is not an absolute path");
            }
        } else if (key == "arg") {
            def.args.emplace_back(value);
        } else if (key == "user") {
            SetOnce(user, haveUser, value, key, lineNumber);
            if (value.empty()) {
                Malformed(lineNumber, "empty \"user\"");
            }
        } else if (key == "workdir") {
            SetOnce(def.workdir, haveWorkdir, value, key, lineNumber);
            if (value.empty() || value.front() != '/') {
                Malformed(lineNumber, "\"workdir\" is not an absolute path");
            }
        } else if (key == "env") {
            std::size_t nameEnd = value.find('=');
            // "env=A=" passes, with an empty value.
            if (nameEnd == std::string_view::npos || !IsEnvName(value.substr(0, nameEnd))) {
                Malformed(lineNumber, "\"env\" is not NAME=VALUE");
            }
            def.env.emplace_back(value);
        } else {
            Malformed(lineNumber, "unknown key \"" + std::string(key) + "\"");
        }
    }
    if (!haveCommand) {
        throw JobError("malformed job definition: no \"command\"");
    }
    // def.user stays nullopt when there is no "user" line.
    if (haveUser) {
        def.user = user;
    }
    return def;
}

JobDefinition LoadJobDefinition(const std::string& path) {
    const common::RegularFile file = common::ReadRegularFile(path, kMaxDefinitionSize);
    if (file.status == common::RegularFile::Status::kNotRegular) {
        throw JobError("job definition " + path + " is not a regular file");
    }
    if (!file.Ok() && file.status != common::RegularFile::Status::kTooLarge) {
        throw JobError("cannot read job definition " + path + ": " + file.cause);
    }
    // A file that others may write is refused as such, whatever its size.
    const struct stat& st = file.info;
    // Mode 0644 passes and 0664 is refused. When the caller is root, only root's own files pass.
    if ((st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        throw JobError("job definition " + path +
                       " is refused: it must be owned by root or the caller and writable by its owner only");
    }
    if (file.status == common::RegularFile::Status::kTooLarge) {
        throw JobError("job definition " + path + " is larger than 64 KiB");
    }
    const std::string& text = file.content;
    // The parser skips comment lines without looking into them, so this is what refuses a NUL
    // there.
    if (text.find('\0') != std::string::npos) {
        throw JobError("malformed job definition " + path + ": NUL byte");
    }
    // The parser sees only text, so the path is added here.
    try {
        return ParseJobDefinition(text);
    } catch (const JobError& e) {
        throw JobError(std::string(e.what()) + " (" + path + ")");
    }
}

}  // namespace yelt::servicectl
