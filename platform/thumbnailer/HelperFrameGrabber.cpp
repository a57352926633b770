/*
 * Makes video frames in separate helper processes, each reached over a socket and run inside
 * bubblewrap where that works. A request is queued, dispatch gives it to the least busy helper or
 * starts another, send passes it on with a deadline, and readable matches answers to requests by
 * id. Any misbehaviour leads to fail, which kills the helper, answers its open requests with
 * nothing and dispatches the rest. Everything is driven by GLib sources and there is no locking,
 * so calls belong on the thread that runs the loop. Answers may call back in, so a Helper
 * reference can be dead after one has run.
 */
#include "platform/thumbnailer/HelperFrameGrabber.h"

#include "platform/glib/GRef.h"
#include "platform/thumbnailer/HelperSocket.h"

#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace kova::thumbnailer {

// One running process and what is open with it. GLib callbacks hold plain pointers to this struct,
// so its sources must be removed before it is destroyed.
struct HelperFrameGrabber::Helper {
    HelperFrameGrabber* owner = nullptr;
    pid_t pid = -1;
    FileDescriptor socket;
    guint watch = 0;
    guint idleTimer = 0;
    // Set by the helper's first Ready frame. A helper that fails before it counts as a failed
    // start.
    bool ready = false;
    // How this helper was started; useBubblewrap_ may have changed since.
    bool bubblewrapped = false;
    FrameReader reader;
    struct InFlight {
        Answer done;
        guint deadline = 0;
    };
    // Keyed by request id, as a helper with several threads may answer out of order.
    std::map<std::uint64_t, InFlight> inFlight;
};

namespace {

// Where the program itself lies.
std::string programFolder() {
    glib::GUnique<char> program(g_file_read_link("/proc/self/exe", nullptr));
    if (!program)
        return {};
    glib::GUnique<char> folder(g_path_get_dirname(program.get()));
    return folder.get();
}

bool isExecutable(const std::string& path) {
    return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

// Says a thing about the helpers once per process, for people reading the log.
void logOnce(bool& said, const char* text) {
    if (!said) {
        said = true;
        std::fprintf(stderr, "kova: %s\n", text);
    }
}

// These belong to the process, not to a grabber, so a second grabber does not repeat the messages.
bool saidNoBubblewrap = false;
bool saidBubblewrapFails = false;
bool saidNoFilter = false;
bool saidGivenUp = false;

// Rounds to the nearest millisecond and treats a negative time as zero: 1.5 seconds gives 1500.
guint addTimeout(double seconds, GSourceFunc function, gpointer data) {
    return g_timeout_add_full(G_PRIORITY_DEFAULT,
                              static_cast<guint>(std::max(0.0, seconds) * 1000.0 + 0.5), function,
                              data, nullptr);
}

// Zeroing the id makes a second call harmless; removing an id GLib no longer knows would log a
// warning.
void removeSource(guint& source) {
    if (source) {
        g_source_remove(source);
        source = 0;
    }
}

} // namespace

// A helper lying next to the running program wins over the installed one. The installed path is
// returned unchecked.
std::string findHelperProgram(const std::string& installedFolder) {
    const std::string beside = programFolder() + "/kova-thumbnailer";
    if (isExecutable(beside))
        return beside;
    return installedFolder + "/kova-thumbnailer";
}

HelperFrameGrabber::HelperFrameGrabber(HelperSettings settings) : settings_(std::move(settings)) {
    // At least one of each: with no processes none would start, and with no threads no helper
    // would ever count as free in dispatch.
    settings_.processes = std::max(1u, settings_.processes);
    settings_.threadsPerProcess = std::max(1u, settings_.threadsPerProcess);
    if (settings_.sandbox == HelperSettings::Sandbox::Automatic) {
        glib::GUnique<char> found(g_find_program_in_path("bwrap"));
        if (found) {
            bubblewrap_ = found.get();
            useBubblewrap_ = true;
        } else {
            logOnce(saidNoBubblewrap, "bubblewrap (bwrap) is not installed: video thumbnails are "
                                      "made in a helper process without its sandbox");
        }
    }
    // Made before any helper starts, because bubblewrap's --bind needs its source to exist.
    if (!settings_.registryFolder.empty())
        g_mkdir_with_parents(settings_.registryFolder.c_str(), 0700);
}

HelperFrameGrabber::~HelperFrameGrabber() {
    // SIGKILL and go: no helper is waited for. Their ends are reaped by the
    // child watches as the loop runs, or by the system once Kova has ended.
    for (auto& helper : helpers_) {
        // The sources go first, as their callbacks point at the helpers about to be destroyed.
        // Answers still open are dropped without being called.
        removeSource(helper->watch);
        removeSource(helper->idleTimer);
        for (auto& [id, request] : helper->inFlight)
            removeSource(request.deadline);
        ::kill(helper->pid, SIGKILL);
    }
}

void HelperFrameGrabber::grab(FileDescriptor video, double seconds, int maxSide, int quality,
                              std::function<void(std::optional<std::string> jpeg)> done) {
    FrameRequest frame;
    frame.seconds = seconds;
    frame.maxSide = maxSide;
    frame.quality = quality;
    // The returned bool tells readable whether the body made sense; false makes it fail the
    // helper. An empty result inside a well-formed answer is passed on and the helper kept.
    request(Kind::Frame, encodeFrameRequest(frame), std::move(video),
            [done = std::move(done)](std::optional<std::string> body) {
                if (!body) {
                    done(std::nullopt);
                    return true;
                }
                bool valid = false;
                auto jpeg = parseFrameAnswer(*body, valid);
                done(std::move(jpeg));
                return valid;
            });
}

// Takes over the descriptor and keeps it with the request until a helper has taken it, so a failed
// send can be repeated.
void HelperFrameGrabber::request(Kind kind, std::string body, FileDescriptor fd, Answer done) {
    if (givenUp_) {
        // Told on a later turn, as every answer is.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<Answer*>(data))(std::nullopt);
                // Runs once; the destroy function then deletes the Answer.
                return G_SOURCE_REMOVE;
            },
            new Answer(std::move(done)), [](gpointer data) { delete static_cast<Answer*>(data); });
        return;
    }
    waiting_.push_back({nextId_++, kind, std::move(body), std::move(fd), std::move(done)});
    dispatch();
}

