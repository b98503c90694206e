// The documents against the tree: every relative link and every file of the
// tree they name exists, and the operator's table of configuration keys
// holds every key the programs read, with its default, and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "common/json_util.h"
#include "runner/config.h"
#include "tests/docs/markdown.h"
#include "tests/support/support.h"

namespace {

const std::string kSource = ZELVAN_SOURCE_DIR;
const char* const kDocuments[] = {"README.md", "docs/pos-protocol.md", "docs/operations.md",
                                  "docs/design.md"};
// The top-level directories of the tree: a code span whose first word
// begins with one of them names a file or directory that must exist.
const char* const kTreeDirs[] = {"server", "runner", "storage", "common",    "cli",  "tests",
                                 "tools",  "bench",  "scripts", "packaging", "docs", ".ci"};

std::string dirOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The path a code span names in the tree, or "" when it names none: its
// first word without a leading "./", when that begins with a directory of
// the tree and holds no placeholder.
std::string treePathOf(const std::string& span) {
    std::string word = span.substr(0, span.find(' '));
    if (word.compare(0, 2, "./") == 0) word = word.substr(2);
    if (word.find_first_of("<>*{}$") != std::string::npos) return "";
    const std::string first = word.substr(0, word.find('/'));
    if (first == word) return "";
    for (const char* dir : kTreeDirs)
        if (first == dir) return word;
    return "";
}

TEST(Documents, LinksAndNamedFilesExist) {
    for (const char* name : kDocuments) {
        SCOPED_TRACE(name);
        const docs::Document doc = docs::readDocument(kSource + "/" + name);
        for (const auto& [target, line] : doc.links) {
            if (target.find("://") != std::string::npos || target.compare(0, 7, "mailto:") == 0)
                continue;
            const size_t hash = target.find('#');
            const std::string file = target.substr(0, hash);
            const std::string anchor = hash == std::string::npos ? "" : target.substr(hash + 1);
            const std::string path = file.empty() ? doc.path : kSource + "/" + dirOf(name) + file;
            EXPECT_TRUE(testsupport::fileExists(path))
                << name << ":" << line << ": no file for the link " << target;
            if (anchor.empty() || !testsupport::fileExists(path)) continue;
            const docs::Document linked = file.empty() ? doc : docs::readDocument(path);
            EXPECT_NE(linked.anchors.end(),
                      std::find(linked.anchors.begin(), linked.anchors.end(), anchor))
                << name << ":" << line << ": no heading for the link " << target;
        }
        for (const auto& [span, line] : doc.codeSpans) {
            const std::string path = treePathOf(span);
            if (path.empty()) continue;
            EXPECT_TRUE(testsupport::fileExists(kSource + "/" + path))
                << name << ":" << line << ": names " << path << ", which is not in the tree";
        }
    }
}

// The string literals of a C++ source, adjacent ones joined, escapes read.
std::vector<std::string> literalsOf(const std::string& path) {
    const std::string s = testsupport::readFile(path);
    std::vector<std::string> out;
    bool joinNext = false;  // only blanks and comments since the last literal
    for (size_t i = 0; i < s.size(); i++) {
        if (s.compare(i, 2, "//") == 0) {
            i = s.find('\n', i);
            if (i == std::string::npos) break;
            continue;
        }
        if (s.compare(i, 2, "/*") == 0) {
            i = s.find("*/", i);
            if (i == std::string::npos) break;
            i++;
            continue;
        }
        const char c = s[i];
        if (c == '\'') {  // a character literal
            for (i++; i < s.size() && s[i] != '\''; i++)
                if (s[i] == '\\') i++;
            joinNext = false;
            continue;
        }
        if (c != '"') {
            if (!std::isspace(static_cast<unsigned char>(c))) joinNext = false;
            continue;
        }
        std::string text;
        for (i++; i < s.size() && s[i] != '"'; i++) {
            if (s[i] != '\\') {
                text += s[i];
                continue;
            }
            const char e = s[++i];
            text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        }
        if (joinNext)
            out.back() += text;
        else
            out.push_back(text);
        joinNext = true;
    }
    return out;
}

// Every text of the server's and the runner's sources.
std::set<std::string> programTexts() {
    std::set<std::string> texts;
    for (const char* dir : {"server", "runner"})
        for (const auto& entry : std::filesystem::directory_iterator(kSource + "/" + dir)) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".cpp" && ext != ".h") continue;
            for (std::string& t : literalsOf(entry.path().string())) texts.insert(std::move(t));
        }
    return texts;
}

bool hasCyrillic(const std::string& text) {
    // The first bytes of U+0400..U+04FF in UTF-8.
    return text.find('\xD0') != std::string::npos || text.find('\xD1') != std::string::npos;
}

