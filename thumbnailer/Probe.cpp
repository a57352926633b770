/*
 * With KOVA_THUMBNAILER_PROBE defined, carries out the one operation a probe body asks for and
 * returns the resulting errno as text. The first byte picks the action and the rest is its path or
 * port. Without the macro, both public functions are stubs that answer false and empty text.
 */
#include "thumbnailer/Probe.h"

#include "platform/thumbnailer/HelperProtocol.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kova::thumbnailer {

#ifdef KOVA_THUMBNAILER_PROBE

bool answersProbes() {
    return true;
}

namespace {

int connectTo(const sockaddr* address, socklen_t size, int family) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    // errno is read before close, which could overwrite it.
    const int result = ::connect(fd, address, size) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

int attempt(ProbeAction action, const std::string& text) {
    switch (action) {
    case ProbeAction::OpenForReading:
    case ProbeAction::OpenForWriting: {
        const int flags = action == ProbeAction::OpenForReading
                              ? O_RDONLY | O_CLOEXEC
                              : O_WRONLY | O_CREAT | O_CLOEXEC;
        // The mode matters only when the file is created. A write probe that succeeds leaves that
        // file behind.
        const int fd = ::open(text.c_str(), flags, 0600);
        if (fd < 0)
            return errno;
        ::close(fd);
        return 0;
    }
    case ProbeAction::ConnectTcp: {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(text.c_str())));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return connectTo(reinterpret_cast<const sockaddr*>(&address), sizeof address, AF_INET);
    }
    case ProbeAction::ConnectUnix: {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The longest accepted text is one byte shorter than sun_path, so a zero from the
        // initialiser always ends it.
        if (text.size() >= sizeof address.sun_path)
            return ENAMETOOLONG;
        std::memcpy(address.sun_path, text.data(), text.size());
        if (!text.empty() && text[0] == '@')
            address.sun_path[0] = '\0'; // abstract
        // The length covers only the bytes of the text, because trailing zeros would count as part
        // of an abstract name.
        return connectTo(reinterpret_cast<const sockaddr*>(&address),
                         static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size()),
                         AF_UNIX);
    }
    case ProbeAction::Execute: {
        char* const argv[] = {const_cast<char*>(text.c_str()), nullptr};
        char* const envp[] = {nullptr};
        ::execve(text.c_str(), argv, envp);
        // Reached only on failure, since a successful execve replaces the process and no answer
        // follows.
        return errno;
    }
    case ProbeAction::Trace:
        return ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 ? 0 : errno;
    }
    // An action byte that matches no enumerator ends up here.
    return EINVAL;
}

} // namespace

std::string probe(std::string_view body) {
    if (body.empty())
        return std::to_string(EINVAL);
    const auto action = static_cast<ProbeAction>(body.front());
    return std::to_string(attempt(action, std::string(body.substr(1))));
}

#else

bool answersProbes() {
    return false;
}

std::string probe(std::string_view) {
    return {};
}

#endif

} // namespace kova::thumbnailer
