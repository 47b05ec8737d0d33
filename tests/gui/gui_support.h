// Helpers of the window tests: a private copy of the language files, answering modal windows.
#pragma once

#include <QString>

#include <functional>
#include <string>

class QWidget;

namespace tallow::test {

// Copies config.ini and Languages/ from the application directory into a fresh folder and loads the
// process's language table from there, so that tests may switch languages freely.
std::string UsePrivateLanguageFolder();

// Runs fn once the event loop is idle again (inside whatever modal loop is running then).
void Later(std::function<void()> fn, int ms = 0);

// Sends a key press and release to a widget.
void PressKey(QWidget* widget, int key);

}  // namespace tallow::test
