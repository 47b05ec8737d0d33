// Process-wide folders and helpers: the application directory, the per-user data folder with its
// "Used" marker and "ScanLog" folder, ending processes by name, and the install notification.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tallow {

// The folder of a module path with every '\' turned into '/', ending in "/"; empty for an empty path.
std::string AppDirectoryOf(std::string_view modulePath);
// The folder of the running executable (/proc/self/exe), computed once.
const std::string& GetAppDirectory();

// $XDG_DATA_HOME/Tallowmere, or ~/.local/share/Tallowmere (no trailing "/").
std::string GetUserDataFolder();
// The "ScanLog" folder inside it (no trailing "/").
std::string GetScanLogFolder();

// Ends (SIGKILL) every process whose executable name equals name exactly. 0, or the error of the
// process listing; processes that cannot be ended are skipped.
int32_t TerminateProcessesByName(std::string_view name);

// True while the "Used" marker of this user does not exist.
bool IsFirstUse();
// Creates the data folder when missing and the empty "Used" marker in it. Always 0.
int32_t MarkFirstUse();

// The request path and query of the install notification.
inline constexpr const char* kInstallNotificationPath = "/tools/install.php?product=2015&version=5.8";
// Sends one HTTP GET for the install notification to the host named in config.ini beside the
// executable (section "Install", key "Host", "name[:port]"). Without a host it fails at once with
// 12007 and does not touch the network. 0 when the answer carries a Content-Length header.
int32_t SendInstallNotification();
int32_t SendInstallNotificationTo(const std::string& hostAndPort);

}  // namespace tallow
