// A reader of the project's Markdown documents for their tests: fenced code
// blocks with their info strings, link targets, code spans and headings.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace docs {

// A fenced code block: the words of its info string ("json reply
// id=paybonus vary=DateTime" gives {"json", "reply", "id=paybonus", ...}),
// its content and the line of its opening fence (from 1).
struct Fence {
    std::vector<std::string> words;
    std::string body;
    int line = 0;
    // The value of an attribute word "name=value"; "" when absent.
    std::string attribute(const std::string& name) const;
    bool has(const std::string& word) const;
};

struct Document {
    std::string path;
    std::vector<Fence> fences;
    // Outside code blocks: link targets ("[text](target)"), the texts of
    // code spans ("`text`") and the anchors of the headings (as a Markdown
    // renderer makes them: lower case, punctuation dropped, blanks turned
    // into "-"), each with its line.
    std::vector<std::pair<std::string, int>> links, codeSpans;
    std::vector<std::string> anchors;
    // Table rows ("| a | b |"), their cells trimmed, with the heading (the
    // text of the last "#" line) above them.
    struct Row {
        std::string heading;
        std::vector<std::string> cells;
        int line = 0;
    };
    std::vector<Row> rows;
};

// Reads and takes apart a document; throws std::runtime_error when the file
// cannot be read or a fence is not closed.
Document readDocument(const std::string& path);

// The anchor a heading text gets.
std::string anchorOf(const std::string& heading);

}  // namespace docs
