// The command blocks of the repository's README.md as a reader meets them:
// each fenced block with the heading above it and the folder its first line
// names ("# in build-run/app", "# in the repository's folder", "# in any
// folder"), so that the tests run what the README says and nothing else.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace apptest {

struct ReadmeBlock {
    std::string section;  // the heading above the block
    int index = 0;        // 1 for the section's first block, 2 for the next...
    // The folder named by the first line, relative to the repository's
    // folder ("." for that folder itself, "*" for any folder); empty when the
    // first line names none.
    std::string folder;
    std::vector<std::string> lines;  // the lines after the first, unindented
    std::string text;                // the whole block as written
};

std::vector<ReadmeBlock> ReadmeBlocks();

// How a failing test names its block.
inline void PrintTo(const ReadmeBlock& block, std::ostream* os) {
    *os << "block " << block.index << " of \"" << block.section << "\"";
}

// The backticked names of the README's list item that starts with the
// command given ("- `./run.sh` needs: `cmake`, ..."), the command left out.
std::vector<std::string> ReadmeListItemNames(const std::string& command);

}  // namespace apptest
