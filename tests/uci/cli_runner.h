// Runs the uci CLI the way the reference outputs were captured and collects
// what it printed.
#pragma once

#include <string>
#include <vector>

struct cli_result {
    std::string out;
    std::string err;
    int rc = -1;
};

// Starts the CLI named "uci" (as the reference was invoked) with args, in an
// empty working directory of its own, and waits for it.
cli_result run_uci(const std::vector<std::string> &args);

// A directory under the system temp dir, removed with its contents.
class temp_dir {
  public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    void write(const std::string &name, const std::string &content) const;

  private:
    std::string path_;
};

std::string read_file(const std::string &path);
