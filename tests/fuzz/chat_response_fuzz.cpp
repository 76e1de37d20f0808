// Any body the chat service may send: the reply parser and the refusal message never crash,
// and a refusal message stays one bounded, printable line.
#include "chat/chat_messages.h"

#include <cstdint>
#include <cstdlib>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        (void)tovrin::chat_reply_content(body);
    } catch (const std::exception&) {
    }
    tovrin::HttpResponse response;
    response.status = 429;
    response.reason = body.left(80);
    response.body = body;
    response.headers.append({"retry-after", body.left(40)});
    const std::string message = tovrin::chat_status_message(response);
    if (message.size() > 420) {
        std::abort();
    }
    for (const char c : message) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            std::abort();
        }
    }
    return 0;
}
