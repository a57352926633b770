#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kova {

// Gathers bytes that arrive in pieces and hands out the complete lines. Each
// byte is searched for a line end once, however long its line grows and in
// however many pieces it comes, so a line of any length costs time in
// proportion to its length.
class LineBuffer {
  public:
    void append(std::string_view bytes) { pending_.append(bytes); }

    // Calls `line(text)` for every complete line, in order, without its line end.
    template <typename OnLine> void takeLines(OnLine&& line) {
        std::size_t start = 0;
        for (std::size_t end; (end = find(start)) != std::string::npos; start = end + 1)
            line(std::string_view(pending_).substr(start, end - start));
        pending_.erase(0, start);
        searched_ = pending_.size();
    }

    // What follows the last line end; the buffer is empty afterwards.
    std::string takeRest();

    // Bytes examined for line ends so far, for tests of the cost.
    std::size_t bytesExamined() const { return examined_; }

  private:
    std::size_t find(std::size_t start);

    std::string pending_;
    // pending_ holds no line end before this offset.
    std::size_t searched_ = 0;
    std::size_t examined_ = 0;
};

} // namespace kova
