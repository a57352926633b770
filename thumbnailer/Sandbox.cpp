#include "thumbnailer/Sandbox.h"

#include <cerrno>
#include <fcntl.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace kova::thumbnailer {
namespace {

// AddressSanitizer reserves terabytes of address space for its shadow memory,
// so a build with it cannot run under any address-space cap.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool addressSanitizer = true;
#else
constexpr bool addressSanitizer = false;
#endif
#else
constexpr bool addressSanitizer = false;
#endif

} // namespace

bool limitResources(std::uint64_t addressSpaceBytes) {
    const rlimit space{addressSpaceBytes, addressSpaceBytes};
    const rlimit noCore{0, 0};
    if (!addressSanitizer && ::setrlimit(RLIMIT_AS, &space) != 0)
        return false;
    return ::setrlimit(RLIMIT_CORE, &noCore) == 0;
}

void lowerSessionPriority() {
    // Absent where the kernel does not group by session; nothing to do then.
    const int fd = ::open("/proc/self/autogroup", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t written = ::write(fd, "10", 2);
    ::close(fd);
}

bool dieWithParent() {
    const pid_t parent = ::getppid();
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        return false;
    // The parent may have ended while the signal was asked for. (One that
    // ended before is noticed too: its end of the socket is closed.)
    return ::getppid() == parent;
}

bool forbidAllButReading() {
    std::unique_ptr<void, decltype(&seccomp_release)> filter(seccomp_init(SCMP_ACT_ALLOW),
                                                             &seccomp_release);
    if (!filter)
        return false;
    scmp_filter_ctx ctx = filter.get();
    const auto deny = SCMP_ACT_ERRNO(EPERM);
    bool ok = true;
    // Opening for writing, by any of the calls that open: the access mode and
    // the flags that create or change a file.
    for (const unsigned bits : {unsigned(O_WRONLY), unsigned(O_RDWR)}) {
        ok &= seccomp_rule_add(ctx, deny, SCMP_SYS(open), 1,
                               SCMP_A1(SCMP_CMP_MASKED_EQ, O_ACCMODE, bits)) == 0;
        ok &= seccomp_rule_add(ctx, deny, SCMP_SYS(openat), 1,
                               SCMP_A2(SCMP_CMP_MASKED_EQ, O_ACCMODE, bits)) == 0;
    }
    for (const unsigned bits : {unsigned(O_CREAT), unsigned(O_TRUNC), unsigned(O_APPEND)}) {
        ok &= seccomp_rule_add(ctx, deny, SCMP_SYS(open), 1,
                               SCMP_A1(SCMP_CMP_MASKED_EQ, bits, bits)) == 0;
        ok &= seccomp_rule_add(ctx, deny, SCMP_SYS(openat), 1,
                               SCMP_A2(SCMP_CMP_MASKED_EQ, bits, bits)) == 0;
    }
    // openat2 keeps its flags where a filter cannot look: callers fall back
    // to openat on ENOSYS.
    ok &= seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(openat2), 0) == 0;
    // GStreamer wakes its bus through a socket pair of its own; a pair
    // reaches nothing outside the process, so only other families are denied.
    ok &= seccomp_rule_add(ctx, deny, SCMP_SYS(socketpair), 1, SCMP_A0(SCMP_CMP_NE, AF_UNIX)) == 0;
    for (const int call : {
             SCMP_SYS(creat),
             SCMP_SYS(truncate),
             SCMP_SYS(ftruncate),
             SCMP_SYS(mkdir),
             SCMP_SYS(mkdirat),
             SCMP_SYS(mknod),
             SCMP_SYS(mknodat),
             SCMP_SYS(unlink),
             SCMP_SYS(unlinkat),
             SCMP_SYS(rmdir),
             SCMP_SYS(rename),
             SCMP_SYS(renameat),
             SCMP_SYS(renameat2),
             SCMP_SYS(link),
             SCMP_SYS(linkat),
             SCMP_SYS(symlink),
             SCMP_SYS(symlinkat),
             SCMP_SYS(chmod),
             SCMP_SYS(fchmod),
             SCMP_SYS(fchmodat),
             SCMP_SYS(chown),
             SCMP_SYS(fchown),
             SCMP_SYS(fchownat),
             SCMP_SYS(lchown),
             SCMP_SYS(utimensat),
             SCMP_SYS(socket),
             SCMP_SYS(connect),
             SCMP_SYS(bind),
             SCMP_SYS(listen),
             SCMP_SYS(accept),
             SCMP_SYS(accept4),
             SCMP_SYS(ptrace),
             SCMP_SYS(process_vm_readv),
             SCMP_SYS(process_vm_writev),
             SCMP_SYS(execve),
             SCMP_SYS(execveat),
             SCMP_SYS(io_uring_setup),
             SCMP_SYS(io_uring_enter),
             SCMP_SYS(io_uring_register),
             SCMP_SYS(open_by_handle_at),
             SCMP_SYS(name_to_handle_at),
             SCMP_SYS(mount),
             SCMP_SYS(umount2),
             SCMP_SYS(pivot_root),
             SCMP_SYS(chroot),
             SCMP_SYS(setns),
             SCMP_SYS(unshare),
             SCMP_SYS(bpf),
             SCMP_SYS(perf_event_open),
             SCMP_SYS(userfaultfd),
             SCMP_SYS(kexec_load),
             SCMP_SYS(kexec_file_load),
             SCMP_SYS(add_key),
             SCMP_SYS(request_key),
             SCMP_SYS(keyctl),
             SCMP_SYS(fanotify_init),
         })
        ok &= seccomp_rule_add(ctx, deny, call, 0) == 0;
    return ok && seccomp_load(ctx) == 0;
}

} // namespace kova::thumbnailer