// With two processes of two threads and no answers yet, the first request starts helper A, the
// second starts B, the third goes to A and the fourth to B. The fifth stays in the queue until an
// answer makes room.
void HelperFrameGrabber::dispatch() {
    while (!waiting_.empty()) {
        Helper* free = nullptr;
        for (auto& helper : helpers_) {
            // Strictly fewer, so the earliest started helper wins a tie.
            if (helper->inFlight.size() < settings_.threadsPerProcess &&
                (!free || helper->inFlight.size() < free->inFlight.size()))
                free = helper.get();
        }
        // Another helper rather than a second request to a busy one.
        if ((!free || !free->inFlight.empty()) && helpers_.size() < settings_.processes) {
            // If no new helper can be started, a busy one with a thread to spare is still used.
            if (Helper* started = start())
                free = started;
        }
        if (!free)
            return;
        Request next = std::move(waiting_.front());
        waiting_.pop_front();
        // May fail the helper and come back into dispatch, so the loop looks for a helper afresh
        // each time round.
        send(*free, std::move(next));
    }
}

// The helper finds its socket at descriptor 3 either way; start puts it there. Bubblewrap applies
// its mounts in the order given, so the order below counts.
std::vector<std::string> HelperFrameGrabber::commandLine(bool bubblewrapped) const {
    const std::string memory = std::to_string(settings_.memoryBytes);
    const std::string threads = std::to_string(settings_.threadsPerProcess);
    if (!bubblewrapped)
        return {settings_.program, "--socket", "3", "--memory", memory, "--threads", threads};
    // The process Kova knows and kills is bwrap itself; --die-with-parent makes the helper inside
    // go with it.
    std::vector<std::string> line{bubblewrap_,   "--unshare-all", "--die-with-parent",
                                  "--new-session", "--ro-bind",     "/usr",
                                  "/usr"};
    // Started by root, bubblewrap would leave the helper its capabilities.
    if (::geteuid() == 0)
        line.insert(line.end(), {"--cap-drop", "ALL"});
    // The top-level folders that are links into /usr on merged systems, or
    // read-only copies where they are folders of their own.
    for (const char* top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
        glib::GUnique<char> target(g_file_read_link(top, nullptr));
        if (target)
            line.insert(line.end(), {"--symlink", target.get(), top});
        else if (g_file_test(top, G_FILE_TEST_IS_DIR))
            line.insert(line.end(), {"--ro-bind", top, top});
    }
    // The loader's cache; the alternatives some libraries are reached
    // through (libav's BLAS); fonts, which plugins read when the registry is
    // made. Nothing else of /etc, no home, no library.
    line.insert(line.end(), {"--ro-bind-try", "/etc/ld.so.cache", "/etc/ld.so.cache", "--ro-bind-try",
                             "/etc/alternatives", "/etc/alternatives", "--ro-bind-try", "/etc/fonts",
                             "/etc/fonts", "--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp"});
    // Must follow the --tmpfs for /tmp, which would otherwise cover it. This is the one folder of
    // the host bound writable.
    if (!settings_.registryFolder.empty())
        line.insert(line.end(), {"--bind", settings_.registryFolder, "/tmp/registry"});
    // The program may lie outside /usr, so it is bound to a fixed path of its own.
    line.insert(line.end(), {"--ro-bind", settings_.program, "/app/kova-thumbnailer", "--chdir",
                             "/", "/app/kova-thumbnailer", "--socket", "3", "--memory", memory,
                             "--threads", threads});
    return line;
}

