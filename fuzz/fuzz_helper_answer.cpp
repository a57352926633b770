// What a thumbnail helper sends back is untrusted: a decoder may have been
// taken over. Whatever the bytes, the reader cuts only whole frames of known
// kinds and bounded size, and an answer counts as a picture only when it is
// a JPEG.
#include "platform/thumbnailer/HelperProtocol.h"
#include "platform/thumbnailer/HelperSocket.h"

#include <cstdint>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kova::thumbnailer;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0)
        return 0;
    if (size > 0 && ::write(pair[1], data, size) != static_cast<ssize_t>(size))
        std::abort();
    ::close(pair[1]);
    FrameReader reader;
    std::vector<Received> frames;
    FrameReader::Result result;
    do {
        result = reader.readFrom(pair[0], frames);
    } while (result == FrameReader::Result::More);
    ::close(pair[0]);
    std::size_t consumed = 0;
    for (const auto& frame : frames) {
        if (frame.body.size() != frame.header.length || frame.header.length > maxBodyBytes ||
            frame.fd)
            std::abort();
        consumed += sizeof(Header) + frame.body.size();
        bool valid = false;
        const auto jpeg = parseFrameAnswer(frame.body, valid);
        if (jpeg && (!valid || jpeg->size() < 4 || static_cast<unsigned char>((*jpeg)[0]) != 0xFF ||
                     static_cast<unsigned char>((*jpeg)[1]) != 0xD8))
            std::abort();
        parseFrameRequest(frame.body);
    }
    // Everything was taken as frames, or the stream was garbage or cut short.
    if (result == FrameReader::Result::Ended && consumed != size)
        std::abort();
    return 0;
}
