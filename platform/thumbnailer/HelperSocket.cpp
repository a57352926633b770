/*
 * Moves protocol frames over a stream socket, with descriptors travelling as SCM_RIGHTS control
 * data. sendFrame writes one whole frame, receiveFrame blocks until it has read one, and
 * FrameReader takes what has arrived and keeps an unfinished frame in its buffer for the next
 * call. Both readers rely on parseHeader to bound the body length, and neither searches for a
 * later frame after a bad one, so a stream cannot be continued once it has failed.
 */
#include "platform/thumbnailer/HelperSocket.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kova::thumbnailer {
namespace {

// Closes every descriptor that came with a message.
void closeReceived(msghdr& message) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        // cmsg_len counts the control header too: with CMSG_LEN(0) at 16, a cmsg_len of 24 leaves
        // 8 bytes, which is two descriptors.
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            ::close(fd);
        }
    }
}

// A size of 0 succeeds without touching the socket, as for an empty body; a stream that ends early
// counts as failure.
bool readFully(int socket, char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(socket, data, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// False can come after part of the frame has gone out, so no other frame may follow on that
// socket.
bool sendFrame(int socket, std::string_view frame, int fd) {
    bool first = true;
    int waits = 0;
    while (!frame.empty()) {
        iovec part{const_cast<char*>(frame.data()), frame.size()};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        // A retry after EINTR or EAGAIN still carries the descriptor, since nothing was sent; once
        // some bytes have gone, the rest of the frame must not deliver it a second time.
        if (first && fd >= 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&message);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
        }
        const ssize_t n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A helper that takes nothing for a second does not read at all.
            pollfd wait{socket, POLLOUT, 0};
            // Waits add up over the whole frame and are not reset by progress: ten polls of 100
            // ms, then the eleventh full socket gives up.
            if (++waits > 10 || ::poll(&wait, 1, 100) < 0)
                return false;
            continue;
        }
        if (n <= 0)
            return false;
        first = false;
        frame.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<Received> receiveFrame(int socket) {
    Received received;
    char header[sizeof(Header)];
    iovec part{header, sizeof header};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC | MSG_WAITALL);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return std::nullopt;
    // At most one descriptor, and only with the first bytes of a frame.
    int fds = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            fds += static_cast<int>((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
            if (fds == 1) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
                received.fd.reset(fd);
            }
        }
    }
    if (fds > 1 || (message.msg_flags & MSG_CTRUNC)) {
        // When two control messages bring one descriptor each, received.fd already holds the
        // first. closeReceived closes that one as well, so it is released here; closed twice, its
        // number might by then belong to another file.
        received.fd.release();
        closeReceived(message);
        return std::nullopt;
    }
    if (static_cast<std::size_t>(n) < sizeof header &&
        !readFully(socket, header + n, sizeof header - static_cast<std::size_t>(n)))
        return std::nullopt;
    const auto parsed = parseHeader({header, sizeof header});
    if (!parsed)
        return std::nullopt;
    received.header = *parsed;
    // parseHeader has capped the length, so a peer cannot make this allocate more than 8 MiB.
    received.body.resize(parsed->length);
    if (!readFully(socket, received.body.data(), received.body.size()))
        return std::nullopt;
    return received;
}

// Frames completed before the stream ended or went bad are already in `frames`, so some may come
// along with Ended or Garbage.
FrameReader::Result FrameReader::readFrom(int socket, std::vector<Received>& frames) {
    // A helper that never stops sending does not keep the loop for itself:
    // what is left is read on the next turn.
    for (std::size_t taken = 0; taken < (std::size_t{1} << 20);) {
        char chunk[65536];
        iovec part{chunk, sizeof chunk};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Result::More;
        if (n < 0)
            return Result::Ended;
        // Descriptors are open in this process as soon as recvmsg returns; unless closed here they
        // would leak.
        if (message.msg_controllen > 0) {
            closeReceived(message);
            return Result::Garbage;
        }
        if (n == 0)
            return buffer_.empty() ? Result::Ended : Result::Garbage;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        taken += static_cast<std::size_t>(n);
        while (buffer_.size() >= sizeof(Header)) {
            const auto header = parseHeader(buffer_);
            if (!header)
                return Result::Garbage;
            // The header stays in the buffer and is parsed again later. With length 100 a frame
            // takes 124 bytes: 120 are not enough, and of 130 the last 6 remain for the next
            // frame.
            if (buffer_.size() < sizeof(Header) + header->length)
                break;
            Received frame;
            frame.header = *header;
            frame.body = buffer_.substr(sizeof(Header), header->length);
            buffer_.erase(0, sizeof(Header) + header->length);
            frames.push_back(std::move(frame));
        }
    }
    return Result::More;
}

} // namespace kova::thumbnailer
