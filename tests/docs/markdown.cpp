// The Markdown reader of the documents' tests.
#include "tests/docs/markdown.h"

#include <cctype>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "tests/support/support.h"

namespace docs {

namespace {

// Stream extraction splits on any whitespace and drops empty words, so "json id=a  reply" gives
// three words.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Only spaces and tabs are removed; an all-blank string gives "".
std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The cells of a table row "| a | b |" ("\|" inside a cell is a bar).
std::vector<std::string> cellsOf(const std::string& line) {
    // Starting at 1 skips the opening bar. Each later bar outside backquotes closes a cell, so
    // text after the last bar is dropped: "| `a|b` | c |" gives "`a|b`" and "c".
    std::vector<std::string> cells;
    std::string cell;
    bool inCode = false;
    for (size_t i = 1; i < line.size(); i++) {
        const char c = line[i];
        if (c == '`') inCode = !inCode;
        if (c == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
            cell += '|';
            i++;
        } else if (c == '|' && !inCode) {
            cells.push_back(trim(cell));
            cell.clear();
        } else {
            cell += c;
        }
    }
    return cells;
}

}  // namespace

// Returns the rest of the first word beginning with name and "=", for example "x" from "id=x", or
// "" when no word does.
std::string Fence::attribute(const std::string& name) const {
    for (const std::string& w : words)
        if (w.compare(0, name.size() + 1, name + "=") == 0) return w.substr(name.size() + 1);
    return "";
}

bool Fence::has(const std::string& word) const {
    for (const std::string& w : words)
        if (w == word) return true;
    return false;
}

// ASCII letters and digits are lowered, hyphens, underscores and all non-ASCII bytes are kept,
// spaces become hyphens, and other punctuation is dropped. "Configuration keys" gives
// "configuration-keys".
std::string anchorOf(const std::string& heading) {
    std::string out;
    for (unsigned char c : heading) {
        if (c >= 0x80 || std::isalnum(c) || c == '-' || c == '_')
            out += static_cast<char>(c < 0x80 ? std::tolower(c) : c);
        else if (c == ' ')
            out += '-';
    }
    return out;
}

Document readDocument(const std::string& path) {
    if (!testsupport::fileExists(path)) throw std::runtime_error("cannot read " + path);
    std::istringstream in(testsupport::readFile(path));
    Document doc;
    doc.path = path;
    static const std::regex link(R"(\]\(([^)\s]+)\))");
    static const std::regex span("`([^`]+)`");
    std::string line, heading;
    // Points into doc.fences. No fence is pushed while one is open, so the pointer stays valid
    // until the closing line.
    Fence* open = nullptr;
    for (int n = 1; std::getline(in, line); n++) {
        if (line.compare(0, 3, "```") == 0) {
            if (open == nullptr) {
                doc.fences.push_back(Fence{words(line.substr(3)), "", n});
                open = &doc.fences.back();
            } else {
                open = nullptr;
            }
            continue;
        }
        // Lines inside a fence go only to its body, so headings, rows, links and spans in code
        // blocks are not collected.
        if (open != nullptr) {
            open->body += line + "\n";
            continue;
        }
        if (line.compare(0, 1, "#") == 0) {
            // The heading stays current for every row after it until the next heading, which is
            // how rows know their table.
            heading = trim(line.substr(line.find_first_not_of('#')));
            doc.anchors.push_back(anchorOf(heading));
        }
        if (line.compare(0, 1, "|") == 0) doc.rows.push_back({heading, cellsOf(line), n});
        for (std::sregex_iterator i(line.begin(), line.end(), link), e; i != e; ++i)
            doc.links.emplace_back((*i)[1], n);
        for (std::sregex_iterator i(line.begin(), line.end(), span), e; i != e; ++i)
            doc.codeSpans.emplace_back((*i)[1], n);
    }
    // An unclosed fence is an error naming the line it opened on.
    if (open != nullptr)
        throw std::runtime_error(path + ":" + std::to_string(open->line) + ": fence not closed");
    return doc;
}

}  // namespace docs
