// Running tallowmere-cli from the tests: the program beside the test binary, its exit status, stdout
// and stderr kept apart.
#pragma once

#include <string>
#include <vector>

namespace tallow::test {

struct CliResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string CliPath();
// Runs the CLI with the arguments (each quoted for the shell).
CliResult RunCli(const std::vector<std::string>& args);
// The same behind a shell prefix such as "env PKEXEC_UID=1000" or "setpriv --reuid=65534 ...".
CliResult RunCliWith(const std::string& prefix, const std::vector<std::string>& args);
std::string Quote(const std::string& text);

}  // namespace tallow::test
