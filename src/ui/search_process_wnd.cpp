#include "ui/search_process_wnd.h"

#include <iterator>

namespace tallow {

std::string ConvertSearchText(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (c == '*') {
      if (!out.empty() && out.back() == '\\') continue;
      out += '.';
      continue;
    }
    switch (c) {
      case '.': case '^': case '$': case '+': case '?': case '{': case '}': case '[': case ']':
        out += '\\';
        break;
      default:
        break;
    }
    out += c;
  }
  return out;
}

ProgressClassState& CSearchProcessWnd::ClassState() {
  static ProgressClassState state;
  return state;
}

CSearchProcessWnd::CSearchProcessWnd()
    : CProgressWnd(ClassState(), "SearchProcessWnd", "SearchProcessWnd", "MSG1205") {}

void CSearchProcessWnd::Work() {
  if (!results_) {
    SetFinished();
    return;
  }
  for (PartitionEntry* entry : entries_) {
    if (!entry->engine) {
      // Nothing scanned to search here: the job ends (the window closes as after a search).
      FinishAndClose(kProgressDone);
      return;
    }
    QString stage;
    if (!entry->IsImage()) {
      const char* id = entry->partition->mountPoint.empty() ? "MSG1202" : "MSG1201";
      stage = FillArgument(Msg(id), QString::fromStdString(entry->DisplayName()));
    } else {
      stage = FillArgument(Msg("MSG1203"), FileNameOf(entry->imagePath));
    }
    QueueText("stage", stage);
    entry->engine->SetSearchCallback(OnSearchProgress, this);
    // Each entry's findings are sorted among themselves and appended behind the entries before it
    // (an engine may sort the whole vector it is given). The first fills the vector directly.
    const size_t before = results_->size();
    RecordVector found;
    RecordVector& into = before == 0 ? *results_ : found;
    int32_t rc = entry->engine->Search(searchText_, into);
    // Records of an earlier run (a continued scan, a reopened store) carry the tag their volume had
    // then; from now on they belong to this entry, whose engine returned them.
    for (ResultRecord& record : into) record.volumeTag = entry->Identity();
    if (&into == &found)
      results_->insert(results_->end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    if (rc == kCancelled) break;
  }
  if (!entries_.empty()) PostToOwner(kWmSearchDone);
  FinishAndClose(kProgressDone);
}

int32_t CSearchProcessWnd::OnSearchProgress(void* user, int32_t percent, int32_t) {
  auto* window = static_cast<CSearchProcessWnd*>(user);
  CallbackScope scope(*window);
  if (scope.Cancelled()) return kCancelled;
  window->QueueText("percent", PercentText(window->Msg("MSG1204"), percent));
  window->QueueProgress(percent);
  return 0;
}

}  // namespace tallow
