#include "core/tarnjson.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// "kind:text" for every token, then "=result": one line that a case can spell out.
std::string trace(tarnJsonParser &p) {
    std::string out;
    for (int calls = 0; calls < 10000; calls++) {
        int r = tarnJsonNext(&p);
        if (r != TARN_JSON_TOKEN) return out + "=" + std::to_string(r);
        out += std::to_string(p.state) + ":" + std::string(p.token, (size_t)p.tokenPos) + " ";
    }
    return out + "=runaway";
}

std::string trace(const std::string &doc, int startState) {
    tarnJsonParser p;
    tarnJsonInit(&p, doc.data(), (int)doc.size(), startState);
    return trace(p);
}

// The same document pushed in two parts, the first ending at cut.
std::string traceSplit(const std::string &doc, int startState, size_t cut) {
    tarnJsonParser p;
    tarnJsonInit(&p, doc.data(), (int)cut, startState);
    std::string out;
    for (int calls = 0; calls < 10000; calls++) {
        int r = tarnJsonNext(&p);
        if (r == TARN_JSON_TOKEN) {
            out += std::to_string(p.state) + ":" + std::string(p.token, (size_t)p.tokenPos) + " ";
        } else if ((r == TARN_JSON_NEED_DATA || r == TARN_JSON_DONE) &&
                   p.end != doc.data() + doc.size()) {
            p.end = doc.data() + doc.size();
        } else {
            return out + "=" + std::to_string(r);
        }
    }
    return out + "=runaway";
}

struct Case {
    std::string doc;
    std::string expected;
};

} // namespace

