#pragma once

// The messages between the kova source element in the web process and the
// media relay in the UI process. The element asks for one byte range of a kova
// URL; the relay answers with what the scheme handler answered.

namespace kova::relay {

// Request: the URL and the Range header value, e.g. ("kova://m/L2E", "bytes=0-65535").
inline constexpr const char* readMessage = "kova.read";
inline constexpr const char* readParameters = "(ss)";

// Reply: the status, the header fields and the body bytes.
inline constexpr const char* answerMessage = "kova.answer";
inline constexpr const char* answerParameters = "(ia(ss)ay)";

} // namespace kova::relay