// Returns null when the socket pair or the process cannot be made; neither counts towards
// startFailures_. The helper returned has not said Ready yet, but requests can be sent at once and
// wait in its socket.
HelperFrameGrabber::Helper* HelperFrameGrabber::start() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return nullptr;
    FileDescriptor ours(pair[0]);
    FileDescriptor theirs(pair[1]);
    // dup2 onto itself would keep close-on-exec.
    if (theirs.get() == 3)
        theirs.reset(::fcntl(3, F_DUPFD_CLOEXEC, 4));

    const bool bubblewrapped = useBubblewrap_;
    std::vector<std::string> arguments = commandLine(bubblewrapped);
    // No registry scanner to start (execve is forbidden), few malloc arenas
    // (each reserves address space under the cap), and no home.
    std::vector<std::string> environment{"LANG=C.UTF-8", "GST_REGISTRY_FORK=no",
                                         "MALLOC_ARENA_MAX=2", "HOME=/nonexistent"};
    // The path as the helper sees it: the bound folder inside the sandbox, the real one without.
    if (!settings_.registryFolder.empty())
        environment.push_back(
            "GST_REGISTRY=" +
            (bubblewrapped ? std::string("/tmp/registry") : settings_.registryFolder) +
            "/registry.bin");
    // GStreamer's own settings, and the helper's test switches, pass on.
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text = *entry;
        if (text.starts_with("GST_DEBUG=") || text.starts_with("GST_PLUGIN_SYSTEM_PATH=") ||
            text.starts_with("GST_PLUGIN_PATH=") || text.starts_with("KOVA_THUMBNAILER_TEST_"))
            environment.emplace_back(text);
    }
    for (const auto& [name, value] : settings_.environment)
        environment.push_back(name + "=" + value);

    // These hold pointers into arguments and environment, which must not change until posix_spawn
    // has returned.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy at 3 lacks close-on-exec and so survives into the helper, unlike the original. It
    // has to come before the closing from 4 upwards, which closes the original.
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), 3);
    // Nothing else of Kova's reaches the helper.
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The signal mask and ignored signals pass through exec, so both are reset and the helper does
    // not inherit Kova's.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    // No search through PATH here: argv[0] has to be a path already, which the bwrap lookup gives.
    const int spawned =
        posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        return nullptr;
    // Reaped whenever it ends, also after this grabber is gone.
    g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);

    // On the heap, so the pointers given to GLib stay good when helpers_ grows or shrinks.
    auto helper = std::make_unique<Helper>();
    helper->owner = this;
    helper->pid = pid;
    helper->socket = std::move(ours);
    helper->bubblewrapped = bubblewrapped;
    ::fcntl(helper->socket.get(), F_SETFL, ::fcntl(helper->socket.get(), F_GETFL) | O_NONBLOCK);
    // The socket does not block, so a readable call takes what is there and returns to the loop.
    helper->watch = g_unix_fd_add(
        helper->socket.get(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint, GIOCondition, gpointer data) -> gboolean {
            auto* helper = static_cast<Helper*>(data);
            helper->owner->readable(*helper);
            // The helper may be gone now; its watch was removed with it.
            return G_SOURCE_CONTINUE;
        },
        helper.get());
    helpers_.push_back(std::move(helper));
    return helpers_.back().get();
}

