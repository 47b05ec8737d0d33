#include "gui/gui_support.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <filesystem>

#include "app/language_table.h"
#include "platform/app_folders.h"

namespace tallow::test {

std::string UsePrivateLanguageFolder() {
  namespace fs = std::filesystem;
  static int counter = 0;
  fs::path dir = fs::temp_directory_path() /
                 ("tallowmere_gui_" + std::to_string(getpid()) + "_" + std::to_string(++counter));
  fs::create_directories(dir / "Languages");
  fs::copy_file(GetAppDirectory() + "config.ini", dir / "config.ini", fs::copy_options::overwrite_existing);
  for (const auto& entry : fs::directory_iterator(GetAppDirectory() + "Languages"))
    fs::copy_file(entry.path(), dir / "Languages" / entry.path().filename(), fs::copy_options::overwrite_existing);
  GetLanguageTable().LoadFrom(dir.string() + "/");
  return dir.string() + "/";
}

void Later(std::function<void()> fn, int ms) { QTimer::singleShot(ms, QCoreApplication::instance(), fn); }

void PressKey(QWidget* widget, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &release);
}

}  // namespace tallow::test
