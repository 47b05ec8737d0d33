// Start-up, single instance and shutdown of the wizard.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <string>

#include "picture/picture_object.h"
#include "platform/unique_fd.h"

class QLocalServer;

namespace tallow {

inline constexpr const char* kSingleInstanceName = "Tallowmere_2015_For_Linux";
inline constexpr const char* kAlreadyRunningText = "Tallowmere is running.";
inline constexpr const char* kPictureComponentFile = "ImageOleCtrl.so";
inline constexpr const char* kRegistrationFailedText =
    "COM component registration failed, the application can not complete initialization!";

// One copy per user: an exclusive lock on a file in the runtime folder, and a local socket through
// which a second copy asks the first to show its window.
class SingleInstance {
 public:
  SingleInstance();
  ~SingleInstance();
  // True for the first copy (which then owns the lock). Without a usable lock file start-up goes on
  // as a first copy.
  bool Acquire();
  // The first copy: starts answering second copies; showWindow restores the main window and
  // answers whether there was one.
  void Listen(std::function<bool()> showWindow);
  // A second copy: asks the first to show its window; true when it did.
  static bool AskFirstToShow(int timeoutMs = 2000);
  static QString SocketName();
  static std::string LockPath();

 private:
  UniqueFd lock_;  // the single-instance lock, held while this copy runs
  QLocalServer* server_ = nullptr;
};

// Loads the picture component beside the executable and calls its registration entry point.
// False when the library or the entry point is missing. The library stays loaded.
bool RegisterPictureComponent(const std::string& appDirectory);

// The picture objects of the registered component; nullptr when there is none.
void SetPictureFactory(PictureFactory factory);
std::unique_ptr<IPictureObject> CreatePictureObject();

// The whole program: returns the process's exit code (always 0, as the start-up failures are
// reported in boxes).
int RunTallowmere(int argc, char** argv);

}  // namespace tallow
