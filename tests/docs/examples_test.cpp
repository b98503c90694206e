// The examples of the POS protocol reference (docs/pos-protocol.md), run
// against the real server and the CRM simulator. Each example is three
// fenced blocks sharing an "id=": the request ("request"), what the CRM
// answers ("scenario", the simulator's scenario; none: every operation
// answers ErrorCode 0) and the reply line the server must write ("reply";
// one marked "closes" stands for no reply and the connection closed).
// Members named in the reply's "vary=" (times, stamps) are compared by
// their shape: every digit stands for any digit. All examples run on one
// server, in the document's order; before each one a "Connect" on a CRM
// that answers puts the gateway online again, unless the request block says
// "continues" (it carries on from the example before it).
// ZELVAN_DOCS_PRINT=1 prints every reply the server wrote, indented, for
// updating the document after a deliberate change.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "common/json_util.h"
#include "tests/docs/markdown.h"
#include "tests/runner/gateway.h"

namespace {

using namespace std::chrono_literals;

const char kProtocolDoc[] = ZELVAN_SOURCE_DIR "/docs/pos-protocol.md";

struct Example {
    std::string id;
    const docs::Fence* request = nullptr;
    const docs::Fence* scenario = nullptr;
    const docs::Fence* reply = nullptr;
    std::string where() const {
        return std::string("docs/pos-protocol.md:") + std::to_string(request->line) + " (" + id +
               ")";
    }
};

// The examples of the document in the order of their requests. Every fenced
// block of the document belongs to one.
std::vector<Example> examplesOf(const docs::Document& doc) {
    std::vector<Example> list;
    std::map<std::string, size_t> index;
    for (const docs::Fence& f : doc.fences) {
        const std::string id = f.attribute("id");
        const std::string at = "docs/pos-protocol.md:" + std::to_string(f.line);
        if (id.empty()) throw std::runtime_error(at + ": a code block without an example id");
        const docs::Fence** slot = nullptr;
        auto it = index.find(id);
        if (it == index.end()) {
            if (!f.has("request")) throw std::runtime_error(at + ": the request must come first");
            index[id] = list.size();
            list.push_back({id});
            it = index.find(id);
        }
        Example& e = list[it->second];
        if (f.has("request")) slot = &e.request;
        if (f.has("scenario")) slot = &e.scenario;
        if (f.has("reply")) slot = &e.reply;
        if (slot == nullptr) throw std::runtime_error(at + ": request, scenario or reply?");
        if (*slot != nullptr) throw std::runtime_error(at + ": given twice in " + id);
        *slot = &f;
    }
    for (const Example& e : list)
        if (e.reply == nullptr) throw std::runtime_error(e.where() + ": no reply");
    return list;
}

Json::Value parse(const std::string& text, const std::string& where) {
    Json::Value v;
    if (!parseJsonRequest(text, v)) throw std::runtime_error(where + ": not JSON: " + text);
    return v;
}

// Every digit of a text turned into 9.
std::string shape(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= '0' && c <= '9') c = '9';
    return out;
}

// Replaces, in `actual`, every member named in `vary` whose value has the
// shape of the document's value by the document's value, so that equal
// documents compare equal.
void takeVarying(const Json::Value& expected, Json::Value& actual,
                 const std::set<std::string>& vary) {
    if (!expected.isObject() || !actual.isObject()) {
        if (expected.isArray() && actual.isArray())
            for (Json::ArrayIndex i = 0; i < expected.size() && i < actual.size(); i++)
                takeVarying(expected[i], actual[i], vary);
        return;
    }
    for (const std::string& key : expected.getMemberNames()) {
        if (!actual.isMember(key)) continue;
        if (vary.count(key) && expected[key].isString() && actual[key].isString()) {
            if (shape(expected[key].asString()) == shape(actual[key].asString()))
                actual[key] = expected[key];
        } else {
            takeVarying(expected[key], actual[key], vary);
        }
    }
}

std::set<std::string> listOf(const std::string& csv) {
    std::set<std::string> out;
    std::stringstream in(csv);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.insert(item);
    return out;
}

class ProtocolExamples : public ::testing::Test {
  protected:
    void SetUp() override {
        // One attempt per call, and no background worker: each example's
        // traffic is its own.
        gateway_ = std::make_unique<gatewaytest::Gateway>(
            Json::Value(Json::objectValue),
            "\"RetryCount\": 1, \"BackgndFlushPeriod\": 0, \"OfflineCheckPeriod\": 0, "
            "\"AutosyncDailyEnable\": false");
        ASSERT_TRUE(pos_.connect(gateway_->server().port()));
    }

    std::string exchange(const std::string& request) {
        std::string text = request;
        if (text.empty() || text.back() != '\n') text += '\n';
        pos_.send(text);
        return pos_.readLine(20000ms).value_or("");
    }

    std::unique_ptr<gatewaytest::Gateway> gateway_;
    testsupport::TcpClient pos_;
};

TEST_F(ProtocolExamples, EveryExampleGetsTheDocumentedReply) {
    const docs::Document doc = docs::readDocument(kProtocolDoc);
    const std::vector<Example> examples = examplesOf(doc);
    ASSERT_GE(examples.size(), 10u) << "the examples of the reference were not found";
    const bool print = std::getenv("ZELVAN_DOCS_PRINT") != nullptr;
    for (const Example& e : examples) {
        SCOPED_TRACE(e.where());
        if (!e.request->has("continues")) {
            gateway_->sim().setScenario(Json::Value(Json::objectValue));
            const std::string online = exchange(R"({"AZS": {"Connect": {}}})");
            ASSERT_NE(std::string::npos, online.find(R"("err":"0")")) << online;
        }
        gateway_->sim().setScenario(e.scenario != nullptr ? parse(e.scenario->body, e.where())
                                                          : Json::Value(Json::objectValue));
        if (e.reply->has("closes")) {
            // No reply: the server closes the connection.
            pos_.send(e.request->body);
            EXPECT_TRUE(pos_.waitClosed(10000ms)) << "the connection stayed open";
            EXPECT_EQ("", pos_.pending()) << "a reply came";
            pos_.close();
            ASSERT_TRUE(pos_.connect(gateway_->server().port()));
            continue;
        }
        const std::string line = exchange(e.request->body);
        ASSERT_FALSE(line.empty()) << "no reply";
        ASSERT_EQ(line.find('\n'), line.size() - 1) << "a reply is one line";
        if (print) std::cout << "--- " << e.where() << "\n" << JsonOut(parse(line, "reply"), true);
        const Json::Value expected = parse(e.reply->body, e.where());
        Json::Value actual = parse(line, "the reply");
        takeVarying(expected, actual, listOf(e.reply->attribute("vary")));
        EXPECT_EQ(JsonOut(expected, false), JsonOut(actual, false)) << "the server answered:\n"
                                                                    << line;
    }
}

}  // namespace
