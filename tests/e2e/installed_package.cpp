/*
 * Runs the build's install step and the installed webapi-call as child processes and hands their
 * results to the tests. CallMethod needs an earlier successful InstallFreshPackage, since it runs
 * the copy under kPackageRoot. A call that exits with an error comes back as data in MethodResult,
 * but a line that is not JSON throws.
 */
#include "e2e/installed_package.h"

#include <memory>
#include <stdexcept>

namespace orvanel::test {

namespace fs = std::filesystem;

std::string InstallFreshPackage(const std::string& cmake, const std::string& buildDir) {
    // The parent is /var/packages/Orvanel, so whatever lies beside target goes too.
    fs::remove_all(kPackageRoot.parent_path());
    const std::vector<std::string> argv{cmake, "--install", buildDir, "--prefix", kPackageRoot.string()};
    ProgramResult r = RunProgram(argv, std::chrono::seconds(120));
    if (r.status != 0) {
        return Describe(argv, r);
    }
    return "";
}

MethodResult CallMethod(const std::string& api, const std::string& method, const Json::Value& params,
                        const std::string& output) {
    Json::StreamWriterBuilder writer;
    // An empty indentation makes the writer put params on one line.
    writer["indentation"] = "";
    std::vector<std::string> argv{kWebapiCall.string(), "--module", kModule.string()};
    if (!output.empty()) {
        argv.push_back("--output");
        argv.push_back(output);
    }
    argv.insert(argv.end(), {api, "1", method, Json::writeString(writer, params)});
    MethodResult result;
    result.run = RunProgram(argv);
    // A download to standard output carries its line on standard error.
    const std::string& line = output.empty() && method == "download" ? result.run.err : result.run.out;
    // With no output the answer stays null; ParseJson would throw on empty text.
    if (!line.empty()) {
        result.answer = ParseJson(line);
    }
    return result;
}

Json::Value ParseJson(const std::string& text) {
    Json::Value value;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
        throw std::runtime_error("not JSON: " + text + ": " + errors);
    }
    return value;
}

}  // namespace orvanel::test
