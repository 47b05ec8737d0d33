/*
 * Helpers that launch tallowmere-cli from the integration tests. CliPath finds the binary beside
 * the running test executable. RunCli and RunCliWith build a shell command with every word
 * single-quoted, send stdout and stderr to files in a temporary folder and read them back once the
 * command ends. SpawnCli starts the binary directly with stderr on a pipe, for tests that must act
 * while it runs. StopAtPercent builds on SpawnCli to freeze and signal the child once a scan
 * progress line reaches a threshold.
 */
#include "cli_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/test_support.h"

extern char** environ;

namespace tallow::test {

std::string CliPath() {
  char self[4096] = {};
  // readlink writes no terminating NUL, and sizeof - 1 keeps the zeroed last byte spare. On
  // failure dir stays empty, substr yields "" and the result is "/tallowmere-cli".
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
  return dir.substr(0, dir.find_last_of('/')) + "/tallowmere-cli";
}

std::string Quote(const std::string& text) {
  std::string out = "'";
  // Each single quote becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s' and
  // the shell passes it as one word.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

CliResult RunCli(const std::vector<std::string>& args) { return RunCliWith("", args); }

CliResult RunCliWith(const std::string& prefix, const std::vector<std::string>& args) {
  TempDir dir;
  // The prefix is left unquoted so that it can carry several shell words of its own.
  std::string command = prefix + (prefix.empty() ? "" : " ") + Quote(CliPath());
  for (const std::string& a : args) command += " " + Quote(a);
  // The subshell makes the redirections cover the whole command, prefix included, and </dev/null
  // keeps the CLI from waiting on terminal input.
  command = "( " + command + " >" + dir / "out" + " 2>" + dir / "err" + " </dev/null )";
  CliResult result;
  std::string ignored;
  // Anything Run captures is discarded, because both streams already go to the files.
  result.status = Run(command, &ignored);
  auto slurp = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  // The files are read while dir is still alive; it goes away when the function returns.
  result.out = slurp(dir / "out");
  result.err = slurp(dir / "err");
  return result;
}

pid_t SpawnCli(const std::vector<std::string>& args, int* stderrFd) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, stderr becomes the pipe's write end, stdout goes to /dev/null and the read end
  // is closed, so only the test holds the read end.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string path = CliPath();
  std::vector<char*> argv{path.data()};
  // posix_spawn needs non-const char pointers, so the strings are copied and stay alive until the
  // call returns.
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end so that reads see EOF once the child exits. On a failed spawn
  // -1 is returned, but *stderrFd is still set.
  close(fds[1]);
  *stderrFd = fds[0];
  return pid;
}

int StopAtPercent(const std::vector<std::string>& args, int percent, int signal) {
  int err = -1;
  pid_t pid = SpawnCli(args, &err);
  if (pid <= 0) return -1;
  std::string text;
  bool sent = false;
  char buffer[512];
  ssize_t n;
  while (!sent && (n = read(err, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<size_t>(n));
    // Only whole lines are examined; a partial line stays in text for the next read. For percent
    // 30, "scan (continued): 34%" passes: it starts with "scan", and atoi("34%") gives 34.
    for (size_t end; !sent && (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1)) {
      const std::string line = text.substr(0, end);
      const size_t at = line.find(": ");
      if (line.compare(0, 4, "scan") != 0 || at == std::string::npos || std::atoi(line.c_str() + at + 2) < percent)
        continue;
      // SIGSTOP freezes the child before it can print or scan further. SIGCONT then lets it handle
      // a catchable signal, which SIGKILL does not need.
      kill(pid, SIGSTOP);  // right here, before the walk runs on to its end
      kill(pid, signal);
      if (signal != SIGKILL) kill(pid, SIGCONT);
      sent = true;
    }
  }
  // Draining to EOF lets the child finish writing and exit before it is reaped.
  while (read(err, buffer, sizeof buffer) > 0) {
  }
  close(err);
  int status = 0;
  waitpid(pid, &status, 0);
  // When no line reached the threshold, the child is still reaped, but -1 is returned.
  return sent ? status : -1;
}

}  // namespace tallow::test
