#pragma once

#include <cstdint>
#include <string>

namespace kova::thumbnailer {

// Caps the address space of this process, so that a video made to exhaust
// memory fails its own decoding instead of swapping the machine, and turns
// core dumps off.
bool limitResources(std::uint64_t addressSpaceBytes);

// Lowers the priority of this session's scheduling group (where the kernel
// groups processes by session) to nice 10, so that a helper is background
// work for the whole machine, not only among its own threads.
void lowerSessionPriority();

// Dies with the application: the kernel sends SIGKILL when the parent ends.
// False when the parent is already gone.
bool dieWithParent();

// A seccomp filter that lets the decoders read but nothing else: no opening
// for writing or creating, no file system changes, no new sockets or
// connections (the inherited socket pair stays), no ptrace, no execve, no
// io_uring. Loaded after GStreamer has started (its registry is written
// then); applies to every thread made afterwards. False when it could not be
// loaded.
bool forbidAllButReading();

} // namespace kova::thumbnailer
