// The custom controls of the skin: ButtonEx (hot notifications), List and DiskList (item views over
// a flat row model, with group rows for the disk list), ListHeaderItem, FileTree and TreeNode
// (folder buttons and tri-state check boxes).
#pragma once

#include <QCheckBox>
#include <QPushButton>
#include <QTreeView>
#include <QWidget>

#include <functional>
#include <vector>

class QAbstractItemModel;
class QHBoxLayout;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace tallow {

class CListModel;

class CButtonExUI : public QPushButton {
 public:
  explicit CButtonExUI(QWidget* parent = nullptr);

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
};

// One header item of a list: its objectName names the column ("FileName"); its tag keeps the sort
// direction; the layout's "colwidth" fixes its width (none: it takes the rest of the row). It may hold a control of its own (the check box of the check column).
// A column of fixed width is resized by dragging its right edge (a drag is no "headerclick").
class CListHeaderItemUI : public QWidget {
 public:
  explicit CListHeaderItemUI(QWidget* parent = nullptr);
  void SetText(const QString& text);
  QString GetText() const;
  int GetTag() const { return tag_; }
  void SetTag(int tag) { tag_ = tag; }
  // Pixels at the right edge that grab for a resize, and the narrowest a drag makes a column.
  static constexpr int kGripWidth = 5;
  static constexpr int kMinimumWidth = 24;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool OnGrip(const QPoint& position) const;
  QString text_;
  int tag_ = 0;
  bool resizing_ = false;
  int dragStartX_ = 0;
  int dragStartWidth_ = 0;
};

// A list of rows with columns of markup text, an optional icon per cell, an optional check box in
// column 0 and a tag per row. Notifies "itemselect" (wParam = row), "list_item_dbclick",
// "list_check_click" (wParam = row, lParam = new check state) and "headerclick" (from the header item).
class CListUI : public QWidget {
 public:
  explicit CListUI(QWidget* parent = nullptr);

  // Takes the ListHeaderItem children (in creation order) as the columns. Called by the loader.
  void AdoptHeaderItems();
  int GetColumnCount() const;
  CListHeaderItemUI* GetHeaderItem(int column) const;
  // Gives a fixed-width column a new width (header item and rows); the stretching column ignores it.
  void SetColumnWidth(int column, int width);
  int ColumnOf(const CListHeaderItemUI* item) const;
  QWidget* GetHeader() const { return header_; }
  QTreeView* GetView() const { return view_; }
  CListModel* GetModel() const { return model_; }

  int GetCount() const;
  int AddRow(const QStringList& cells, quintptr tag = 0);
  int InsertRow(int index, const QStringList& cells, quintptr tag = 0);
  void RemoveRow(int row);
  void RemoveAll();
  QString GetCellText(int row, int column) const;
  void SetCellText(int row, int column, const QString& text);
  // Image attribute drawn in the cell (relative to the cell's top-left).
  void SetCellIcon(int row, int column, const QString& attr);
  quintptr GetRowTag(int row) const;
  void SetRowTag(int row, quintptr tag);
  void SetRowTextColor(int row, const QColor& color);
  // The row's own text colour; invalid when it has none.
  QColor GetRowTextColor(int row) const;
  // Check box of a row: -1 none, 0 unchecked, 1 checked.
  void SetRowCheck(int row, int state);
  int GetRowCheck(int row) const;
  void SetRowHeight(int height);
  // A million rows: nothing is stored per row but its place in the display order; cells, icons and
  // check states come from providers that take the row's source index (0..count-1, its position
  // before any sort). Stored-row setters (texts, icons, tags, colours) do nothing on such a list; a
  // row's check state is its provider's (SetRowCheck only redraws it), and its tag is its source index.
  struct VirtualRows {
    std::function<QString(int source, int column)> cell;
    std::function<QString(int source, int column)> icon;   // image attribute, or empty
    std::function<int(int source)> check;                  // -1 none, 0, 1
  };
  void SetVirtualRows(int count, VirtualRows rows);
  void SetVirtualRows(int count, std::function<QString(int row, int column)> provider);
  bool IsVirtual() const;
  // The source index of a displayed row (a stored row: its position), -1 for none.
  int GetRowSource(int row) const;
  // Redraws every row (after the providers' answers changed).
  void RefreshRows();
  // Reorders the rows by a stable sort; the comparison gets source indices for a virtual list and
  // current row positions otherwise. Check states and the selection travel with their rows.
  void SortRows(const std::function<bool(int a, int b)>& less);
  // A virtual list's new display order, a permutation of its source indices (the caller sorted
  // them); the selection stays on its source. Ignored when it is no permutation of the right size.
  void SetRowOrder(std::vector<int> order);
  // A virtual list's display order.
  const std::vector<int>& GetRowOrder() const;

  // Several rows may be highlighted at once (Shift and Ctrl clicks); Space then ticks them all, or
  // unticks them when all are ticked ("list_check_rows"). The current row stays the one "itemselect"
  // names.
  void SetMultiSelect(bool multi);
  // The highlighted rows in ascending order (the current row alone on a single-selection list).
  std::vector<int> GetSelectedRows() const;
  // Gives the rows that have a check box the state and notifies "list_check_rows" once.
  void CheckRows(const std::vector<int>& rows, int state);

