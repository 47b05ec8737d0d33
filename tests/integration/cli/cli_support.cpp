#include "cli_support.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/test_support.h"

namespace tallow::test {

std::string CliPath() {
  char self[4096] = {};
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
  return dir.substr(0, dir.find_last_of('/')) + "/tallowmere-cli";
}

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

CliResult RunCli(const std::vector<std::string>& args) { return RunCliWith("", args); }

CliResult RunCliWith(const std::string& prefix, const std::vector<std::string>& args) {
  TempDir dir;
  std::string command = prefix + (prefix.empty() ? "" : " ") + Quote(CliPath());
  for (const std::string& a : args) command += " " + Quote(a);
  command = "( " + command + " >" + dir / "out" + " 2>" + dir / "err" + " </dev/null )";
  CliResult result;
  std::string ignored;
  result.status = Run(command, &ignored);
  auto slurp = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  result.out = slurp(dir / "out");
  result.err = slurp(dir / "err");
  return result;
}

}  // namespace tallow::test
