/*
 * Parses the wizard's --disk argument into StartupChoices, keeps them in one process-wide value,
 * and can start the executable again through pkexec with those choices. ElevationAvailable answers
 * whether that restart can help: the process must not run as root, and the pkexec program must be
 * found by the same PATH search posix_spawnp would do. RunElevated builds the command with
 * ElevatedCommandLine, swaps its first word for the configured pkexec program, spawns it and
 * waits, turning the child's exit or killing signal into one status number.
 */
#include "app/elevation.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

// Handed to posix_spawnp so the elevated copy starts with this process's environment.
extern char** environ;

namespace tallow {

namespace {

constexpr std::string_view kDiskArgument = "--disk";

// Holds an empty disk until SetStartupChoices runs.
StartupChoices g_startupChoices;

}  // namespace

// Traces: {"--disk", "/dev/sdb"} and {"--disk=/dev/sdb"} both give "/dev/sdb"; a trailing "--disk"
// with no word after it is ignored; "--disks" fails the '=' test; "--disk=" gives an empty disk; a
// later occurrence overwrites an earlier one.
StartupChoices ParseStartupArguments(const std::vector<std::string>& args) {
  StartupChoices choices;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == kDiskArgument && i + 1 < args.size()) {
      // The pre-increment consumes the value so it is never examined as an argument itself.
      choices.disk = args[++i];
    } else if (arg.starts_with(kDiskArgument) && arg.size() > kDiskArgument.size() &&
               arg[kDiskArgument.size()] == '=') {
      choices.disk = std::string(arg.substr(kDiskArgument.size() + 1));
    }
  }
  return choices;
}

void SetStartupChoices(StartupChoices choices) { g_startupChoices = std::move(choices); }

const StartupChoices& GetStartupChoices() { return g_startupChoices; }

std::string CurrentExecutable() {
  char buffer[4096];
  // readlink writes no terminating NUL, so the string is built from the returned length; on
  // failure the result is empty.
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::vector<std::string> ElevatedCommandLine(const std::string& executable, const StartupChoices& choices) {
  std::vector<std::string> command = {"pkexec", executable};
  // One word per value: a path with spaces or a leading dash stays one argument.
  if (!choices.disk.empty()) command.insert(command.end(), {std::string(kDiskArgument), choices.disk});
  return command;
}

namespace {

std::string PkexecProgram() {
  const char* other = std::getenv("TALLOWMERE_PKEXEC");
  // An empty TALLOWMERE_PKEXEC counts as unset.
  return other && *other ? other : "pkexec";
}

// The program as posix_spawnp would find it: a path with a slash as it is, else along PATH.
bool ProgramExists(const std::string& program) {
  // A name containing a slash is tested directly for execute permission, without searching PATH.
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  // An unset or empty PATH falls back to "/usr/bin:/bin".
  std::string_view rest = path && *path ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    // Walks the list entry by entry: "/a::/b" yields "/a", "" (skipped by the empty check) and
    // "/b".
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return false;
}

}  // namespace

// Root already has every right, so a restart cannot help when the effective uid is 0.
bool ElevationAvailable() { return ::geteuid() != 0 && ProgramExists(PkexecProgram()); }

int RunElevated(const StartupChoices& choices) {
  std::vector<std::string> command = ElevatedCommandLine(CurrentExecutable(), choices);
  // ElevatedCommandLine always puts "pkexec" first; replacing it is what lets TALLOWMERE_PKEXEC
  // take effect.
  command[0] = PkexecProgram();
  std::vector<char*> argv;
  // The pointers refer into command's strings, which stay unchanged until the spawn is done.
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // A failed spawn, such as a program that cannot be found, is reported as kElevationNotAllowed.
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return kElevationNotAllowed;
  int status = 0;
  // A wait interrupted by a signal is retried; any other failure gives up.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return kElevationNotAllowed;
  }
  // A child killed by a signal is reported the way shells report it: SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace tallow
