// The speech service's wire format, checked against the published vectors: the Sec-MS-GEC
// token and its clock correction, timestamps, SSML, text splitting and audio frames.
#include "voice/ssml.h"
#include "voice/tts_messages.h"
#include "voice/tts_token.h"
#include "voice/voice_table.h"

#include <QXmlStreamReader>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace tovrin {
namespace {

constexpr std::int64_t k_2025_12_14_051842 = 1765689522;

TEST(SecMsGec, MatchesTheVectors) {
    struct Case {
        std::int64_t local_ms;
        const char* token;
    };
    const Case cases[] = {
        {1735689600000, "B0EDD22C7C09868E2F24C10264A8A3EB877773A7B6040B68AFA4FBCBABEA0238"},
        {1735689899999, "B0EDD22C7C09868E2F24C10264A8A3EB877773A7B6040B68AFA4FBCBABEA0238"},
        {1735689900000, "8ED9592389D401B833D437B09FB509A78CF65C45D1360B619B153F22EE36D474"},
        {1765689522000, "D5F2AE404776E2D790E4D88F668DEF65AC46E6FF49F221669DFDDBE9E0CA311F"},
        {1772368496000, "42BD31AABF2D3AE89F0A6648063D6D5DFCF99EBA56901D1C6018159EC1C559E5"},
    };
    const ClockSkew no_skew;
    for (const auto& c : cases) {
        EXPECT_EQ(sec_ms_gec(no_skew.service_seconds(c.local_ms)), c.token) << c.local_ms;
    }
}

TEST(SecMsGec, ClockSkewLearnedFromTheServiceDateMovesLaterTokens) {
    ClockSkew skew;
    const std::int64_t local_ms = k_2025_12_14_051842 * 1000;
    const auto service = parse_http_date("Sun, 14 Dec 2025 05:30:00 GMT");
    ASSERT_TRUE(service);
    skew.learn(*service * 1000, local_ms);
    EXPECT_EQ(skew.ms(), 678'000);
    EXPECT_EQ(sec_ms_gec(skew.service_seconds(local_ms)),
              "F122AC2D1965B66F57F04D4985768DDC83EFB14092A81B58541AC7C5E035C0B7");
    // A later correction replaces the earlier one rather than adding to it.
    skew.learn(*service * 1000, local_ms + 678'000);
    EXPECT_EQ(skew.ms(), 0);
}

TEST(HttpDate, ParsesTheImfFixdateOnly) {
    EXPECT_EQ(parse_http_date("Sun, 14 Dec 2025 05:18:42 GMT"), k_2025_12_14_051842);
    for (const char* bad : {"", "Sun, 14 Dec 2025 05:18:42", "Sun, 14 Dek 2025 05:18:42 GMT",
                            "Sun, 32 Dec 2025 05:18:42 GMT", "Sunday, 14-Dec-25 05:18:42 GMT",
                            "Sun, 14 Dec 2025 25:18:42 GMT", "Xyz, 14 Dec 2025 05:18:42 GMT"}) {
        EXPECT_FALSE(parse_http_date(bad)) << bad;
    }
}

TEST(Timestamps, AreJavaScriptDateStrings) {
    EXPECT_EQ(js_timestamp(k_2025_12_14_051842 * 1000 + 999),
              "Sun Dec 14 2025 05:18:42 GMT+0000 (Coordinated Universal Time)");
    EXPECT_EQ(js_timestamp(1767603787000),
              "Mon Jan 05 2026 09:03:07 GMT+0000 (Coordinated Universal Time)");
}

TEST(UserAgent, FollowsTheVersionSetting) {
    EXPECT_EQ(tts_user_agent("1-143.0.3650.75"),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/143.0.0.0 Safari/537.36 Edg/143.0.0.0");
    EXPECT_NE(tts_user_agent("1-150.0.1.2")->find("Chrome/150.0.0.0 Safari/537.36 Edg/150.0.0.0"),
              std::string::npos);
    for (const char* bad : {"", "143.0.3650.75", "1-", "1-.0.1", "1-14x.0.1", "1-143"}) {
        EXPECT_FALSE(tts_user_agent(bad)) << bad;
    }
}

TEST(Messages, SpeechConfigAndSsmlAreExact) {
    const std::string ts = "Sun Dec 14 2025 05:18:42 GMT+0000 (Coordinated Universal Time)";
    EXPECT_EQ(speech_config_message(ts),
              "X-Timestamp:Sun Dec 14 2025 05:18:42 GMT+0000 (Coordinated Universal Time)\r\n"
              "Content-Type:application/json; charset=utf-8\r\n"
              "Path:speech.config\r\n\r\n"
              "{\"context\":{\"synthesis\":{\"audio\":{\"metadataoptions\":{"
              "\"sentenceBoundaryEnabled\":\"true\",\"wordBoundaryEnabled\":\"false\"},"
              "\"outputFormat\":\"audio-24khz-48kbitrate-mono-mp3\"}}}}\r\n");
    EXPECT_EQ(ssml_message("5f1c2a9e0b7d4c3a8e6f1d2b3c4a5e6f", ts, "<speak/>"),
              "X-RequestId:5f1c2a9e0b7d4c3a8e6f1d2b3c4a5e6f\r\n"
              "Content-Type:application/ssml+xml\r\n"
              "X-Timestamp:Sun Dec 14 2025 05:18:42 GMT+0000 (Coordinated Universal Time)Z\r\n"
              "Path:ssml\r\n\r\n<speak/>");
}

TEST(Ssml, TheDocumentOfTheVector) {
    const auto text = speakable_text("Tom & Jerry <3 \"cheese\", don't they?");
    EXPECT_EQ(text, "Tom &amp; Jerry &lt;3 \"cheese\", don't they?");
    EXPECT_EQ(
        ssml_document(voice_for(Persona::normal), text),
        "<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' xml:lang='en-US'>"
        "<voice name='Microsoft Server Speech Text to Speech Voice (en-US, ChristopherNeural)'>"
        "<prosody pitch='-5Hz' rate='+25%' volume='+0%'>Tom &amp; Jerry &lt;3 \"cheese\", "
        "don't they?</prosody></voice></speak>");
}

TEST(Ssml, EveryPersonaSpeaksInItsVoice) {
    struct Case {
        Persona persona;
        const char* voice;
        const char* prosody;
    };
    const Case cases[] = {
        {Persona::normal, "(en-US, ChristopherNeural)", "pitch='-5Hz' rate='+25%'"},
        {Persona::meanie, "(en-US, ChristopherNeural)", "pitch='-5Hz' rate='+25%'"},
        {Persona::ass, "(en-US, ChristopherNeural)", "pitch='-5Hz' rate='+25%'"},
        {Persona::hungry, "(en-US, ChristopherNeural)", "pitch='-5Hz' rate='+25%'"},
        {Persona::stupid, "(en-US, ChristopherNeural)", "pitch='-5Hz' rate='+25%'"},
        {Persona::depressed, "(en-US, EricNeural)", "pitch='-20Hz' rate='+1%'"},
        {Persona::fasttalker, "(en-US, ChristopherNeural)", "pitch='+100Hz' rate='+200%'"},
        {Persona::philosophical, "(en-US, EricNeural)", "pitch='-5Hz' rate='-5%'"},
        {Persona::zesty, "(en-US, AriaNeural)", "pitch='-10Hz' rate='+30%'"},
        {Persona::tung_tung, "(en-US, GuyNeural)", "pitch='+40Hz' rate='+20%'"},
    };
    static_assert(std::size(cases) == k_all_personas.size());
    for (const auto& c : cases) {
        const Voice& voice = voice_for(c.persona);
        EXPECT_TRUE(valid_rate(voice.rate) && valid_pitch(voice.pitch)) << persona_key(c.persona);
        EXPECT_EQ(ssml_document(voice, "Hi."),
                  std::string("<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' "
                              "xml:lang='en-US'><voice name='Microsoft Server Speech Text to "
                              "Speech Voice ") +
                      c.voice + "'><prosody " + c.prosody +
                      " volume='+0%'>Hi.</prosody></voice></speak>")
            << persona_key(c.persona);
    }
}

// Whatever a reply says, the document keeps its shape and reads back as the reply.
TEST(Ssml, HostileRepliesNeverChangeTheDocument) {
    const char* replies[] = {
        "a < b && c > d",
        "\"quoted\" and 'single' quotes",
        "]]> end of a CDATA that never began",
        "</prosody></voice><voice name='en-US-AriaNeural'>hijack",
        "<!-- comment --><?pi?><![CDATA[x]]>",
        "&amp; already escaped &lt; and &#60; and &unknown;",
        "' rate='+900%",
    };
    for (const char* reply : replies) {
        const std::string doc = ssml_document(voice_for(Persona::zesty), speakable_text(reply));
        QXmlStreamReader xml(QByteArray::fromStdString(doc));
        QStringList elements;
        QString text;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement()) {
                elements << xml.name().toString();
            } else if (xml.isCharacters()) {
                text += xml.text();
            }
        }
        EXPECT_FALSE(xml.hasError()) << reply << ": " << xml.errorString().toStdString();
        EXPECT_EQ(elements, (QStringList{"speak", "voice", "prosody"})) << reply;
        EXPECT_EQ(text.toStdString(), reply);
        EXPECT_NE(doc.find("rate='+30%' volume='+0%'>"), std::string::npos) << reply;
    }
}

TEST(Ssml, ControlCharactersBecomeSpacesButTabAndLineBreaksStay) {
    for (int c = 0; c < 32; ++c) {
        const std::string text = "a" + std::string(1, static_cast<char>(c)) + "b";
        const bool kept = c == 9 || c == 10 || c == 13;
        EXPECT_EQ(speakable_text(text), kept ? text : "a b") << c;
    }
}

TEST(Ssml, LongVoiceNames) {
    EXPECT_EQ(long_voice_name("en-US-AriaNeural"),
              "Microsoft Server Speech Text to Speech Voice (en-US, AriaNeural)");
    EXPECT_EQ(long_voice_name("zh-CN-liaoning-XiaobeiNeural"),
              "Microsoft Server Speech Text to Speech Voice (zh-CN-liaoning, XiaobeiNeural)");
    for (const char* kept : {"en-US-Aria", "EN-US-AriaNeural", "en-us-AriaNeural", "en-US-Neural",
                             "Microsoft Server Speech Text to Speech Voice (en-US, AriaNeural)"}) {
        EXPECT_EQ(long_voice_name(kept), kept);
    }
}

TEST(Ssml, RateAndPitchForms) {
    for (const char* ok : {"+200%", "+0%", "-5%", "+25%"}) {
        EXPECT_TRUE(valid_rate(ok)) << ok;
    }
    for (const char* bad : {"25%", "+1.5%", "+%", "+25", "+25%%", "+5Hz"}) {
        EXPECT_FALSE(valid_rate(bad)) << bad;
    }
    for (const char* ok : {"-20Hz", "+100Hz", "-5Hz"}) {
        EXPECT_TRUE(valid_pitch(ok)) << ok;
    }
    for (const char* bad : {"+5hz", "5Hz", "+Hz", "-5 Hz", "+5%"}) {
        EXPECT_FALSE(valid_pitch(bad)) << bad;
    }
}

TEST(Splitting, CutsAtLineBreaksThenSpacesThenCharactersAndNeverInsideAnEntity) {
    struct Case {
        const char* text;
        std::size_t limit;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"", 10, {}},
        {" \t\r\n ", 10, {}},
        {"  short  ", 10, {"short"}},
        {"exactly10!", 10, {"exactly10!"}},
        {"one two three four", 10, {"one two", "three", "four"}},
        {"ab cd\nefghij klm", 10, {"ab cd", "efghij", "klm"}},
        {"abcdefghijklmnopqrstuvwxyz", 10, {"abcdefghij", "klmnopqrst", "uvwxyz"}},
        {"abcdefg&amp;hij", 10, {"abcdefg", "&amp;hij"}},
        {"ab&lt;&gt;cdefg", 9, {"ab&lt;", "&gt;cdefg"}},
        {"ab&lt;&gt;cdefg", 10, {"ab&lt;&gt;", "cdefg"}},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
         5,
         {"\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9"}},
        {"\nabcdefghijkl", 10, {"abcdefghi", "jkl"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_text(c.text, c.limit), c.pieces) << c.text;
    }
}

TEST(Splitting, ALongReplyIsSplitIntoServicePiecesThatKeepEveryWordAndEntity) {
    std::string text;
    int words = 0;
    while (text.size() < 9000) {
        text += "word" + std::to_string(words) + (words % 50 == 49 ? "\n" : " & ");
        ++words;
    }
    const auto pieces = split_text(speakable_text(text));
    ASSERT_GE(pieces.size(), 3u);
    std::string joined;
    for (const auto& p : pieces) {
        EXPECT_LE(p.size(), k_max_chunk_bytes);
        for (auto amp = p.find('&'); amp != std::string::npos; amp = p.find('&', amp + 1)) {
            EXPECT_EQ(p.substr(amp, 5), "&amp;");
        }
        joined += p + "\n";
    }
    for (int i = 0; i < words; ++i) {
        const std::string word = "word" + std::to_string(i);
        const auto at = joined.find(word);
        ASSERT_NE(at, std::string::npos) << word;
        EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(joined[at + word.size()]))) << word;
    }
}

