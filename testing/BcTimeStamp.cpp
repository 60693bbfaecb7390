/*
 * Runs the Bouncy Castle checker once over all messages and turns its printed lines into one
 * result per message, in the order given. Each line names its message by index, so results fill in
 * whatever the order of the lines. A message counts as done only when its END line was seen;
 * otherwise the call throws, so that a checker that stops halfway is not taken for files without
 * stamps.
 */
#include "BcTimeStamp.h"

#include <sstream>
#include <stdexcept>

#include "testsupport.h"

namespace testsupport {

std::vector<BcStampFile> BouncyCastleTimeStampCheck(const std::string& tsaCertificate,
                                                    const std::vector<std::string>& messages) {
    if (messages.empty()) {
        BouncyCastleCommand("TimeStampCheck", "checker");  // says so when the checkers were not built
        return {};
    }
    std::vector<std::string> args{"--tsa", tsaCertificate};
    args.insert(args.end(), messages.begin(), messages.end());
    const std::string out = RunBouncyCastleCheck("TimeStampCheck", args, "time-stamp checker");

    std::vector<BcStampFile> results(messages.size());
    std::vector<bool> ended(messages.size(), false);
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const std::vector<std::string> w = BcWords(line);
        if (w.size() < 2) continue;
        const std::string& kind = w[0];
        // FILE/ERROR/END carry "<index>", STAMP "<index>.<signer>.<k>".
        size_t dot = w[1].find('.');
        size_t idx;
        try {
            // Without a dot the whole word is taken; "3.0.1" gives message 3 and leaves "0.1" as
            // the stamp's index. Lines whose second word is no number are passed over as other
            // output.
            idx = std::stoul(w[1].substr(0, dot));
        } catch (...) {
            continue;
        }
        if (idx >= results.size()) continue;
        BcStampFile& r = results[idx];
        if (kind == "FILE") {
            r.read = true;
            r.signers = std::stoi(BcField(w, "signers"));
        } else if (kind == "STAMP" && dot != std::string::npos) {
            BcStamp s;
            s.index = w[1].substr(dot + 1);
            s.valid = BcField(w, "valid") == "yes";
            s.imprint = BcField(w, "imprint");
            std::string g = BcField(w, "genTime");
            s.genTimeMillis = g.empty() || g == "-" ? -1 : std::stoll(g);
            s.reason = BcField(w, "reason");
            r.stamps.push_back(s);
        } else if (kind == "ERROR") {
            r.read = false;
            // "ERROR " has six characters, so the search starts at the index and finds the space
            // behind it: "ERROR 12 bad file" gives "bad file". Without that space the whole line
            // is kept.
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
