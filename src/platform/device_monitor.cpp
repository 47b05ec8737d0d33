/*
 * Watches kernel block-device events through a libudev netlink monitor. Open sets up the context
 * and monitor once, Fd exposes the descriptor for polling, and Read takes one pending device and
 * maps its action to an arrival or a removal. The destructor releases the monitor before the
 * context.
 */
#include "platform/device_monitor.h"

#include <libudev.h>

#include <cstdlib>

namespace tallow {

DeviceMonitor::~DeviceMonitor() {
  if (monitor_) udev_monitor_unref(monitor_);
  if (udev_) udev_unref(udev_);
}

bool DeviceMonitor::Open() {
  if (monitor_) return true;
  udev_ = udev_new();
  if (!udev_) return false;
  monitor_ = udev_monitor_new_from_netlink(udev_, "kernel");
  // The filter takes every device type in the "block" subsystem. Receiving must be enabled before
  // the descriptor delivers events.
  if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "block", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor_) < 0) {
    if (monitor_) udev_monitor_unref(monitor_);
    monitor_ = nullptr;
    return false;
  }
  return true;
}

int DeviceMonitor::Fd() const { return monitor_ ? udev_monitor_get_fd(monitor_) : -1; }

DeviceEvent DeviceMonitor::Classify(const std::string& action, unsigned long long sizeSectors) {
  if (action == "add") return DeviceEvent::kArrival;
  if (action == "remove") return DeviceEvent::kRemoval;
  // A "change" event reports new media when the size attribute is above 0. A size of 0, as from an
  // emptied card reader, counts as a removal.
  if (action == "change") return sizeSectors > 0 ? DeviceEvent::kArrival : DeviceEvent::kRemoval;
  return DeviceEvent::kNone;
}

DeviceEvent DeviceMonitor::Read() {
  if (!monitor_) return DeviceEvent::kNone;
  struct udev_device* device = udev_monitor_receive_device(monitor_);
  if (!device) return DeviceEvent::kNone;
  const char* action = udev_device_get_action(device);
  const char* size = udev_device_get_sysattr_value(device, "size");
  // A missing action classifies as kNone, and a missing size attribute counts as 0.
  DeviceEvent event = Classify(action ? action : "", size ? std::strtoull(size, nullptr, 10) : 0);
  udev_device_unref(device);
  return event;
}

}  // namespace tallow