TEST(TarnJsonTokenizer, HttpReplies) {
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{}", "1:200 2:OK 13:{ 13:} =2"},
        // Legacy replies carry no status line, only "OK".
        {"OK\r\n\r\n[1]", "1:200 2:OK 12:[ 7:1 12:] =2"},
        {"HTTP/1.1 404 Not Found\n\n{\"a\":1}", "1:404 2:Not Found 13:{ 15:a 7:1 13:} =2"},
        {"HTTP/1.1 200 " + std::string(80, 'm') + "\r\n\r\n[]",
         "1:200 2:" + std::string(61, 'm') + " 12:[ 12:] =2"},
        // Carriage returns do not break the run of line feeds; any other byte does.
        {"HTTP/1.1 200 OK\r\nA: b\r\r\n\r\n[]", "1:200 2:OK 12:[ 12:] =2"},
        {"HTTP/1.1 200 OK\r\n\r\n \r\n[]", "1:200 2:OK 12:[ 12:] =2"},
        {"HTTP/1.1 2x0 OK\r\n\r\n{}", "=3"},
        {"HTTP/1.1 200 OK\r\n\r\n{\"a\" 1}", "1:200 2:OK 13:{ 15:a =3"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", "1:200 2:OK =0"},
        {"HTTP/1.1 20", "=0"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(trace(c.doc, TARN_JSON_HTTP_START), c.expected) << c.doc;
    }
}

TEST(TarnJsonTokenizer, BareDocuments) {
    const Case cases[] = {
        {"[1,-20]", "12:[ 7:1 7:-20 12:] =2"},
        {" {\"a\" : \"x\\ny\" ,\r\n \"b\":[true,null]}\r\n",
         "13:{ 15:a 8:x\ny 15:b 12:[ 6:true 6:null 12:] 13:} =2"},
        {"[ ]", "12:[ 12:] =2"},
        {"{ }", "13:{ 13:} =2"},
        {"[[],{}]", "12:[ 12:[ 12:] 13:{ 13:} 12:] =2"},
        // Escapes other than \n, \r and \t stand for the character itself.
        {"[\"\\u0041\\/\\\"\"]", "12:[ 8:u0041/\" 12:] =2"},
        // An escaped quote belongs to the name; it does not end it.
        {"{\"a\\\"b\":1,\"c\":2}", "13:{ 15:a\"b 7:1 15:c 7:2 13:} =2"},
        // A word ends at the bracket that closes its array.
        {"[false]", "12:[ 6:false 12:] =2"},
        // Trailing commas are accepted, as devices have always sent them.
        {"[1,]", "12:[ 7:1 12:] =2"},
        {"{\"a\":1,}", "13:{ 15:a 7:1 13:} =2"},
        {"[1.5]", "12:[ 7:1 =3"},
        {"[1,\t2]", "12:[ 7:1 =3"},
        {"[1-2]", "12:[ 7:1 =3"},
        {"[-]", "12:[ =3"},
        {"[1]x", "12:[ 7:1 12:] =3"},
        {"[1] ", "12:[ 7:1 12:] =2"},
        {"{\"a\":]}", "13:{ 15:a =3"},
        {"{\"a\":1]", "13:{ 15:a 7:1 =3"},
        {"[1}", "12:[ 7:1 =3"},
        {"]", "=3"},
        {"", "=0"},
        {"[\"abc", "12:[ =0"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(trace(c.doc, TARN_JSON_START), c.expected) << c.doc;
    }
}

TEST(TarnJsonTokenizer, ErrorStateIsKept) {
    tarnJsonParser p;
    const std::string doc = "[1 2]";
    tarnJsonInit(&p, doc.data(), (int)doc.size(), TARN_JSON_START);
    EXPECT_EQ(trace(p), "12:[ 7:1 =3");
    EXPECT_EQ(p.state, TARN_JSON_ERROR);
    EXPECT_EQ(tarnJsonNext(&p), TARN_JSON_SYNTAX_ERROR);
}

TEST(TarnJsonTokenizer, LongStringsArriveInPieces) {
    const std::string s130(130, 's'), s61(61, 't');
    EXPECT_EQ(trace("[\"" + s130 + "\"]", TARN_JSON_START),
              "12:[ 8:" + std::string(61, 's') + " 10:" + std::string(61, 's') +
                  " 10:" + std::string(8, 's') + " 12:] =2");
    // A string of exactly one piece is followed by an empty continuation.
    EXPECT_EQ(trace("[\"" + s61 + "\"]", TARN_JSON_START), "12:[ 8:" + s61 + " 10: 12:] =2");
    // An escape that lands on a piece boundary is decoded, not split.
    EXPECT_EQ(trace("[\"" + std::string(60, 'u') + "\\n" + "v\"]", TARN_JSON_START),
              "12:[ 8:" + std::string(60, 'u') + "\n 10:v 12:] =2");
}

TEST(TarnJsonTokenizer, NamesNumbersAndSymbolsMustFitTheBuffer) {
    const std::string n60(60, 'n'), n61(61, 'n'), d60(60, '7'), d61(61, '7');
    const Case cases[] = {
        {"{\"" + n60 + "\":1}", "13:{ 15:" + n60 + " 7:1 13:} =2"},
        {"{\"" + n61 + "\":1}", "13:{ =3"},
        {"[" + d60 + "]", "12:[ 7:" + d60 + " 12:] =2"},
        {"[" + d61 + "]", "12:[ =3"},
        {"[" + n60 + "]", "12:[ 6:" + n60 + " 12:] =2"},
        {"[" + n61 + "]", "12:[ =3"},
        {"HTTP/1.1 " + std::string(62, '2') + " OK\r\n\r\n{}", "=3"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(trace(c.doc, c.doc[0] == 'H' ? TARN_JSON_HTTP_START : TARN_JSON_START),
                  c.expected)
            << c.doc;
    }
}

TEST(TarnJsonTokenizer, TokenBufferAndDataRangeAreRespected) {
    // The parser sits between guard bytes; every input that fills its token buffer must leave
    // them alone, and no token may run past its terminator.
    struct Guarded {
        unsigned char before[32];
        tarnJsonParser p;
        unsigned char after[32];
    } g;
    const std::string inputs[] = {
        "[\"" + std::string(500, 'x') + "\"]",
        "[\"" + std::string(200, 'x') + std::string(100, '\\') + "\"]",
        "{\"" + std::string(200, 'k') + "\":1}",
        "{\"" + std::string(59, 'k') + "\\n\\n\\n\":1}",
        "[" + std::string(200, '9') + "]",
        "[" + std::string(200, 'z') + "]",
        "HTTP/1.1 200 " + std::string(300, 'm') + "\r\n\r\n{}",
        "HTTP/1.1 " + std::string(300, '2') + " OK\r\n\r\n{}",
    };
    for (const std::string &in : inputs) {
        memset(g.before, 0xA5, sizeof g.before);
        memset(g.after, 0x5A, sizeof g.after);
        tarnJsonInit(&g.p, in.data(), (int)in.size(),
                     in[0] == 'H' ? TARN_JSON_HTTP_START : TARN_JSON_START);
        int r;
        while ((r = tarnJsonNext(&g.p)) == TARN_JSON_TOKEN) {
            ASSERT_LE(strlen(g.p.token), (size_t)TARN_JSON_TOKEN_SIZE - 1) << in;
        }
        for (unsigned char b : g.before) ASSERT_EQ(b, 0xA5) << in;
        for (unsigned char b : g.after) ASSERT_EQ(b, 0x5A) << in;
    }

    // The bytes after end are there in memory but not part of the data.
    const char memory[] = "[1]]]]";
    tarnJsonParser p;
    tarnJsonInit(&p, memory, 2, TARN_JSON_START);
    EXPECT_EQ(trace(p), "12:[ =0");
    EXPECT_EQ(p.src, memory + 2);
}

TEST(TarnJsonTokenizer, SkipCounterPassesOverValues) {
    struct SkipCase {
        std::string doc;
        const char *skipAfterName; // the value of this member is skipped
        const char *expected;
    } cases[] = {
        {"{\"a\":[{\"x\":1},{\"y\":[2]}],\"c\":2}", "a", "13:{ 15:a 15:c 7:2 13:} =2"},
        // A skipped scalar still comes out; the caller ignores it.
        {"{\"a\":5,\"c\":2}", "a", "13:{ 15:a 7:5 15:c 7:2 13:} =2"},
        // A skipped container that closes its parent: the next token is that parent's end.
        {"{\"b\":{\"a\":{\"d\":{}}},\"e\":1}", "a", "13:{ 15:b 13:{ 15:a 13:} 15:e 7:1 13:} =2"},
        {"{\"a\":[],\"c\":[3]}", "a", "13:{ 15:a 15:c 12:[ 7:3 12:] 13:} =2"},
    };
    for (const SkipCase &c : cases) {
        tarnJsonParser p;
        tarnJsonInit(&p, c.doc.data(), (int)c.doc.size(), TARN_JSON_START);
        std::string out;
        int r;
        while ((r = tarnJsonNext(&p)) == TARN_JSON_TOKEN) {
            out += std::to_string(p.state) + ":" + p.token + " ";
            if (p.state == TARN_JSON_MEMBER_NAME && out.size() &&
                std::string(p.token) == c.skipAfterName)
                p.skipCount++;
        }
        EXPECT_EQ(out + "=" + std::to_string(r), c.expected) << c.doc;
    }

    // Two skips in a row pass over two whole values of an array.
    const std::string doc = "[[1,[2]],{\"k\":[]},3,4]";
    tarnJsonParser p;
    tarnJsonInit(&p, doc.data(), (int)doc.size(), TARN_JSON_START);
    ASSERT_EQ(tarnJsonNext(&p), TARN_JSON_TOKEN);
    p.skipCount = 2;
    EXPECT_EQ(trace(p), "7:3 7:4 12:] =2");
    EXPECT_EQ(p.skipCount, 0);
}

TEST(TarnJsonTokenizer, NestingStopsAtSixLevels) {
    // All six levels are delivered, every opening bracket with its closing one.
    EXPECT_EQ(trace("[[[[[[1]]]]]]", TARN_JSON_START),
              "12:[ 12:[ 12:[ 12:[ 12:[ 12:[ 7:1 12:] 12:] 12:] 12:] 12:] 12:] =2");
    EXPECT_EQ(trace("{\"a\":{\"b\":{\"c\":{\"d\":{\"e\":{\"f\":1}}}}}}", TARN_JSON_START),
              "13:{ 15:a 13:{ 15:b 13:{ 15:c 13:{ 15:d 13:{ 15:e 13:{ 15:f 7:1 "
              "13:} 13:} 13:} 13:} 13:} 13:} =2");
    EXPECT_EQ(trace("[[[[[[[1]]]]]]]", TARN_JSON_START), "12:[ 12:[ 12:[ 12:[ 12:[ 12:[ =3");
    EXPECT_EQ(trace("[[[[[{\"x\":{}}]]]]]", TARN_JSON_START),
              "12:[ 12:[ 12:[ 12:[ 12:[ 13:{ 15:x =3");

    // A skipped container at the sixth level is passed over as a whole.
    const std::string doc = "[[[[{\"x\":[1],\"y\":2}]]]]";
    tarnJsonParser p;
    tarnJsonInit(&p, doc.data(), (int)doc.size(), TARN_JSON_START);
    std::string out;
    int r;
    while ((r = tarnJsonNext(&p)) == TARN_JSON_TOKEN) {
        out += std::string(p.token) + " ";
        if (p.state == TARN_JSON_MEMBER_NAME && p.token[0] == 'x') p.skipCount++;
    }
    EXPECT_EQ(out + "=" + std::to_string(r), "[ [ [ [ { x y 2 } ] ] ] ] =2");
}

TEST(TarnJsonTokenizer, DocumentPushedInPartsGivesTheSameTokens) {
    const struct {
        std::string doc;
        int start;
    } docs[] = {
        {"HTTP/1.1 200 OK\r\nX: y\r\n\r\n{\"a\":[1,-20,\"" + std::string(70, 'q') +
             "\\\"z\"],\"bb\":{\"c\\\\\":true},\"d\":[ ]}",
         TARN_JSON_HTTP_START},
        {"OK\r\n\r\n[[],{},\"\\n\",null]", TARN_JSON_HTTP_START},
        {" [1, [2 ,[3]], {\"k\" : -4}, \"s\\t\" ] ", TARN_JSON_START},
    };
    for (const auto &d : docs) {
        const std::string whole = trace(d.doc, d.start);
        ASSERT_EQ(whole.substr(whole.size() - 2), "=2") << d.doc;
        for (size_t cut = 0; cut <= d.doc.size(); cut++) {
            ASSERT_EQ(traceSplit(d.doc, d.start, cut), whole) << d.doc << " cut at " << cut;
        }
    }
}

TEST(TarnJsonTokenizer, ValuePositionsDelimitRawText) {
    const std::string doc = "{\"s\":\"x\\\"y\",\"a\":[1,{\"c\":2}],\"e\":[ ],\"n\":-5}";
    // The raw text of each member's value, from its first token's valueStart to the valueEnd
    // after its last token; checked whole and with the data cut at every position.
    const std::vector<std::string> expected = {"\"x\\\"y\"", "[1,{\"c\":2}]", "[ ]", "-5"};
    for (size_t cut = 0; cut <= doc.size(); cut++) {
        tarnJsonParser p;
        tarnJsonInit(&p, doc.data(), (int)cut, TARN_JSON_START);
        std::vector<std::string> values;
        const char *start = nullptr;
        int level = 0, r;
        while ((r = tarnJsonNext(&p)) != TARN_JSON_DONE && r != TARN_JSON_SYNTAX_ERROR) {
            if (r == TARN_JSON_NEED_DATA) {
                ASSERT_NE(p.end, doc.data() + doc.size());
                p.end = doc.data() + doc.size();
                continue;
            }
            if (p.state == TARN_JSON_MEMBER_NAME) continue;
            bool opens = p.token[0] == '[' || p.token[0] == '{';
            bool closes = p.token[0] == ']' || p.token[0] == '}';
            if (level == 1 && !closes) start = p.valueStart;
            level += opens ? 1 : closes ? -1 : 0;
            if (level == 1 && (closes || !opens) && start)
                values.push_back(std::string(start, p.valueEnd));
        }
        ASSERT_EQ(r, TARN_JSON_DONE);
        EXPECT_EQ(values, expected) << "cut at " << cut;
    }
}

TEST(TarnJsonTokenizer, ZeroedRecordStartsWhereTheCallerSaysSo) {
    // Callers zero the record and set only src, end and state.
    const std::string reply = "HTTP/1.1 404 Not Found\r\n\r\n[7]";
    tarnJsonParser p;
    memset(&p, 0, sizeof p);
    p.src = reply.data();
    p.end = reply.data() + 11; // cut inside the status code
    p.state = TARN_JSON_HTTP_START;
    std::string out;
    int r;
    while ((r = tarnJsonNext(&p)) != TARN_JSON_DONE) {
        ASSERT_NE(r, TARN_JSON_SYNTAX_ERROR) << out;
        if (r == TARN_JSON_NEED_DATA) {
            ASSERT_NE(p.end, reply.data() + reply.size()) << out;
            p.end = reply.data() + reply.size();
        } else {
            out += std::to_string(p.state) + ":" + p.token + " ";
        }
    }
    EXPECT_EQ(out, "1:404 2:Not Found 12:[ 7:7 12:] ");

    const std::string bare = "{\"a\":1}";
    memset(&p, 0, sizeof p);
    p.src = bare.data();
    p.end = bare.data() + bare.size();
    p.state = TARN_JSON_START;
    EXPECT_EQ(trace(p), "13:{ 15:a 7:1 13:} =2");
}
