// Starting the wizard again with administrator rights through pkexec, keeping what the user chose.
// The wizard runs as the user; only when a device cannot be opened for lack of rights does it offer
// this restart, and the elevated copy opens on the same disk.
#pragma once

#include <string>
#include <vector>

namespace tallow {

// What a restarted wizard takes over from the copy that started it.
struct StartupChoices {
  std::string disk;  // the device node (or image file) the user chose to scan; empty: none
};

// The wizard's own arguments: "--disk PATH" (or "--disk=PATH"). Other words are left to Qt and
// ignored here. args excludes the program name.
StartupChoices ParseStartupArguments(const std::vector<std::string>& args);

// The choices this process was started with (set once at start-up, read by the main window).
void SetStartupChoices(StartupChoices choices);
const StartupChoices& GetStartupChoices();

// The running executable with every symbolic link resolved (/proc/self/exe): the path the polkit
// policy names, whether the program was started through a link in bin/ or not.
std::string CurrentExecutable();

// The command that starts executable again through pkexec with the choices:
// {"pkexec", executable, "--disk", PATH}.
std::vector<std::string> ElevatedCommandLine(const std::string& executable, const StartupChoices& choices);

// pkexec's answers when the elevated copy never ran.
inline constexpr int kElevationDismissed = 126;    // the user dismissed the authentication dialog
inline constexpr int kElevationNotAllowed = 127;   // not authorised, or pkexec could not run it

// True when a restart through pkexec can help: this process is not root and pkexec (or
// TALLOWMERE_PKEXEC) can be found.
bool ElevationAvailable();

// Starts this program again through pkexec (TALLOWMERE_PKEXEC names another program, for tests) with
// the choices and waits until that copy ends. Returns its exit status, kElevationDismissed or
// kElevationNotAllowed; kElevationNotAllowed too when pkexec is not installed.
int RunElevated(const StartupChoices& choices);

}  // namespace tallow
