/*
 * Scans README.md line by line, without a Markdown parser, for the tests that follow it. Each of
 * the two public functions reads the file afresh, one collecting fenced blocks under their
 * headings, the other the backticked words of one list item. Nothing is kept between calls, and a
 * list item that is not found gives an empty result.
 */
#include "ReadmeBlocks.h"

#include "testsupport.h"

#include <sstream>

namespace apptest {

namespace {

std::vector<std::string> ReadmeLines() {
    std::vector<std::string> lines;
    std::istringstream in(testsupport::ReadText(testsupport::SourceRoot() + "/README.md"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A line of spaces counts as indented over its whole length, so the result is always a valid
// position for compare and substr.
size_t Indent(const std::string& line) {
    const size_t at = line.find_first_not_of(' ');
    return at == std::string::npos ? line.size() : at;
}

bool IsFence(const std::string& line) { return line.compare(Indent(line), 3, "```") == 0; }

// "# in build-run/app" -> "build-run/app"; what follows a comma is a remark
// ("# in the repository's folder, on a fresh profile").
std::string NamedFolder(const std::string& first) {
    const std::string marker = "# in ";
    if (first.rfind(marker, 0) != 0) return {};
    std::string folder = first.substr(marker.size());
    folder = folder.substr(0, folder.find(','));
    if (folder == "the repository's folder") return ".";
    if (folder == "any folder") return "*";
    return folder;
}

}  // namespace

std::vector<ReadmeBlock> ReadmeBlocks() {
    std::vector<ReadmeBlock> blocks;
    std::string section;
    int inSection = 0;
    const std::vector<std::string> lines = ReadmeLines();
    for (size_t i = 0; i < lines.size(); ++i) {
        // Only lines outside a block get here, so a block's own "# in ..." line is never taken for
        // a heading.
        if (lines[i].rfind("#", 0) == 0) {
            section = lines[i].substr(lines[i].find_first_not_of("# "));
            inSection = 0;
            continue;
        }
        if (!IsFence(lines[i])) continue;
        const size_t indent = Indent(lines[i]);
        ReadmeBlock block;
        block.section = section;
        block.index = ++inSection;
        // Moves the outer loop's index on to the closing fence, or to the end of the file when the
        // block is not closed.
        for (bool first = true; ++i < lines.size() && !IsFence(lines[i]); first = false) {
            // Takes off no more than the fence's own indent: under a fence indented by 2, a line
            // indented by 4 keeps 2 spaces.
            const std::string line = lines[i].substr(std::min(indent, Indent(lines[i])));
            block.text += line + "\n";
            if (first) block.folder = NamedFolder(line);
            else block.lines.push_back(line);
        }
        blocks.push_back(block);
    }
    return blocks;
}

std::vector<std::string> ReadmeListItemNames(const std::string& command) {
    const std::vector<std::string> lines = ReadmeLines();
    const std::string start = "- `" + command + "`";
    std::string item;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(start, 0) != 0) continue;
        item = lines[i].substr(start.size());
        // An item wrapped over several lines is joined until a blank line or the next "- " at the
        // line's start.
        for (++i; i < lines.size() && !lines[i].empty() && lines[i].rfind("- ", 0) != 0; ++i) item += " " + lines[i];
        break;
    }
    std::vector<std::string> names;
    for (size_t open = item.find('`'); open != std::string::npos; open = item.find('`', open)) {
        const size_t close = item.find('`', open + 1);
        if (close == std::string::npos) break;
        names.push_back(item.substr(open + 1, close - open - 1));
        open = close + 1;
    }
    return names;
}

}  // namespace apptest
