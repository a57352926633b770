#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kova::thumbnailer {

// What the application and its decoding helper say to each other over their
// socket pair. Every message is one frame: a fixed header, then `length`
// bytes of body. A request may carry one descriptor (SCM_RIGHTS) with its
// first byte: the file the helper reads; it never opens a path itself.
// Requests carry a number of the application's choosing; the answer to a
// request carries the same number, so several may be under way at once and
// answers may come in any order.
enum class Kind : std::uint16_t {
    // Helper to application, once, when the helper is ready: body empty.
    Ready = 1,
    // Application to helper: a picture of a video (FrameRequest), with the
    // video's descriptor.
    Frame = 2,
    // Helper to application: body is one status byte, then the JPEG bytes.
    FrameAnswer = 3,
    // Reserved for reading tags and covers of an audio file, in the same way.
    Tags = 4,
    TagsAnswer = 5,
    // Test builds only: try something the sandbox must forbid (ProbeRequest).
    Probe = 100,
    ProbeAnswer = 101,
};

enum class Status : std::uint8_t { Ok = 0, NoPicture = 1 };

struct Header {
    static constexpr std::uint32_t magicValue = 0x4b565431; // "KVT1"
    std::uint32_t magic = magicValue;
    Kind kind = Kind::Ready;
    std::uint16_t flags = 0;
    std::uint64_t id = 0;
    std::uint32_t length = 0;
    std::uint32_t reserved = 0;
};
static_assert(sizeof(Header) == 24);

// No answer is ever larger: a thumbnail is tens of kilobytes.
inline constexpr std::uint32_t maxBodyBytes = 8 << 20;

struct FrameRequest {
    double seconds = 1;
    std::int32_t maxSide = 320;
    std::int32_t quality = 72;
};
static_assert(sizeof(FrameRequest) == 16);

// A header as it came over the socket; nothing when it is not one of ours
// (wrong magic, unknown kind, a body that is too large).
std::optional<Header> parseHeader(std::string_view bytes);

// The bytes of one frame.
std::string encodeFrame(Kind kind, std::uint64_t id, std::string_view body);

std::string encodeFrameRequest(const FrameRequest& request);
std::optional<FrameRequest> parseFrameRequest(std::string_view body);

// The picture of a FrameAnswer body: the JPEG bytes, or nothing when the
// helper found none. Nothing also for a body that is malformed; `valid` tells
// the two apart.
std::optional<std::string> parseFrameAnswer(std::string_view body, bool& valid);

// Probes of the sandbox, for test builds of the helper.
enum class ProbeAction : std::uint8_t {
    OpenForReading = 1, // the body's path
    OpenForWriting = 2, // the body's path, created
    ConnectTcp = 3,     // 127.0.0.1, port in the body's text
    ConnectUnix = 4,    // the body's path; "@name" for an abstract socket
    Execute = 5,        // the body's path
    Trace = 6,          // ptrace(PTRACE_TRACEME)
};

} // namespace kova::thumbnailer
