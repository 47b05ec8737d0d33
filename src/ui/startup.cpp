#include "ui/startup.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include "app/elevation.h"
#include "app/language_table.h"
#include "picture/picture_object.h"
#include "platform/app_folders.h"
#include "platform/file_io.h"
#include "platform/privileges.h"
#include "ui/main_wnd.h"
#include "ui/popup_wnd.h"

namespace tallow {

namespace {

int g_signalPipe[2] = {-1, -1};

void OnTerminateSignal(int) {
  char byte = 1;
  [[maybe_unused]] ssize_t n = write(g_signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT (a session that ends, a Ctrl+C) end the message loop, so that shutdown still
// ends the players and deletes the temporary video.
void QuitOnTerminateSignals() {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
    char byte;
    [[maybe_unused]] ssize_t n = read(g_signalPipe[0], &byte, 1);
    QCoreApplication::exit(0);
  });
  struct sigaction action = {};
  action.sa_handler = OnTerminateSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

std::string RuntimeFolder() {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime && std::filesystem::is_directory(runtime)) return runtime;
  return GetUserDataFolder();
}

}  // namespace

SingleInstance::SingleInstance() = default;

SingleInstance::~SingleInstance() = default;

std::string SingleInstance::LockPath() { return RuntimeFolder() + "/" + kSingleInstanceName + ".lock"; }

QString SingleInstance::SocketName() {
  // A full path in the user's runtime folder: private to the user, and tests can point it elsewhere.
  return QString::fromStdString(RuntimeFolder() + "/" + kSingleInstanceName + ".socket");
}

bool SingleInstance::Acquire() {
  std::error_code ec;
  std::filesystem::create_directories(RuntimeFolder(), ec);
  bool heldElsewhere = false;
  lock_ = LockFileExclusive(LockPath(), &heldElsewhere);
  // Without a lock to be had (no lock file) start-up goes on as the first copy.
  return !heldElsewhere;
}

void SingleInstance::Listen(std::function<bool()> showWindow) {
  // The lock is ours, so a socket left by a copy that crashed is stale.
  QLocalServer::removeServer(SocketName());
  server_ = new QLocalServer(qApp);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  server_->listen(SocketName());
  QObject::connect(server_, &QLocalServer::newConnection, server_, [this, showWindow] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, showWindow] {
        if (!socket->readAll().startsWith("show")) return;
        bool shown = showWindow && showWindow();
        socket->write(shown ? "shown\n" : "nowindow\n");
        socket->flush();
      });
    }
  });
}

bool SingleInstance::AskFirstToShow(int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(SocketName());
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write("show\n");
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  if (!socket.waitForReadyRead(timeoutMs)) return false;
  return socket.readAll().startsWith("shown");
}

namespace {
PictureFactory g_pictureFactory = nullptr;
}  // namespace

void SetPictureFactory(PictureFactory factory) { g_pictureFactory = factory; }

std::unique_ptr<IPictureObject> CreatePictureObject() {
  return std::unique_ptr<IPictureObject>(g_pictureFactory ? g_pictureFactory() : nullptr);
}

bool RegisterPictureComponent(const std::string& appDirectory) {
  std::string path = appDirectory + kPictureComponentFile;
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) return false;
  auto registerServer = reinterpret_cast<int (*)()>(dlsym(library, "DllRegisterServer"));
  auto create = reinterpret_cast<PictureFactory>(dlsym(library, kPictureFactorySymbol));
  if (!registerServer) {
    dlclose(library);
    return false;
  }
  registerServer();  // its result is not examined
  SetPictureFactory(create);
  return true;
}

int RunTallowmere(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setApplicationName("Tallowmere");
  app.setDesktopFileName("org.tallowmere.Tallowmere");  // the menu entry and icon the desktop shows
  app.setQuitOnLastWindowClosed(false);
  QuitOnTerminateSignals();
  // A copy started again through pkexec opens on the disk the user chose, and what it writes (the
  // recovered files above all) belongs to that user.
  std::vector<std::string> arguments;
  for (const QString& argument : app.arguments().mid(1)) arguments.push_back(argument.toStdString());
  SetStartupChoices(ParseStartupArguments(arguments));
  SetCreatedFileOwner(InvokingUser());

  SingleInstance instance;
  if (!instance.Acquire()) {
    if (!SingleInstance::AskFirstToShow())
      ShowMessageBox(kMessageBoxInformation, nullptr, kAlreadyRunningText, 400, 160);
    return 0;
  }

  CMainWnd* mainWindow = nullptr;
  instance.Listen([&mainWindow] {
    if (!mainWindow || !mainWindow->GetWidget()) return false;
    QWidget* w = mainWindow->GetWidget();
    w->showNormal();
    w->raise();
    w->activateWindow();
    return true;
  });

  if (!RegisterPictureComponent(GetAppDirectory())) {
    if (!LogMessageBox(kMessageBoxInformation, kRegistrationFailedText))
      QMessageBox::information(nullptr, "Information", kRegistrationFailedText);
    return 0;
  }

  auto window = std::make_unique<CMainWnd>();
  try {
    window->Init();
  } catch (const std::exception&) {
    // A skin without a control the window needs cannot make the window: the program ends (0).
    return 0;
  }
  mainWindow = window.get();
  QIcon icon(":/skin/image/app_icon.svg");
  window->GetWidget()->setWindowIcon(icon);
  app.setWindowIcon(icon);
  window->CenterWindow();
  window->Show();
  app.exec();

  mainWindow = nullptr;
  window.reset();
  // Players that may still run, and the temporary video they played.
  TerminateProcessesByName("Player.exe");
  TerminateProcessesByName("Player1.exe");
  std::error_code ec;
  std::filesystem::remove(GetScanLogFolder() + "/tmp.avi", ec);
  return 0;
}

}  // namespace tallow