// The Russian texts a table cell quotes: a list of JSON strings ("a", "b"),
// or JSON in backquotes.
std::vector<std::string> quotedTexts(const std::string& cell) {
    std::vector<std::string> out;
    static const std::regex list(R"(^"(?:[^"\\]|\\.)*"(?:, "(?:[^"\\]|\\.)*")*$)");
    std::function<void(const Json::Value&)> collect = [&](const Json::Value& v) {
        if (v.isString() && hasCyrillic(v.asString())) out.push_back(v.asString());
        if (v.isObject() || v.isArray())
            for (const Json::Value& m : v) collect(m);
    };
    Json::Value v;
    if (std::regex_match(cell, list)) {
        if (parseJsonRequest("[" + cell + "]", v)) collect(v);
    } else if (cell.size() > 2 && cell.front() == '`' && cell.back() == '`' &&
               parseJsonRequest(cell.substr(1, cell.size() - 2), v)) {
        collect(v);
    }
    return out;
}

TEST(Documents, ProtocolTablesQuoteTheProgramsTextsExactly) {
    const std::set<std::string> texts = programTexts();
    const docs::Document doc = docs::readDocument(kSource + "/docs/pos-protocol.md");
    size_t checked = 0;
    for (const docs::Document::Row& row : doc.rows)
        for (const std::string& cell : row.cells)
            for (const std::string& text : quotedTexts(cell)) {
                checked++;
                EXPECT_TRUE(texts.count(text))
                    << "docs/pos-protocol.md:" << row.line << ": \"" << text
                    << "\" is no text of the server's or the runner's sources";
            }
    EXPECT_GT(checked, 50u) << "the tables of texts were not found";
}

// The key table of docs/operations.md: the rows under the heading
// "Configuration keys" whose first cell is a key in backquotes; the second
// cell is its default as JSON text in backquotes.
std::map<std::string, std::string> documentedKeys(std::vector<std::string>& problems) {
    std::map<std::string, std::string> keys;
    const docs::Document doc = docs::readDocument(kSource + "/docs/operations.md");
    for (const docs::Document::Row& row : doc.rows) {
        if (row.heading != "Configuration keys" || row.cells.size() < 3) continue;
        const std::string& key = row.cells[0];
        if (key.size() < 3 || key.front() != '`' || key.back() != '`') continue;
        const std::string& value = row.cells[1];
        if (value.size() < 3 || value.front() != '`' || value.back() != '`')
            problems.push_back("line " + std::to_string(row.line) +
                               ": the default is not JSON text in backquotes");
        keys[key.substr(1, key.size() - 2)] =
            value.size() >= 2 ? value.substr(1, value.size() - 2) : value;
    }
    return keys;
}

TEST(Documents, OperatorsKeyTableHoldsEveryKeyWithItsDefault) {
    // What the programs read: the runner's key table, and the package's
    // sample configuration, whose own test checks it against the runner's,
    // the server's and the client's keys and defaults.
    Json::Value expected = runnerConfigDefaults();
    Json::Value sample;
    ASSERT_TRUE(readJsonConfFile(ZELVAN_SOURCE_DIR "/packaging/zelvan.conf", sample))
        << jsonRuntimeError;
    for (const std::string& key : sample.getMemberNames()) expected[key] = sample[key];

    std::vector<std::string> problems;
    const std::map<std::string, std::string> documented = documentedKeys(problems);
    for (const std::string& p : problems) ADD_FAILURE() << "docs/operations.md " << p;
    for (const std::string& key : expected.getMemberNames()) {
        auto it = documented.find(key);
        if (it == documented.end()) {
            std::string text = JsonOut(expected[key], false);
            text.pop_back();  // the line end
            ADD_FAILURE() << "the key " << key << " (default " << text
                          << ") is missing from the table \"Configuration keys\" of "
                             "docs/operations.md";
            continue;
        }
        Json::Value value;
        EXPECT_TRUE(parseJsonRequest(it->second, value) && value == expected[key])
            << "docs/operations.md gives " << key << " the default " << it->second
            << ", the programs " << JsonOut(expected[key], false);
    }
    for (const auto& [key, value] : documented)
        EXPECT_TRUE(expected.isMember(key))
            << "docs/operations.md documents the key " << key << ", which no program reads";
}

}  // namespace

namespace {

// The namespace table of docs/design.md against the one table the build
// takes the URIs from.
TEST(Documents, DesignNamespaceTableIsTheBuildsTable) {
    const std::string s = testsupport::readFile(kSource + "/runner/soap/namespaces.cmake");
    const size_t begin = s.find("set(ZELVAN_CRM_NAMESPACES");
    ASSERT_NE(std::string::npos, begin);
    const std::string table = s.substr(begin, s.find(')', begin) - begin);
    std::map<std::string, std::string> build;
    static const std::regex pair(R"re(\n\s*(\w+)\s+"([^"]*)")re");
    for (std::sregex_iterator i(table.begin(), table.end(), pair), e; i != e; ++i)
        build[(*i)[1]] = (*i)[2];
    ASSERT_FALSE(build.empty());

    std::map<std::string, std::string> documented;
    for (const docs::Document::Row& row : docs::readDocument(kSource + "/docs/design.md").rows) {
        if (row.heading != "Namespace URIs" || row.cells.size() < 2) continue;
        const std::string& prefix = row.cells[0];
        const std::string& uri = row.cells[1];
        if (prefix.size() < 3 || prefix.front() != '`' || uri.size() < 3) continue;
        documented[prefix.substr(1, prefix.size() - 2)] = uri.substr(1, uri.size() - 2);
    }
    EXPECT_EQ(build, documented) << "docs/design.md, table \"Namespace URIs\"";
}

}  // namespace
