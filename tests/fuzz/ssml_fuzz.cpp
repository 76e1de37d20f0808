// Any reply, as speaking prepares it: every SSML document parses as XML with the expected
// shape, and its text is the reply's own, once control characters are blanks and blanks
// around the pieces are gone.
#include "conversation/persona.h"
#include "conversation/text.h"
#include "voice/ssml.h"
#include "voice/voice_table.h"

#include <QXmlStreamReader>

#include <cstdint>
#include <string>

namespace {

std::string without_blanks(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            out += c;
        }
    }
    return out;
}

// The document's text, checking that it is speak > voice > prosody > text and nothing else.
std::string text_of(const std::string& ssml) {
    QXmlStreamReader xml(QByteArray::fromStdString(ssml));
    int depth = 0;
    std::string text;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
            case QXmlStreamReader::StartElement: {
                static const char* k_shape[] = {"speak", "voice", "prosody"};
                if (depth >= 3 || xml.name() != QLatin1String(k_shape[depth])) {
                    __builtin_trap();
                }
                ++depth;
                break;
            }
            case QXmlStreamReader::EndElement:
                --depth;
                break;
            case QXmlStreamReader::Characters:
                if (depth != 3) {
                    __builtin_trap();
                }
                text += xml.text().toString().toStdString();
                break;
            default:
                break;
        }
    }
    if (xml.hasError()) {
        __builtin_trap();
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string reply =
        tovrin::ascii_only(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto pieces = tovrin::split_text(tovrin::speakable_text(reply), 64);
    std::string spoken;
    for (const auto& piece : pieces) {
        spoken += text_of(tovrin::ssml_document(tovrin::voice_for(tovrin::Persona::zesty), piece));
    }
    std::string expected = reply;
    for (char& c : expected) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            c = ' ';
        }
    }
    if (without_blanks(spoken) != without_blanks(expected)) {
        __builtin_trap();
    }
    return 0;
}
