// Running tallowmere-cli from the tests: the program beside the test binary, its exit status, stdout
// and stderr kept apart.
#pragma once

#include <sys/types.h>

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

// Starts the CLI with stderr on a pipe (*stderrFd) and stdout on /dev/null; returns its pid.
pid_t SpawnCli(const std::vector<std::string>& args, int* stderrFd);
// Runs the CLI until its progress on stderr reaches a line of at least percent ("scan: 30%", "scan
// (continued): 34%"), stops it there at once (SIGSTOP) and sends it signal. Returns the wait status,
// or -1 when the run ended before such a line.
int StopAtPercent(const std::vector<std::string>& args, int percent, int signal);

}  // namespace tallow::test
