// The saves that faults_kill_test kills, in a program of their own, so that
// each killed run starts small: faults_saver settings|keys|bom PATH saves in
// turn until killed and writes one byte to its standard output once the first
// save is done.
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/atomic_file.h"
#include "faults/fault_files.h"
#include "platform/ylibc.h"

namespace {

using namespace orvanel::test;

bool SetKey(const std::string& path, const char* value) {
    YLIBCSzHash* hash = YLIBCSzHashAlloc(1);
    YLIBCSzHashSetValue(&hash, kSaverKey, value);
    const int written = YLIBCFileSetKeys(path.c_str(), hash, 0, "%s=\"%s\"\n");
    YLIBCSzHashFree(hash);
    return written >= 0;
}

// Strips the mark, then puts it back, atomically too, so that every strip
// has work and every moment leaves a whole file.
bool StripAndMark(const std::string& path) {
    if (YLIBCFileUTF8BomStrip(path.c_str()) < 0) {
        return false;
    }
    return yelt::common::ReplaceFile(path, kBom + SaverCertificate(),
                                     {0644, std::nullopt, yelt::common::KeepExisting::kNothing})
        .Ok();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    const std::string mode = argv[1];
    const std::string path = argv[2];
    // Bounded, so that a saver nobody kills ends.
    for (int i = 0; i < 100000; ++i) {
        bool saved = false;
        if (mode == "settings") {
            saved = SaveSaverSettings(path, (i + 1) % 2);
        } else if (mode == "keys") {
            saved = SetKey(path, i % 2 == 0 ? "yes" : "no");
        } else if (mode == "bom") {
            saved = StripAndMark(path);
        }
        if (!saved) {
            return 1;
        }
        if (i == 0 && ::write(1, "r", 1) != 1) {
            return 1;
        }
    }
    return 0;
}
