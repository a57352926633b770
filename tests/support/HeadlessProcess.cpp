/*
 * Runs a program with --headless as a child process and exchanges lines of JSON with it over pipes
 * on its standard input and output. Output collects in buffer_, is cut into lines by nextLine()
 * and parsed by readLine() and readUntil(). Once wait() has collected the exit, status_ holds the
 * result and the process is not signalled through signal() again. The functions at the end work on
 * a line already read: they take the script out of it, then the string passed to the page, then
 * the event encoded in that string.
 */
#include "tests/support/HeadlessProcess.h"

#include "base/FileIo.h"

#include <boost/json/parse.hpp>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kova::test {
namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadlineAfter(double seconds) {
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Never negative, because poll() takes a negative timeout as waiting without end. Part of a
// millisecond is dropped, so 0.4 ms left counts as none.
int millisLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// An inherited variable is left out when an override has its name, so that the child does not get
// both values. With HOME=/a inherited and HOME=/b given, only HOME=/b is passed.
std::vector<std::string>
mergedEnvironment(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [key, value] : overrides)
            replaced |= key == name;
        if (!replaced)
            result.push_back(text);
    }
    for (const auto& [key, value] : overrides)
        result.push_back(key + "=" + value);
    return result;
}

} // namespace

HeadlessProcess::HeadlessProcess(
    const std::string& executable, const std::vector<std::string>& arguments,
    const std::vector<std::pair<std::string, std::string>>& environment) {
    int toChild[2];
    int fromChild[2];
    // Close-on-exec keeps the test's ends of the pipes out of the child. If the child held the
    // write end of its own input, it would not see the end of input after closeInput(). The copies
    // made below as descriptors 0 and 1 do not carry the flag.
    if (::pipe2(toChild, O_CLOEXEC) != 0)
        return;
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return;
    }
    // A program that dies early must not kill the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> argv{executable, "--headless"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of `argv`, which must stay unchanged until the process
    // is spawned. The same holds for `envp` and `env`.
    std::vector<char*> argp;
    for (auto& arg : argv)
        argp.push_back(arg.data());
    argp.push_back(nullptr);
    std::vector<std::string> env = mergedEnvironment(environment);
    std::vector<char*> envp;
    for (auto& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    pid_t pid = -1;
    const int failed =
        ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, argp.data(), envp.data());
    // The child's ends are closed here as well: while this process held the write end of the
    // output, reading would not reach its end when the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // posix_spawn() returns the error number itself. On failure pid_, input_ and output_ are not
    // assigned.
    if (failed != 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        return;
    }
    pid_ = pid;
    input_ = toChild[1];
    output_ = fromChild[0];
}