void HelperFrameGrabber::send(Helper& helper, Request request) {
    // A helper with work must not be retired as idle.
    removeSource(helper.idleTimer);
    const std::string frame = encodeFrame(request.kind, request.id, request.body);
    // On failure the request goes back to the front before fail is called. The dispatch in fail
    // then finds it in its old place, or, if the grabber gives up, it is answered with the others
    // waiting.
    if (!sendFrame(helper.socket.get(), frame, request.fd.get())) {
        // Not taken: the request waits for the next helper.
        waiting_.push_front(std::move(request));
        fail(helper);
        return;
    }
    request.fd.reset();
    auto& entry = helper.inFlight[request.id];
    entry.done = std::move(request.done);
    struct Deadline {
        Helper* helper;
    };
    // Each request has its own deadline, but one running out ends the whole helper, with the other
    // requests it has in hand.
    entry.deadline = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(settings_.deadlineSeconds * 1000.0 + 0.5),
        [](gpointer data) -> gboolean {
            // A decoder that takes this long is stuck (or made to be).
            auto* helper = static_cast<Deadline*>(data)->helper;
            helper->owner->fail(*helper);
            return G_SOURCE_REMOVE;
        },
        new Deadline{&helper}, [](gpointer data) { delete static_cast<Deadline*>(data); });
}

void HelperFrameGrabber::readable(Helper& helper) {
    std::vector<Received> frames;
    // The frames are handled before the result is looked at, so answers sent just before a helper
    // ended still count.
    const FrameReader::Result result = helper.reader.readFrom(helper.socket.get(), frames);
    for (auto& frame : frames) {
        // A second Ready falls through to the check below and, being no answer, fails the helper.
        if (frame.header.kind == Kind::Ready && !helper.ready) {
            helper.ready = true;
            // One helper that starts clears the count, so only failures without a success in
            // between lead to giving up.
            startFailures_ = 0;
            if (frame.body != "\1")
                logOnce(saidNoFilter, "the thumbnail helper runs without its seccomp filter");
            continue;
        }
        const auto found = helper.inFlight.find(frame.header.id);
        const bool answers =
            found != helper.inFlight.end() &&
            ((frame.header.kind == Kind::FrameAnswer) || (frame.header.kind == Kind::TagsAnswer) ||
             (frame.header.kind == Kind::ProbeAnswer));
        // An unknown id or a kind that is no answer means the two sides no longer agree, so
        // nothing more from this helper is used.
        if (!answers) {
            fail(helper);
            return;
        }
        // Taken out of the map before it is called: the answer may lead into fail, which would
        // otherwise call it again.
        Helper::InFlight done = std::move(found->second);
        helper.inFlight.erase(found);
        removeSource(done.deadline);
        // Armed before the answer runs, as the answer may send this helper a new request, and send
        // then removes the timer.
        if (helper.inFlight.empty())
            armIdle(helper);
        const bool sensible = done.done(std::move(frame.body));
        // What the answer set off may have ended this helper.
        if (!alive(&helper))
            return;
        if (!sensible) {
            fail(helper);
            return;
        }
    }
    // Garbage, or the end: a crash (or a helper that quit) ends its requests.
    if (result != FrameReader::Result::More) {
        fail(helper);
        return;
    }
    // The answers have freed threads, so waiting requests can go out.
    dispatch();
}

