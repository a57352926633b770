#pragma once

#include <string>

namespace kova::test {

// A new empty folder, removed with everything in it when the object goes.
// Its path is canonical (no links), as the library folder is.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // Writes a file below the folder (creating its folders) and returns its path.
    std::string write(const std::string& relative, const std::string& content = "") const;
    std::string mkdir(const std::string& relative) const;

  private:
    std::string path_;
};

std::string readFile(const std::string& path);

} // namespace kova::test
