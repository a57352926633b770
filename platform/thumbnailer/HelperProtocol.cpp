/*
 * Turns messages between application and helper into bytes and back by copying whole structs in
 * host byte order, which works because both ends run on one machine. The encoders check nothing;
 * the parse functions check ranges and return nothing for what falls outside, so received bytes go
 * through them before use.
 */
#include "platform/thumbnailer/HelperProtocol.h"

#include <cstring>

namespace kova::thumbnailer {

std::optional<Header> parseHeader(std::string_view bytes) {
    if (bytes.size() < sizeof(Header))
        return std::nullopt;
    Header header;
    // Copied rather than cast, since the bytes may not be aligned for Header. Bytes past the first
    // 24 are ignored, so a longer buffer may be passed.
    std::memcpy(&header, bytes.data(), sizeof header);
    if (header.magic != Header::magicValue || header.length > maxBodyBytes || header.flags != 0 ||
        header.reserved != 0)
        return std::nullopt;
    // A kind off the socket can hold any 16-bit value; one not listed, such as 6, leaves the
    // switch and is refused.
    switch (header.kind) {
    case Kind::Ready:
    case Kind::Frame:
    case Kind::FrameAnswer:
    case Kind::Tags:
    case Kind::TagsAnswer:
    case Kind::Probe:
    case Kind::ProbeAnswer:
        return header;
    }
    return std::nullopt;
}

std::string encodeFrame(Kind kind, std::uint64_t id, std::string_view body) {
    Header header;
    header.kind = kind;
    header.id = id;
    header.length = static_cast<std::uint32_t>(body.size());
    std::string bytes(sizeof header + body.size(), '\0');
    std::memcpy(bytes.data(), &header, sizeof header);
    if (!body.empty())
        std::memcpy(bytes.data() + sizeof header, body.data(), body.size());
    return bytes;
}

std::string encodeFrameRequest(const FrameRequest& request) {
    std::string body(sizeof request, '\0');
    std::memcpy(body.data(), &request, sizeof request);
    return body;
}

std::optional<FrameRequest> parseFrameRequest(std::string_view body) {
    if (body.size() != sizeof(FrameRequest))
        return std::nullopt;
    FrameRequest request;
    std::memcpy(&request, body.data(), sizeof request);
    // The negated range also refuses NaN, which fails both comparisons.
    if (!(request.seconds >= 0 && request.seconds < 1e7) || request.maxSide < 1 ||
        request.maxSide > 4096 || request.quality < 1 || request.quality > 100)
        return std::nullopt;
    return request;
}

std::optional<std::string> parseFrameAnswer(std::string_view body, bool& valid) {
    valid = false;
    if (body.empty())
        return std::nullopt;
    const auto status = static_cast<Status>(body.front());
    body.remove_prefix(1);
    // NoPicture must stand alone: the single byte 1 is a valid answer, 1 with more bytes behind it
    // is malformed.
    if (status == Status::NoPicture && body.empty()) {
        valid = true;
        return std::nullopt;
    }
    // A picture is a JPEG: it starts with the SOI marker and ends with EOI.
    if (status != Status::Ok || body.size() < 4 || body.substr(0, 2) != "\xFF\xD8" ||
        body.substr(body.size() - 2) != "\xFF\xD9")
        return std::nullopt;
    valid = true;
    return std::string(body);
}

} // namespace kova::thumbnailer
