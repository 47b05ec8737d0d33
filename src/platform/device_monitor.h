// Block devices coming and going, from the kernel's uevents through libudev (the "kernel" source
// works without a udev daemon). An attached loop device and a card put into a reader arrive as a
// "change" of an existing disk, so a change counts as an arrival when the disk now has a size and as
// a removal when it has none.
#pragma once

#include <string>

struct udev;
struct udev_monitor;

namespace tallow {

enum class DeviceEvent { kNone, kArrival, kRemoval };

class DeviceMonitor {
 public:
  DeviceMonitor() = default;
  ~DeviceMonitor();
  DeviceMonitor(const DeviceMonitor&) = delete;
  DeviceMonitor& operator=(const DeviceMonitor&) = delete;

  // Starts listening; false when the monitor cannot be set up (then no events arrive).
  bool Open();
  // A descriptor that becomes readable when an event waits; -1 when not open.
  int Fd() const;
  // Reads one waiting event (non-blocking); kNone when nothing (or nothing of interest) waited.
  DeviceEvent Read();

  // The rule for one event, for tests: action "add"/"remove"/"change", the device's size in
  // sectors as sysfs gives it (for "change").
  static DeviceEvent Classify(const std::string& action, unsigned long long sizeSectors);

 private:
  struct udev* udev_ = nullptr;
  struct udev_monitor* monitor_ = nullptr;
};

}  // namespace tallow