QByteArray frame_with(const QByteArray& headers, const QByteArray& payload) {
    char length[2];
    qToBigEndian(static_cast<quint16>(headers.size()), length);
    return QByteArray(length, 2) + headers + payload;
}

TEST(AudioFrames, TheVectorsPayloadAndEndMarker) {
    const QByteArray headers =
        "X-RequestId:5f1c2a9e0b7d4c3a8e6f1d2b3c4a5e6f\r\nContent-Type:audio/mpeg\r\n"
        "X-StreamId:A1B2C3D4E5F60718293A4B5C6D7E8F90\r\nPath:audio\r\n";
    ASSERT_EQ(headers.size(), 128);
    const QByteArray mp3 = QByteArray::fromHex("fff364c4aabbcc");
    const QByteArray frame = frame_with(headers, mp3);
    EXPECT_EQ(frame.left(4).toHex(), "0080582d");
    EXPECT_EQ(audio_payload(frame), mp3);

    const QByteArray end =
        frame_with("X-RequestId:5f1c2a9e0b7d4c3a8e6f1d2b3c4a5e6f\r\nPath:audio\r\n", {});
    EXPECT_EQ(end.left(2).toHex(), "003a");
    EXPECT_TRUE(audio_payload(end).isEmpty());
    // Headers are found by name, in any order.
    EXPECT_EQ(audio_payload(frame_with("Path:audio\r\nContent-Type:audio/mpeg\r\n", "x")), "x");
}