// Compares addresses only and never looks into the helper, which may be destroyed already.
bool HelperFrameGrabber::alive(const Helper* helper) const {
    return std::any_of(helpers_.begin(), helpers_.end(),
                       [&](const auto& each) { return each.get() == helper; });
}

// Ends a helper that misbehaved or died. What is needed from it is copied out first, because
// retire destroys it and the reference is dead afterwards.
void HelperFrameGrabber::fail(Helper& helper) {
    const bool neverReady = !helper.ready;
    const bool bubblewrapped = helper.bubblewrapped;
    std::vector<Answer> orphans;
    // The answers are only collected here and called at the end, once the lists and counters are
    // settled, since they may make new requests.
    for (auto& [id, request] : helper.inFlight) {
        removeSource(request.deadline);
        orphans.push_back(std::move(request.done));
    }
    helper.inFlight.clear();
    retire(helper);

    if (neverReady) {
        ++startFailures_;
        // The second failed start in a row turns the sandbox off and begins the count again; three
        // more failures without it then give up for good. A helper that was ready once and crashes
        // later is not counted.
        if (bubblewrapped && useBubblewrap_ && startFailures_ >= 2) {
            // bubblewrap is there but cannot make a sandbox here (no user
            // namespaces in a container, for one).
            useBubblewrap_ = false;
            startFailures_ = 0;
            logOnce(saidBubblewrapFails, "bubblewrap cannot run here: video thumbnails are made "
                                         "in a helper process without its sandbox");
        } else if (!useBubblewrap_ && startFailures_ >= 3) {
            givenUp_ = true;
            logOnce(saidGivenUp, "the thumbnail helper does not start: no video thumbnails");
        }
    }
    // No helper will be started for these any more, so the waiting requests are answered too.
    if (givenUp_) {
        for (auto& request : waiting_)
            orphans.push_back(std::move(request.done));
        waiting_.clear();
    }
    // The requests it had get no picture; the others go to a new helper.
    for (auto& done : orphans)
        done(std::nullopt);
    dispatch();
}

// Removes a helper without calling its answers or counting a failure; fail collects the answers
// beforehand. The sources go before the erase, which destroys the struct they point at.
void HelperFrameGrabber::retire(Helper& helper) {
    removeSource(helper.watch);
    removeSource(helper.idleTimer);
    for (auto& [id, request] : helper.inFlight)
        removeSource(request.deadline);
    ::kill(helper.pid, SIGKILL);
    helpers_.erase(std::remove_if(helpers_.begin(), helpers_.end(),
                                  [&](const auto& each) { return each.get() == &helper; }),
                   helpers_.end());
}

// Starts the wait afresh each time the helper runs out of work.
void HelperFrameGrabber::armIdle(Helper& helper) {
    removeSource(helper.idleTimer);
    helper.idleTimer = addTimeout(
        settings_.idleSeconds,
        [](gpointer data) -> gboolean {
            auto* helper = static_cast<Helper*>(data);
            // This source ends by its return value, so the id is cleared first and retire does not
            // try to remove it.
            helper->idleTimer = 0;
            // Nothing is in flight here, so retire is enough; the next request starts a new
            // helper.
            helper->owner->retire(*helper);
            return G_SOURCE_REMOVE;
        },
        &helper);
}

// With bubblewrap these are the ids of the bwrap processes, not of the helpers inside them.
std::vector<int> HelperFrameGrabber::processIds() const {
    std::vector<int> ids;
    for (const auto& helper : helpers_)
        ids.push_back(helper->pid);
    return ids;
}

// Tells how the next helper would be started. It turns false once bubblewrap has failed too often,
// and does not look at helpers already running.
bool HelperFrameGrabber::sandboxed() const {
    return useBubblewrap_;
}

} // namespace kova::thumbnailer
