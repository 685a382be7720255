// The fake's global state: the call log, the captured system log, the script
// and the stored setting, all reset between tests.
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "fake/fake_record.h"
#include "fake/fake_state.h"

namespace orvanel::test::fake {

namespace {

// names maps an address to its label in the log, and the two counters supply the numbers for new
// labels.
struct State {
    std::vector<std::string> calls;
    std::vector<SyslogLine> syslog;
    Script script;
    StoredSetting stored;
    int saves = 0;
    std::map<const void*, std::string> names;
    int hashes = 0;
    int streams = 0;
};

// Built on first use, so a call made while other files' globals are still being constructed finds
// a ready state.
State& state() {
    static State s;
    return s;
}

std::string Named(const void* p) {
    if (p == nullptr) {
        return "null";
    }
    const auto it = state().names.find(p);
    // A pointer that was not named since the last Reset is logged as "unknown" and is not added to
    // the map.
    return it == state().names.end() ? "unknown" : it->second;
}

}  // namespace

// Names and counters are cleared together, so the first hash of the next test is hash#1 again. The
// State object itself stays, so references from script() or stored() remain valid and then show
// the defaults.
void Reset() {
    State& s = state();
    s.calls.clear();
    s.syslog.clear();
    s.script = Script{};
    s.stored = StoredSetting{};
    s.saves = 0;
    s.names.clear();
    s.hashes = 0;
    s.streams = 0;
}

Script& script() { return state().script; }
StoredSetting& stored() { return state().stored; }
int saveCount() { return state().saves; }
void countSave() { ++state().saves; }

const std::vector<std::string>& calls() { return state().calls; }

std::vector<std::string> callsMatching(const std::vector<std::string>& prefixes) {
    std::vector<std::string> out;
    for (const std::string& call : state().calls) {
        for (const std::string& prefix : prefixes) {
            // Compares just the first prefix.size() characters; a call shorter than the prefix
            // does not match.
            if (call.compare(0, prefix.size(), prefix) == 0) {
                out.push_back(call);
                // Stops at the first match, so a call that fits two prefixes is listed once.
                break;
            }
        }
    }
    return out;
}

const std::vector<SyslogLine>& syslogLines() { return state().syslog; }

void record(std::string call) { state().calls.push_back(std::move(call)); }

void recordSyslog(int priority, std::string text) { state().syslog.push_back(SyslogLine{priority, std::move(text)}); }

void NameHash(const YLIBCSzHash* hash) {
    if (hash != nullptr) {
        // When the allocator reuses an address, the new label replaces the old one, so the log
        // tells the two hashes apart.
        state().names[hash] = "hash#" + std::to_string(++state().hashes);
    }
}

void NameStream(const FILE* stream) {
    if (stream != nullptr) {
        state().names[stream] = "stream#" + std::to_string(++state().streams);
    }
}

std::string Arg(const YLIBCSzHash* hash) { return Named(hash); }
std::string Arg(const FILE* stream) { return Named(stream); }

std::string Escape(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and index outside kHex.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (u < 0x20 || u >= 0x7f) {
            out += "\\x";
            // High digit first: a tab, byte 9, gives kHex[0] and kHex[9], so it is written as
            // \x09. Bytes of UTF-8 text beyond ASCII are escaped one by one in the same way.
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::string Arg(const char* text) { return text == nullptr ? "null" : Escape(text); }
std::string Arg(const std::string& text) { return Escape(text); }
std::string Arg(int value) { return std::to_string(value); }

std::string Arg(const std::vector<std::string>& list) {
    std::string out = "[";
    for (size_t i = 0; i < list.size(); ++i) {
        if (i != 0) {
            out += ',';
        }
        out += Escape(list[i]);
    }
    return out + "]";
}

std::string Arg(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

}  // namespace orvanel::test::fake