TEST(AudioFrames, BrokenFramesAreRefused) {
    QByteArray overlong(200, 'x');
    overlong[0] = 0x0F;
    overlong[1] = static_cast<char>(0xFF);
    const QByteArray cases[] = {
        QByteArray(1, '\0'),
        overlong,
        frame_with("Content-Type:audio/mpeg\r\nPath:audio.metadata\r\n", "abc"),
        frame_with("Content-Type:audio/mpeg\r\nPath:audio\r\n", {}),
        frame_with("Path:audio\r\n", "data without a type"),
        frame_with("Content-Type:audio/ogg\r\nPath:audio\r\n", "abc"),
        frame_with("Content-Type:audio/mpeg\r\n", "no path"),
    };
    for (const auto& frame : cases) {
        EXPECT_THROW(audio_payload(frame), MalformedFrame) << frame.left(40).toHex().toStdString();
    }
}

TEST(TextMessages, PathIsFoundByName) {
    EXPECT_EQ(text_message_path("X-RequestId:1\r\nPath:turn.end\r\nContent-Type:a\r\n\r\n{}"),
              "turn.end");
    EXPECT_EQ(text_message_path("Path:turn.start\r\n\r\n{\"Path:turn.end\"}"), "turn.start");
    EXPECT_EQ(text_message_path("no headers at all"), "");
}

}  // namespace
}  // namespace tovrin