  int GetCurSel() const;
  // Selects a row (-1 clears) and notifies "itemselect" like a click does.
  void SelectItem(int row);
  void EnsureVisible(int row);
  void SetRowHidden(int row, bool hidden);
  bool IsRowHidden(int row) const;

 protected:
  void Notify(const QString& type, qintptr wParam, const QVariant& lParam = {});
  void LayoutHeader();
  bool eventFilter(QObject* watched, QEvent* event) override;

  QWidget* headerClip_ = nullptr;
  QWidget* header_ = nullptr;
  QHBoxLayout* headerLayout_ = nullptr;
  QTreeView* view_ = nullptr;
  CListModel* model_ = nullptr;
  std::vector<CListHeaderItemUI*> columns_;
  bool selecting_ = false;
  bool multiSelect_ = false;
};

// The disk list: group rows (one per disk) and child rows below them; collapsing a group hides
// its rows.
class CDiskListUI : public CListUI {
 public:
  explicit CDiskListUI(QWidget* parent = nullptr);
  int AddGroup(const QStringList& cells, quintptr tag = 0);
  // Inserted after the last row below the parent.
  int AddChild(int parentRow, const QStringList& cells, quintptr tag = 0);
  bool IsGroup(int row) const;
  int GetParentRow(int row) const;
  std::vector<int> GetChildRows(int groupRow) const;
  void SetExpanded(int groupRow, bool expanded);
  bool IsExpanded(int groupRow) const;
  // Removes a group row and every row below it.
  void RemoveGroup(int groupRow);
};

class CFileTreeUI;

// One node of a FileTree: folder button, check box and text. Its objectName names it.
class CTreeNodeUI : public QWidget {
 public:
  explicit CTreeNodeUI(QWidget* parent = nullptr);
  void SetText(const QString& text);
  QString GetText() const;
  QToolButton* GetFolderButton() const { return folder_; }
  QCheckBox* GetCheckBox() const { return check_; }
  // Image attribute of the folder button (normal, hot and selected image).
  void SetFolderImage(const QString& attr);
  QString GetFolderImage() const { return folderImage_; }

  CTreeNodeUI* GetParentNode() const { return parentNode_; }
  const std::vector<CTreeNodeUI*>& GetChildren() const { return children_; }
  CTreeNodeUI* AddChild(const QString& name, const QString& text);
  void RemoveAllChildren();
  int GetDepth() const;

  bool IsExpanded() const;
  void SetExpanded(bool expanded);
  bool IsChecked() const;
  bool IsHalfChecked() const;
  Qt::CheckState GetCheckState() const;
  // Sets the state of this check box alone, without passing it on and without a notification.
  void SetCheckStateQuiet(Qt::CheckState state);

  QVariant GetTag() const { return tag_; }
  void SetTag(const QVariant& tag) { tag_ = tag; }
  QString GetUserData() const { return userData_; }
  void SetUserData(const QString& data) { userData_ = data; }
  void SetSelected(bool selected);
  bool IsSelected() const { return selected_; }
  CFileTreeUI* GetTree() const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  friend class CFileTreeUI;
  QHBoxLayout* layout_ = nullptr;
  QWidget* indent_ = nullptr;
  QToolButton* folder_ = nullptr;
  QCheckBox* check_ = nullptr;
  QLabel* label_ = nullptr;
  QString folderImage_;
  CTreeNodeUI* parentNode_ = nullptr;
  std::vector<CTreeNodeUI*> children_;
  QVariant tag_;
  QString userData_;
  bool selected_ = false;
};

// A tree of nodes with folder buttons and tri-state check boxes. A check box change clears its
// half-checked state, gives every node below the same state, recomputes the nodes above and then
// notifies "checkboxselectchanged" from the check box. A folder button change notifies
// "itemexpand"; a click on a node selects it ("itemselect", lParam = the node).
class CFileTreeUI : public QWidget {
 public:
  explicit CFileTreeUI(QWidget* parent = nullptr);
  // Takes the TreeNode children (in creation order) as top-level nodes. Called by the loader.
  void AdoptNodes();
  const std::vector<CTreeNodeUI*>& GetRootNodes() const { return roots_; }
  CTreeNodeUI* AddRootNode(const QString& name, const QString& text);
  CTreeNodeUI* GetSelectedNode() const { return selected_; }
  void SelectNode(CTreeNodeUI* node);

  // The user's check: passes the state down, recomputes the parents, then notifies.
  void SetNodeChecked(CTreeNodeUI* node, bool checked, bool notify = true);
  // Recomputes the check state of every node above node from its children.
  void RecomputeParents(CTreeNodeUI* node);
  // Lays the node rows out again (after adding, removing, showing or hiding nodes).
  void Relayout();

 private:
  friend class CTreeNodeUI;
  void AttachNode(CTreeNodeUI* node, CTreeNodeUI* parent, int depth);
  void OnCheckClicked(CTreeNodeUI* node);
  void OnFolderToggled(CTreeNodeUI* node, bool expanded);
  void Notify(QWidget* sender, const QString& type, qintptr wParam = 0, const QVariant& lParam = {});
  void AppendRows(CTreeNodeUI* node, bool visible);

  QWidget* content_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  std::vector<CTreeNodeUI*> roots_;
  CTreeNodeUI* selected_ = nullptr;
};

}  // namespace tallow

Q_DECLARE_METATYPE(tallow::CTreeNodeUI*)
