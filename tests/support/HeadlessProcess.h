#pragma once

#include "base/Json.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kova::test {

// Drives `kova --headless` from a test: starts the program with pipes on its
// standard input and output, sends JSON lines and reads JSON lines back.
// Standard error is inherited so the program's messages show in test logs.
// The process is killed when the object goes and it still runs.
class HeadlessProcess {
  public:
    // `arguments` follow "--headless"; `environment` entries are added to (or
    // replace those of) the test's own environment.
    HeadlessProcess(const std::string& executable, const std::vector<std::string>& arguments,
                    const std::vector<std::pair<std::string, std::string>>& environment = {});
    ~HeadlessProcess();
    HeadlessProcess(const HeadlessProcess&) = delete;
    HeadlessProcess& operator=(const HeadlessProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // Sends a signal to the program (SIGKILL: as a crash would end it).
    void signal(int number);

    // Writes one line: the JSON text of `line`, or `text` as it is.
    bool send(const JsonValue& line);
    bool sendText(std::string_view text);
    // Writes `bytes` as they are, without a line end.
    bool sendBytes(std::string_view bytes);
    // Ends the program's input.
    void closeInput();

    // The next output line, parsed; nothing after `timeoutSeconds`, at the end
    // of the output, or for a line that is not a JSON object or array. Every
    // line read is kept in `lines` as text.
    std::optional<JsonValue> readLine(double timeoutSeconds);
    // Reads lines until one satisfies `match`; nothing when the time runs out
    // or the output ends first.
    std::optional<JsonValue> readUntil(const std::function<bool(const JsonValue&)>& match,
                                       double timeoutSeconds);

    // Waits for the program to end; its exit status, or nothing on a timeout
    // or a death by signal.
    std::optional<int> wait(double timeoutSeconds);

    std::vector<std::string> lines;

  private:
    bool readMore(double timeoutSeconds);
    std::optional<std::string> nextLine(double timeoutSeconds);

    int pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffer_;
    bool outputEnded_ = false;
    std::optional<int> status_;
};

// The text of a {"script": TEXT} line.
std::optional<std::string> scriptOf(const JsonValue& line);

// The value of a single-quoted script string as scriptString writes it (the
// escapes \\, \', \n, \r, \t and \uXXXX), as UTF-8; nothing for other text.
std::optional<std::string> scriptStringValue(std::string_view literal);

// The event that a script hands to window.KovaUI.onNative, parsed from the
// quoted JSON text it passes, in double or single quotes (the first call when
// there are several).
std::optional<JsonValue> eventInScript(std::string_view script);
// The same for the script of a {"script": TEXT} line.
std::optional<JsonValue> eventOf(const JsonValue& line);

// The event of a line when its member "type" equals `type`.
std::optional<JsonValue> eventOfType(const JsonValue& line, std::string_view type);

} // namespace kova::test
