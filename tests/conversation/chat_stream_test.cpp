// A streamed chat reply read from its bytes: the event-stream reader and the chunk decoder, each
// case fed whole, split in two at every byte and fed one byte at a time, since TCP may cut a
// stream anywhere (inside a line ending, inside a UTF-8 sequence).
#include "chat/chat_stream.h"
#include "chat/event_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tovrin {
namespace {

// Every way of cutting `bytes` that the tests try: whole, in two at each byte, byte by byte.
std::vector<std::vector<std::string>> cuts(const std::string& bytes) {
    // The uncut form is there for an empty stream too, so NothingAtAll still feeds one piece, the
    // empty string.
    std::vector<std::vector<std::string>> out{{bytes}};
    // Stops short of both ends so that neither half is empty: "abc" gives a|bc and ab|c. A stream
    // of n bytes (n > 1) is run n + 1 times in all, so long cases get slow.
    for (std::size_t at = 1; at < bytes.size(); ++at) {
        out.push_back({bytes.substr(0, at), bytes.substr(at)});
    }
    if (bytes.size() > 1) {
        std::vector<std::string> single;
        for (const char c : bytes) {
            single.emplace_back(1, c);
        }
        out.push_back(single);
    }
    return out;
}

// Names the cut in a failure message: "2 pieces, the first 7 bytes" is the cut after byte 7.
// front() needs at least one piece, which cuts() provides.
std::string describe(const std::vector<std::string>& pieces) {
    std::string out = std::to_string(pieces.size()) + " pieces, the first " +
                      std::to_string(pieces.front().size()) + " bytes";
    return out;
}

// ---- the event-stream reader ------------------------------------------------------------------

struct ReaderCase {
    const char* name;
    std::string stream;
    std::vector<ServerEvent> events;
    bool mid_event = false;  // part of an event is left at the end
};

// Each row gives the bytes, then the events as {name, data}. In MixedLineEnds the \r\n after
// "data: a" is one line end and the \n after it is the blank line that dispatches. MultiLineData
// joins "one", "two" and an empty line with \n, giving "one\ntwo\n". The two bytes in
// NotQuiteAByteOrderMark stay in front of "data", so the field is unknown and no event comes out.
const ReaderCase k_reader_cases[] = {
    {"TwoEvents", "data: a\n\ndata: b\n\n", {{"", "a"}, {"", "b"}}},
    {"CrLf", "data: a\r\n\r\ndata: b\r\n\r\n", {{"", "a"}, {"", "b"}}},
    {"CrAlone", "data: a\r\rdata: b\r\r", {{"", "a"}, {"", "b"}}},
    {"MixedLineEnds", "data: a\r\n\ndata: b\n\r\n", {{"", "a"}, {"", "b"}}},
    {"CommentsAreIgnored", ": keep-alive\n\n:\ndata: x\n: between\n\n", {{"", "x"}}},
    {"MultiLineData", "data: one\ndata: two\ndata:\n\n", {{"", "one\ntwo\n"}}},
    {"NamedEvent", "event: error\ndata: {}\n\ndata: next\n\n", {{"error", "{}"}, {"", "next"}}},
    {"OneSpaceAfterTheColonIsDropped", "data:a\n\ndata:  b\n\n", {{"", "a"}, {"", " b"}}},
    {"AFieldWithoutAColon", "data\n\n", {{"", ""}}},
    {"IdAndRetryIgnored", "id: 7\nretry: 100\ndata: x\n\n", {{"", "x"}}},
    {"UnknownFieldsIgnored", "foo: bar\ndata: x\n\n", {{"", "x"}}},
    {"Utf8", "data: caf\xC3\xA9 \xF0\x9F\x98\x8E\n\n", {{"", "caf\xC3\xA9 \xF0\x9F\x98\x8E"}}},
    {"ByteOrderMark",
     "\xEF\xBB\xBF"
     "data: x\n\n",
     {{"", "x"}}},
    {"NotQuiteAByteOrderMark",
     "\xEF\xBB"
     "data: x\n\n",
     {}},
    {"ABlankLineWithoutDataDispatchesNothing", "event: ping\n\n\n\ndata: x\n\n", {{"", "x"}}},
    {"CutInsideAnEvent", "data: a\n\ndata: b\n", {{"", "a"}}, true},
    {"CutInsideALine", "data: a\n\ndata: b", {{"", "a"}}, true},
    {"EndsCleanly", "data: a\n\n", {{"", "a"}}, false},
};

class Reader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(Reader, DispatchesTheSameEventsHoweverTheStreamIsCut) {
    const ReaderCase& c = GetParam();
    for (const auto& pieces : cuts(c.stream)) {
        SCOPED_TRACE(describe(pieces));
        EventStreamReader reader;
        std::vector<ServerEvent> events;
        for (const std::string& piece : pieces) {
            // An event comes out of whichever feed() call brings its closing blank line, so the
            // results are joined in order; a call that completes nothing adds nothing.
            for (ServerEvent& e : reader.feed(piece)) {
                events.push_back(std::move(e));
            }
        }
        EXPECT_EQ(events, c.events);
        // Asked only after the last piece: "data: b\n" still lacks its blank line and counts as
        // part of an event, while "data: b\n\n" leaves nothing over.
        EXPECT_EQ(reader.mid_event(), c.mid_event);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Reader, ::testing::ValuesIn(k_reader_cases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ReaderBound, AnEventPastTheCapIsRefusedAsItGrows) {
    EventStreamReader reader;
    const std::string megabyte(EventStreamReader::k_max_event_bytes / 2, 'x');
    reader.feed("data: " + megabyte + "\n");
    // This piece has no line end, so the refusal has to come while the line is still growing, not
    // once the event is complete.
    EXPECT_THROW(reader.feed("data: " + megabyte), EventTooLarge);
}

// ---- the chat stream --------------------------------------------------------------------------

// A chunk as the service sends it: the fields of a chat.completion.chunk around `choice`.
std::string chunk(const std::string& choice, const std::string& extra = "") {
    // The trailing blank line makes each chunk a complete event, so chunks can be joined with +
    // into a body. `extra` lands after the choices array inside the same object and has to bring
    // its own leading comma, as last() does.
    return "data: "
           "{\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"created\":1765689522,"
           "\"model\":\"llama-3.3-70b-versatile\",\"system_fingerprint\":\"fp_1\",\"choices\":[" +
           choice + "]" + extra + "}\n\n";
}
std::string role() {
    return chunk(R"({"index":0,"delta":{"role":"assistant","content":""},"finish_reason":null})");
}
// Takes the content as JSON, quotes included, and pastes it in unchecked. That lets a case pass
// null or raw escapes: text("null") gives "content":null.
std::string text(const std::string& json_string) {
    return chunk(R"({"index":0,"delta":{"content":)" + json_string + R"(},"finish_reason":null})");
}
std::string last(const char* reason = "stop") {
    return chunk(std::string(R"({"index":0,"delta":{},"finish_reason":")") + reason + "\"}",
                 R"(,"x_groq":{"id":"req_1","usage":{"completion_tokens":5}})");
}
// Not JSON, so the decoder has to tell it apart from a malformed response. It stands above
// k_stream_cases because that table uses it while being initialised, and globals of one source
// file are initialised in the order they are defined.
const std::string k_done = "data: [DONE]\n\n";

// The trailing members default to empty, so a row lists only as far as it needs. A row with
// `failure` leaves out the last two, which the test does not look at then.
struct StreamCase {
    const char* name;
    std::string body;
    std::string reply;      // the pieces, joined
    std::string failure{};  // what feed() throws, or ""
    std::string at_end{};   // what finish() throws once the body has ended, or ""
    std::string reason{};   // finish_reason
};

// Changes only real newlines. An escaped \n inside the JSON is a backslash and a letter and passes
// through as it is.
std::string crlf(std::string s) {
    std::string out;
    for (const char c : s) {
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return out;
}

const StreamCase k_stream_cases[] = {
    {"AsTheServiceSendsIt",
     role() + text(R"("Par")") + text(R"("is, obv")") + text(R"("iously.")") + last() + k_done,
     "Paris, obviously.", "", "", "stop"},
    {"CrLfLineEnds", crlf(role() + text(R"("Hi")") + last() + k_done), "Hi", "", "", "stop"},
    {"KeepAliveComments", ": ping\n\n" + role() + ": ping\n\n" + text(R"("Hi")") + last() + k_done,
     "Hi", "", "", "stop"},
    {"EscapesAndSurrogatePairs",
     role() + text(R"("Nice \ud83d\ude0e! \"caf\u00e9\"\n")") + last() + k_done,
     "Nice \xF0\x9F\x98\x8E! \"caf\xC3\xA9\"\n", "", "", "stop"},
    {"RawUtf8", role() + text("\"caf\xC3\xA9 \xF0\x9F\x98\x8E\"") + last() + k_done,
     "caf\xC3\xA9 \xF0\x9F\x98\x8E", "", "", "stop"},
    {"CutByMaxTokens", role() + text(R"("and so")") + last("length") + k_done, "and so", "", "",
     "length"},
    {"EmptyAndNullPiecesCarryNothing",
     role() + text(R"("")") + text("null") + text(R"("x")") + last() + k_done, "x", "", "", "stop"},
    {"AUsageChunkWithNoChoices",
     role() + text(R"("x")") + last() + "data: {\"choices\":[],\"usage\":{}}\n\n" + k_done, "x", "",
     "", "stop"},
    {"OtherNamedEventsAreNotTheReply",
     "event: ping\ndata: {}\n\n" + role() + text(R"("x")") + last() + k_done, "x", "", "", "stop"},
    {"NothingAfterDoneIsRead", role() + text(R"("x")") + last() + k_done + text(R"("y")") + "junk",
     "x", "", "", "stop"},
    {"CutBeforeDone", role() + text(R"("Par")") + text(R"("is")"), "Paris", "",
     "the server closed the connection mid-response"},
    {"CutInsideAnEvent", role() + text(R"("Par")") + "data: {\"choices\":[{\"delta\":{\"con", "Par",
     "", "the server closed the connection mid-response"},
    {"EndedAfterItsReasonWithoutDone", role() + text(R"("x")") + last(), "x", "", "", "stop"},
    {"NothingAtAll", "", "", "", "the server closed the connection mid-response"},
    {"AnErrorObjectMidReply",
     role() + text(R"("Par")") +
         R"(data: {"error":{"message":"Service Unavailable","type":"internal_server_error"}})" +
         "\n\n" + k_done,
     "Par", "the service broke off the reply: Service Unavailable"},
    {"AnErrorEvent",
     role() + text(R"("Par")") + "event: error\ndata: {\"message\":\"overloaded\"}\n\n", "Par",
     "the service broke off the reply: overloaded"},
    {"AnErrorWithoutAMessage", role() + "data: {\"error\":{}}\n\n", "",
     "the service broke off the reply: no reason given"},
    {"AnErrorMessageIsOnePrintableLine",
     role() + R"(data: {"error":{"message":"line\none\u001b[2J"}})" + "\n\n", "",
     "the service broke off the reply: line one [2J"},
    {"NotJson", role() + text(R"("x")") + "data: {\"choices\": [\n\n", "x", "malformed response"},
    {"NotAChunk", role() + "data: [1,2]\n\n", "", "malformed response"},
    {"NoChoices", role() + "data: {\"id\":\"x\"}\n\n", "", "malformed response"},
};

class Stream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Stream, GivesTheSameReplyHoweverTheBodyIsCut) {
    const StreamCase& c = GetParam();
    for (const auto& pieces : cuts(c.body)) {
        SCOPED_TRACE(describe(pieces));
        ChatStreamDecoder decoder;
        std::string reply;
        std::string failure;
        // The try encloses the whole loop, so the first throw ends the feeding and no later piece
        // is offered.
        try {
            for (const std::string& piece : pieces) {
                decoder.feed(piece, [&](std::string_view p) {
                    // An empty piece would not show in the joined reply, so it is checked here.
                    // ASSERT_FALSE returns from the lambda alone; the feeding goes on.
                    ASSERT_FALSE(p.empty());
                    reply += p;
                });
            }
        } catch (const ChatStreamError& e) {
            failure = e.what();
        }
        EXPECT_EQ(reply, c.reply);
        EXPECT_EQ(failure, c.failure);
        if (!failure.empty()) {
            continue;
        }
        std::string at_end;
        try {
            // Only the end of the body tells a cut reply from a slow one, so a missing ending is
            // reported here and not by feed().
            decoder.finish();
        } catch (const ChatStreamError& e) {
            at_end = e.what();
        }
        EXPECT_EQ(at_end, c.at_end);
        EXPECT_EQ(decoder.finish_reason(), c.reason);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Stream, ::testing::ValuesIn(k_stream_cases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(StreamBound, AReplyPastTheCapIsRefusedAfterWhatCameBeforeIt) {
    ChatStreamDecoder decoder;
    std::size_t received = 0;
    const std::string piece(1000, 'a');
    std::string failure;
    try {
        decoder.feed(role(), [](std::string_view) {});
        // 25 pieces of 1000 bytes are offered against a cap of 20000. The twentieth reaches the
        // cap exactly and is delivered; the twenty-first would make 21000 and throws, which ends
        // the loop.
        for (int i = 0; i < 25; ++i) {
            decoder.feed(text('"' + piece + '"'),
                         [&](std::string_view p) { received += p.size(); });
        }
    } catch (const ChatStreamError& e) {
        failure = e.what();
    }
    EXPECT_EQ(received, 20'000u);
    EXPECT_EQ(failure, "the reply is longer than 20000 characters");
}

}  // namespace
}  // namespace tovrin
