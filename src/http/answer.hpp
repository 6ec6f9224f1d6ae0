#pragma once
// An HTTP answer as the loopback probes read it: the head, and the body with any chunked framing undone.
// Shared by get_body and the health request.
#include <optional>
#include <string>
#include <string_view>

namespace http {

struct Answer {
    std::string_view head;  // the status line and header fields, without the blank line that ends them
    std::string body;
};

// Splits `raw` at its first blank line ("\r\n\r\n"). When the head says the body is in chunked transfer
// coding, the body is decoded: chunk extensions are ignored and trailer fields skipped. Nothing without a
// blank line, or when the chunk stream is malformed or cut short.
std::optional<Answer> parse_answer(std::string_view raw);

// Whether the head's status line says 200 as HTTP/1.x writes it: "HTTP/1.1 200", with or without a reason
// phrase after it. Any other version, code or shape is not a 200.
bool is_ok_status(std::string_view head);

// Whether the last transfer coding the head names (all Transfer-Encoding fields, in order) is "chunked".
bool is_chunked(std::string_view head);

// The data of a chunked body; nothing when it is malformed or cut short. Bytes after the final blank line
// are not part of the answer and are ignored.
std::optional<std::string> decode_chunked(std::string_view body);

}  // namespace http
