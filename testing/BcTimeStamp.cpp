#include "BcTimeStamp.h"

#include <sstream>
#include <stdexcept>

#include "testsupport.h"

namespace testsupport {

namespace {

std::string Value(const std::vector<std::string>& words, const std::string& key) {
    for (const auto& w : words)
        if (w.size() > key.size() && w.compare(0, key.size() + 1, key + "=") == 0) return w.substr(key.size() + 1);
    return {};
}

}  // namespace

std::vector<BcStampFile> BouncyCastleTimeStampCheck(const std::string& tsaCertificate,
                                                    const std::vector<std::string>& messages) {
    const std::string java = LUMIDOR_BC_JAVA, classpath = LUMIDOR_BC_CLASSPATH;
    if (java.empty() || classpath.empty())
        throw std::runtime_error("Bouncy Castle checker not built: install default-jdk-headless and "
                                 "libbcpkix-java (./setup-deps.sh) and configure the build again");
    if (messages.empty()) return {};
    std::string cmd = Quote(java) + " -Xshare:auto -XX:TieredStopAtLevel=1 -cp " + Quote(classpath) +
                      " TimeStampCheck --tsa " + Quote(tsaCertificate);
    for (const auto& m : messages) cmd += " " + Quote(m);
    std::string out;
    int rc = Run(cmd, &out);
    if (rc != 0) throw std::runtime_error("Bouncy Castle time-stamp checker failed (" + std::to_string(rc) + "): " + out);

    std::vector<BcStampFile> results(messages.size());
    std::vector<bool> ended(messages.size(), false);
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> w;
        std::istringstream ws(line);
        for (std::string x; ws >> x;) w.push_back(x);
        if (w.size() < 2) continue;
        const std::string& kind = w[0];
        // FILE/ERROR/END carry "<index>", STAMP "<index>.<signer>.<k>".
        size_t dot = w[1].find('.');
        size_t idx;
        try {
            idx = std::stoul(w[1].substr(0, dot));
        } catch (...) {
            continue;
        }
        if (idx >= results.size()) continue;
        BcStampFile& r = results[idx];
        if (kind == "FILE") {
            r.read = true;
            r.signers = std::stoi(Value(w, "signers"));
        } else if (kind == "STAMP" && dot != std::string::npos) {
            BcStamp s;
            s.index = w[1].substr(dot + 1);
            s.valid = Value(w, "valid") == "yes";
            s.imprint = Value(w, "imprint");
            std::string g = Value(w, "genTime");
            s.genTimeMillis = g.empty() || g == "-" ? -1 : std::stoll(g);
            s.reason = Value(w, "reason");
            r.stamps.push_back(s);
        } else if (kind == "ERROR") {
            r.read = false;
            size_t at = line.find(' ', 6);
            r.error = at == std::string::npos ? line : line.substr(at + 1);
        } else if (kind == "END") {
            ended[idx] = true;
        }
    }
    for (size_t i = 0; i < ended.size(); ++i)
        if (!ended[i]) throw std::runtime_error("Bouncy Castle time-stamp checker: no result for " + messages[i] + "\n" + out);
    return results;
}

}  // namespace testsupport
