// The search window: asks every scanned entry's engine for the records whose extension is in the
// search text and appends them, entry after entry, to the owner's result vector.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "jobs/partition_entry.h"
#include "ui/progress_wnd.h"

namespace tallow {

inline constexpr int kSearchWndWidth = 450;
inline constexpr int kSearchWndHeight = 220;

// The search text as the engines get it: every "*" becomes "." (a "*" right after a backslash is
// dropped), and . ^ $ + ? { } [ ] get a backslash in front. "*.jpg|" becomes ".\.jpg|".
std::string ConvertSearchText(std::string_view text);

class CSearchProcessWnd : public CProgressWnd {
 public:
  CSearchProcessWnd();

  // Entries whose engines are searched, in order (owned by the main window).
  void SetEntries(std::vector<PartitionEntry*> entries) { entries_ = std::move(entries); }
  // Stores the converted text (ConvertSearchText).
  void SetSearchText(std::string_view text) { searchText_ = ConvertSearchText(text); }
  const std::string& GetSearchText() const { return searchText_; }
  // Where the results go (appended to what it holds); must outlive the window. Without it the job
  // ends at once and the window stays open until the user closes it.
  void SetResults(RecordVector* results) { results_ = results; }

  // Runs modally over owner (which receives kWmSearchDone). Close codes: 1 done (also when an entry
  // has no engine: the job ends there), 2 a confirmed cancel.
  int Run(QWidget* owner) { return CProgressWnd::Run(owner, kSearchWndWidth, kSearchWndHeight); }

  static int32_t OnSearchProgress(void* user, int32_t percent, int32_t error);
  static ProgressClassState& ClassState();

 protected:
  void Work() override;
  int CloseCodeAfterCancel() const override { return kProgressCancelled; }

 private:
  std::vector<PartitionEntry*> entries_;
  std::string searchText_;
  RecordVector* results_ = nullptr;
};

}  // namespace tallow
