/*
 * Builds and runs the skinned message boxes and the plain pop-ups. The kind selects a skin and a
 * title text. At window start-up the box renames its buttons from the language table, focuses
 * okbtn and passes itself to the test hook. An environment variable can send every box to a log
 * file instead of the screen.
 */
#include "ui/popup_wnd.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTimer>

namespace tallow {

namespace {

MessageBoxHook& Hook() {
  static MessageBoxHook hook;
  return hook;
}

struct KindInfo {
  const char* skin;
  const char* titleId;
};

constexpr KindInfo kKinds[] = {
    {"MessageBox_Error", "MSG0401"},       {"MessageBox_Confirm", "MSG0402"},
    {"MessageBox_Information", "MSG0403"}, {"MessageBox_Warning", "MSG0405"},
    {"MessageBox_Question", "MSG0404"},
};

// Any out-of-range kind becomes 0, so kind 7 gets the Error skin and title MSG0401.
int NormalKind(int kind) { return kind < 0 || kind > 4 ? 0 : kind; }

QString Text(TextSection& section, const char* id) { return QString::fromStdString(LookupText(section, id)); }

}  // namespace

CMessageBox::CMessageBox(int kind) : kind_(NormalKind(kind)) {}

const char* CMessageBox::SkinOf(int kind) { return kKinds[NormalKind(kind)].skin; }
const char* CMessageBox::TitleIdOf(int kind) { return kKinds[NormalKind(kind)].titleId; }

QString CMessageBox::GetTitle() const {
  QWidget* title = FindControl("title");
  return title ? GetControlText(title) : QString();
}

QString CMessageBox::GetText() const {
  QWidget* message = FindControl("message");
  return message ? GetControlText(message) : QString();
}

void CMessageBox::Notify(TNotifyUI& msg) {
  if (msg.sType == kNotifyWindowInit) {
    // The language file may rename the buttons.
    ApplySectionTexts(*this, GetSection(GetLanguageTable(), "MessageBox"));
    // Then the kind's own section ("MessageBox_Question"): a Question's buttons answer yes and no,
    // a Confirm's OK and cancel, which some languages word differently.
    ApplySectionTexts(*this, GetSection(GetLanguageTable(), SkinOf(kind_)));
    if (QWidget* ok = FindControl("okbtn")) ok->setFocus();
    // The hook runs last, so it sees the final button texts and focus.
    if (Hook()) Hook()(*this);
    return;
  }
  if (msg.sType == kNotifyClick) {
    QString name = msg.SenderName();
    if (name == "okbtn") return Close(kCloseOk);
    if (name == "cancelbtn" || name == "closebtn") return Close(kCloseCancel);
  }
}

bool LogMessageBox(int kind, const QString& text) {
  const char* log = getenv("TALLOWMERE_BOX_LOG");
  if (!log || !*log) return false;
  QFile file(QString::fromLocal8Bit(log));
  // Each box writes one UTF-8 line: the normalized kind, a tab, then the text; kind 9 is logged as
  // 0.
  if (file.open(QIODevice::Append)) file.write(QString("%1\t%2\n").arg(NormalKind(kind)).arg(text).toUtf8());
  return true;
}

int ShowMessageBox(int kind, QWidget* owner, const QString& text, int width, int height) {
  if (LogMessageBox(kind, text)) return kCloseOk;
  int code = 0;
  // The box is built, filled and run inside this lambda, and its close code comes back through the
  // captured code.
  InvokeOnUiThread([&] {
    TextSection& messages = GetSection(GetLanguageTable(), "Messages");
    CMessageBox box(kind);
    box.Create(owner, CMessageBox::SkinOf(kind), width, height);
    // The title is looked up by kind in the Messages section (Question: MSG0404); the message text
    // is used as given.
    SetControlText(box.GetControl("title"), Text(messages, CMessageBox::TitleIdOf(kind)));
    SetControlText(box.GetControl("message"), text);
    box.CenterWindow();
    code = box.ShowModal();
  });
  return code;
}

// Passing an empty function turns the hook off, because Notify tests it before calling.
void SetMessageBoxHook(MessageBoxHook hook) { Hook() = std::move(hook); }

void CPopUpWnd::ApplySection(const char* section) {
  ApplySectionTexts(*this, GetSection(GetLanguageTable(), section));
}

void CPopUpWnd::Notify(TNotifyUI& msg) {
  // Start-up and clicks go to virtual handlers, so a subclass can replace either one without
  // dispatching again.
  if (msg.sType == kNotifyWindowInit) return OnWindowInit();
  if (msg.sType == kNotifyClick) return OnClick(msg);
}

void CPopUpWnd::OnClick(TNotifyUI& msg) {
  QString name = msg.SenderName();
  if (name == "okbtn") Close(kCloseOk);
  else if (name == "cancelbtn" || name == "closebtn") Close(kCloseCancel);
}

int ShowLikeItWindow(QWidget* owner) {
  CPopUpWnd like("LikeItWnd");
  like.Create(owner, 520, 230);
  return like.ShowModal();
}

}  // namespace tallow