HeadlessProcess::~HeadlessProcess() {
    // Closing the input first lets a program that reads until end of input leave by itself during
    // the wait below.
    closeInput();
    if (pid_ > 0 && !status_) {
        if (!wait(5)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    if (output_ >= 0)
        ::close(output_);
}

void HeadlessProcess::signal(int number) {
    // Once the exit has been collected, the system may give the same process number to another
    // program, so no signal is sent then.
    if (pid_ > 0 && !status_)
        ::kill(pid_, number);
}

bool HeadlessProcess::send(const JsonValue& line) {
    return sendText(jsonText(line));
}

bool HeadlessProcess::sendText(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    return sendBytes(line);
}

// Adds no newline, so a test can send part of a line. Returns false after closeInput().
bool HeadlessProcess::sendBytes(std::string_view bytes) {
    return input_ >= 0 && writeAll(input_, bytes);
}

void HeadlessProcess::closeInput() {
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
}

// Makes one successful read of at most 65536 bytes. True means that buffer_ grew, not that it
// holds a whole line; false means timeout, failure or end of output.
bool HeadlessProcess::readMore(double timeoutSeconds) {
    if (output_ < 0 || outputEnded_)
        return false;
    const auto deadline = deadlineAfter(timeoutSeconds);
    for (;;) {
        pollfd fd{output_, POLLIN, 0};
        // The time left is worked out anew on each round, so an interrupting signal does not
        // extend the timeout.
        const int ready = ::poll(&fd, 1, millisLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char chunk[65536];
        const ssize_t n = ::read(output_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // A closed pipe also wakes poll(), and read() then gives 0. The flag makes later calls
        // return at once, which a mere timeout does not.
        if (n <= 0) {
            outputEnded_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

std::optional<std::string> HeadlessProcess::nextLine(double timeoutSeconds) {
    const auto deadline = deadlineAfter(timeoutSeconds);
    std::size_t end;
    // The buffer is searched before reading, so lines that have already arrived are returned even
    // with no time left or after the output ended. From "a\nb" this gives "a" and keeps "b" until
    // its newline comes.
    while ((end = buffer_.find('\n')) == std::string::npos) {
        if (!readMore(static_cast<double>(millisLeft(deadline)) / 1000.0))
            return std::nullopt;
    }
    std::string line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    lines.push_back(line);
    return line;
}

// The line is used up even when it is not valid JSON.
std::optional<JsonValue> HeadlessProcess::readLine(double timeoutSeconds) {
    const auto line = nextLine(timeoutSeconds);
    if (!line)
        return std::nullopt;
    return parseJson(*line);
}

// Lines that do not match are used up, so waits must follow the order of the output; the skipped
// text can still be found in `lines`. One deadline covers the whole search, however many lines go
// by.
std::optional<JsonValue>
HeadlessProcess::readUntil(const std::function<bool(const JsonValue&)>& match,
                           double timeoutSeconds) {
    const auto deadline = deadlineAfter(timeoutSeconds);
    while (auto text = nextLine(static_cast<double>(millisLeft(deadline)) / 1000.0)) {
        auto line = parseJson(*text);
        if (line && match(*line))
            return line;
    }
    return std::nullopt;
}

// Looks every 10 ms, as waitpid() has no timeout of its own. The result is kept because an exit
// can be collected only once, so later calls answer from status_.
std::optional<int> HeadlessProcess::wait(double timeoutSeconds) {
    if (pid_ <= 0)
        return std::nullopt;
    const auto deadline = deadlineAfter(timeoutSeconds);
    while (!status_) {
        int raw = 0;
        const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            // Exit codes are 0 to 255, so -1 can mark an end by signal. The caller gets an empty
            // result for it, as for a timeout.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            break;
        }
        if (done < 0 && errno != EINTR)
            return std::nullopt;
        // Checked after waitpid(), so a timeout of 0 still looks once.
        if (millisLeft(deadline) == 0)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (*status_ < 0)
        return std::nullopt;
    return status_;
}

std::optional<std::string> scriptOf(const JsonValue& line) {
    const auto* object = line.if_object();
    if (!object)
        return std::nullopt;
    const auto* script = object->if_contains("script");
    if (!script || !script->is_string())
        return std::nullopt;
    return std::string(script->get_string());
}

namespace {

// The character of a JavaScript single-character escape ("\\n" and the
// like); 0 for any other letter.
char singleEscape(char letter) {
    switch (letter) {
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case '\\':
    case '\'':
        return letter;
    default:
        return 0;
    }
}

} // namespace

std::optional<std::string> scriptStringValue(std::string_view literal) {
    if (literal.size() < 2 || literal.front() != '\'' || literal.back() != '\'')
        return std::nullopt;
    std::u16string units;
    for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
        const char c = literal[i];
        if (c == '\'' || static_cast<unsigned char>(c) >= 0x80)
            return std::nullopt;
        if (c != '\\') {
            units.push_back(static_cast<char16_t>(c));
            continue;
        }
        // A backslash right before the last quote would escape it and leave the literal open. In
        // '\' the size is 3 and i is 1, so it is refused.
        if (i + 2 >= literal.size())
            return std::nullopt;
        const char e = literal[++i];
        if (e == 'u') {
            if (i + 5 >= literal.size())
                return std::nullopt;
            unsigned unit = 0;
            const auto hex = literal.substr(i + 1, 4);
            // from_chars() stops at the first character that is not a hex digit, so the end
            // pointer shows whether all four were used.
            if (std::from_chars(hex.data(), hex.data() + 4, unit, 16).ptr != hex.data() + 4)
                return std::nullopt;
            units.push_back(static_cast<char16_t>(unit));
            i += 4;
        } else if (const char named = singleEscape(e)) {
            units.push_back(static_cast<char16_t>(named));
        } else {
            return std::nullopt;
        }
    }
    std::string text;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t code = units[i];
        // Joins a surrogate pair: D83D and DE00 give 0x10000 + 0xF400 + 0x200, which is U+1F600.
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < units.size())
            code = 0x10000 + ((code - 0xD800) << 10) + (units[++i] - 0xDC00);
        // The ranges choose one to four UTF-8 bytes. U+00E9 takes two: 0xC0 | 3 is C3 and 0x80 |
        // 0x29 is A9.
        if (code < 0x80) {
            text.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            text.push_back(static_cast<char>(0xC0 | (code >> 6)));
            text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            text.push_back(static_cast<char>(0xE0 | (code >> 12)));
            text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            text.push_back(static_cast<char>(0xF0 | (code >> 18)));
            text.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return text;
}

// Decodes twice: the argument is a string literal whose text is itself JSON. Only the first such
// call in the script is looked at.
std::optional<JsonValue> eventInScript(std::string_view script) {
    static constexpr std::string_view call = "window.KovaUI.onNative(";
    const auto at = script.find(call);
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::size_t start = at + call.size();
    if (start >= script.size() || (script[start] != '"' && script[start] != '\''))
        return std::nullopt;
    // The argument is a string literal: find its closing quote.
    const char quote = script[start];
    std::size_t end = start + 1;
    // An escaped character is stepped over together with its backslash, so an escaped quote does
    // not end the literal. The step of 2 may pass the end of the script, which the check below
    // covers.
    while (end < script.size() && script[end] != quote)
        end += script[end] == '\\' ? 2 : 1;
    if (end >= script.size())
        return std::nullopt;
    const std::string_view literal = script.substr(start, end + 1 - start);
    // JSON strings have double quotes only, so a single-quoted literal needs the decoder above.
    if (quote == '\'') {
        const auto text = scriptStringValue(literal);
        return text ? parseJson(*text) : std::nullopt;
    }
    boost::json::error_code ec;
    const JsonValue parsed = boost::json::parse(literal, ec);
    if (ec || !parsed.is_string())
        return std::nullopt;
    return parseJson(parsed.get_string());
}

std::optional<JsonValue> eventOf(const JsonValue& line) {
    const auto script = scriptOf(line);
    if (!script)
        return std::nullopt;
    return eventInScript(*script);
}

// Returns the whole event, not just its type. Empty also when the line has no script or the script
// has no event.
std::optional<JsonValue> eventOfType(const JsonValue& line, std::string_view type) {
    auto event = eventOf(line);
    if (!event || !event->is_object())
        return std::nullopt;
    const auto* member = event->get_object().if_contains("type");
    if (!member || !member->is_string() || member->get_string() != type)
        return std::nullopt;
    return event;
}

} // namespace kova::test
