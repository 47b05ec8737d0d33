/*
 * Qt widgets for a skinned interface: a button that reports hover, a list control over a QTreeView
 * with its own header widgets, a grouped disk list, and a widget-built file tree with three-state
 * check boxes. Each control reports user actions to its enclosing CWindowUI through NotifyWindow
 * as a type string with an integer and a variant. The list's table model holds either stored rows
 * or, in virtual mode, only a display order of source indices whose cells come from provider
 * callbacks; LayoutHeader keeps the header items and the view's column widths in step. The tree
 * pushes check state down through SetNodeChecked and derives parents' states upward through
 * RecomputeParents.
 */
#include "toolkit/controls.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

#include "toolkit/toolkit.h"

namespace tallow {

namespace {

// Finds the window that owns the sender; when there is none the notification is dropped.
void NotifyWindow(QWidget* sender, const QString& type, qintptr wParam = 0, const QVariant& lParam = {}) {
  if (CWindowUI* window = CWindowUI::FromWidget(sender)) window->SendNotify(sender, type, wParam, lParam);
}

// Room taken by the check box in column 0; the delegate's drawing and the viewport's hit test both
// use left + 4 + this width.
constexpr int kCheckWidth = 18;

// A node's box: a click turns a checked box off, and an unchecked or half-checked one on (a click on
// a half-checked category takes all its files, as file managers do); the half-checked state is only
// ever set by the tree.
class TreeCheckBox : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;

 protected:
  void nextCheckState() override { setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked); }
};

}  // namespace

// ---------------------------------------------------------------- ButtonEx

CButtonExUI::CButtonExUI(QWidget* parent) : QPushButton(parent) {}

void CButtonExUI::enterEvent(QEnterEvent* event) {
  QPushButton::enterEvent(event);
  // Only enabled buttons report hover; the leave handler checks too, so a button disabled while
  // hovered sends no off-hot.
  if (isEnabled()) NotifyWindow(this, kNotifyOnHot);
}

void CButtonExUI::leaveEvent(QEvent* event) {
  QPushButton::leaveEvent(event);
  if (isEnabled()) NotifyWindow(this, kNotifyOffHot);
}

// ---------------------------------------------------------------- list model

class CListModel : public QAbstractTableModel {
 public:
  // A stored row. parent is the index of its group row in rows, or -1; check is -1 for no box, 0
  // for off and non-zero for on; group and expanded serve the disk list.
  struct Row {
    QStringList cells;
    QStringList icons;
    quintptr tag = 0;
    int parent = -1;
    int check = -1;
    bool group = false;
    bool expanded = true;
    QColor color;
  };

  // Set to the number of header items, at least one, by AdoptHeaderItems.
  int columns = 1;
  // Stored rows, or (virtual) a display order of source indices whose cells, icons and check states
  // come from the providers: a million rows cost one int each.
  std::vector<Row> rows;
  // When set, rows is empty and order maps display rows to source indices handed to source's
  // providers.
  bool isVirtual = false;
  std::vector<int> order;
  CListUI::VirtualRows source;

  int Count() const { return static_cast<int>(isVirtual ? order.size() : rows.size()); }
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : Count(); }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : columns; }
  QString Cell(int row, int column) const {
    // A virtual list without a cell, icon or check provider yields empty text, no icon and no box.
    if (isVirtual) return source.cell ? source.cell(order[row], column) : QString();
    const Row& r = rows[row];
    return column < r.cells.size() ? r.cells[column] : QString();
  }
  QString Icon(int row, int column) const {
    if (isVirtual) return source.icon ? source.icon(order[row], column) : QString();
    const Row& r = rows[row];
    return column < r.icons.size() ? r.icons[column] : QString();
  }
  int Check(int row) const {
    if (isVirtual) return source.check ? source.check(order[row]) : -1;
    return rows[row].check;
  }
  // Null for virtual rows, so the delegate falls back to its default colours and never treats them
  // as groups.
  const Row* Stored(int row) const { return isVirtual ? nullptr : &rows[row]; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= Count()) return {};
    if (role == Qt::DisplayRole) return Cell(index.row(), index.column());
    // Tooltips show the cell's markup reduced to plain text.
    if (role == Qt::ToolTipRole) return MarkupToPlain(Cell(index.row(), index.column()));
    return {};
  }
  void Changed(int row) {
    // Repaints every column of one row; out-of-range rows are ignored.
    if (row >= 0 && row < Count()) emit dataChanged(index(row, 0), index(row, columns - 1));
  }
  void ChangedAll() {
    if (Count() > 0) emit dataChanged(index(0, 0), index(Count() - 1, columns - 1));
  }
  // The change runs between begin and end of a model reset, so views drop all indices and
  // selection state around it.
  void Reset(const std::function<void()>& change) {
    beginResetModel();
    change();
    endResetModel();
  }
  // Parent links at or past the insert point shift by one; e.g. inserting at 3 turns parent 5 into
  // 6 and leaves parent 2 alone. The new row itself is skipped so the parent its caller set stays
  // as given.
  void Insert(int at, Row row) {
    beginInsertRows({}, at, at);
    rows.insert(rows.begin() + at, std::move(row));
    for (Row& r : rows)
      if (r.parent >= at && &r != &rows[at]) ++r.parent;
    endInsertRows();
  }
  // Removes a display entry only; the provider's source index simply stops appearing.
  void RemoveOrdered(int row) {
    beginRemoveRows({}, row, row);
    order.erase(order.begin() + row);
    endRemoveRows();
  }
  // Parent links past the range move down by its size and links into it become -1; e.g. removing
  // 2..4 turns parent 6 into 3 and parent 3 into -1.
  void Remove(int first, int last) {
    beginRemoveRows({}, first, last);
    rows.erase(rows.begin() + first, rows.begin() + last + 1);
    int removed = last - first + 1;
    for (Row& r : rows) {
      if (r.parent > last) r.parent -= removed;
      else if (r.parent >= first) r.parent = -1;
    }
    endRemoveRows();
  }
};

// Draws a cell: selection, check box, icon, then the markup text.
class CellDelegate : public QStyledItemDelegate {
 public:
  CellDelegate(CListUI* list) : QStyledItemDelegate(list), list_(list) {}
  // Reads row data straight from the list's model rather than from the index's roles, so stored
  // colours, groups and check states are reachable.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const CListModel* model = list_->GetModel();
    const CListModel::Row* stored = model->Stored(index.row());
    int check = model->Check(index.row());
    QRect r = option.rect;
    painter->save();
    bool selected = option.state & QStyle::State_Selected;
    bool hot = option.state & QStyle::State_MouseOver;
    // Background priority: selection, then hover, then the light group band.
    if (selected) painter->fillRect(r, QColor(0xD6, 0xEC, 0xF7));
    else if (hot) painter->fillRect(r, QColor(0xEE, 0xF6, 0xFB));
    else if (stored && stored->group) painter->fillRect(r, QColor(0xF5, 0xF7, 0xF9));
    int x = r.left() + 4;
    // The box shows only in column 0 and only when the row has a check state; its image region
    // depends on that state, with a plain rectangle when the skin image is missing.
    if (index.column() == 0 && check >= 0) {
      ImageAttr box = ParseImageAttr(check ? "file='checkbox.png' source='48,22,60,34'"
                                               : "file='checkbox.png' source='0,22,12,34'");
      QRect dst(x, r.top() + (r.height() - 12) / 2, 12, 12);
      QPixmap pix = ImageAttrPixmap(box);
      if (!pix.isNull()) painter->drawPixmap(dst, pix);
      else painter->drawRect(dst);
      x += kCheckWidth;
    }
    if (QString iconAttr = model->Icon(index.row(), index.column()); !iconAttr.isEmpty()) {
      ImageAttr icon = ParseImageAttr(iconAttr);
      // Without an explicit box the icon gets a square as tall as the row.
      QRect dest = icon.dest.isEmpty() ? QRect(0, 0, r.height(), r.height()) : icon.dest;
      // The icon's box is given for the skin's row height; centre it vertically in this row.
      int top = r.top() + std::max(0, (r.height() - dest.height()) / 2) - dest.top();
      icon.dest = dest;
      DrawImageAttr(*painter, QRect(QPoint(r.left(), top), r.size()), icon);
      // An icon at the start of the cell pushes the text to its right.
      if (dest.left() < 60) x = std::max(x, r.left() + dest.right() + 7);
    }
    // Row colour applies only to stored rows that set one; others use the default text colour.
    QColor color = stored && stored->color.isValid() ? stored->color : QColor(0x33, 0x3B, 0x44);
    QString text = model->Cell(index.row(), index.column());
    painter->setFont(option.font);
    // Text starts after the box and any leading icon and keeps 3 pixels clear of the right edge.
    PaintMarkup(*painter, QRect(x, r.top(), r.right() - x - 3, r.height()), text, color);
    painter->setPen(QColor(0xEC, 0xEF, 0xF2));
    painter->drawLine(r.bottomLeft(), r.bottomRight());
    painter->restore();
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // Height comes from the list's "_rowheight" property set by SetRowHeight, 30 pixels when unset
    // or not positive.
    s.setHeight(list_->property("_rowheight").toInt() > 0 ? list_->property("_rowheight").toInt() : 30);
    return s;
  }

 private:
  CListUI* list_;
};

// ---------------------------------------------------------------- list header item

CListHeaderItemUI::CListHeaderItemUI(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_StyledBackground);
  setMinimumHeight(28);
  setMouseTracking(true);  // the resize cursor over the right edge
}

void CListHeaderItemUI::SetText(const QString& text) {
  text_ = text;
  update();
}

QString CListHeaderItemUI::GetText() const { return text_; }

namespace {
CListUI* ListOf(const QWidget* item) {
  for (QWidget* w = item->parentWidget(); w; w = w->parentWidget())
    if (auto* list = dynamic_cast<CListUI*>(w)) return list;
  return nullptr;
}
}  // namespace

// Columns without a positive "colwidth" stretch and cannot be dragged; the grip is the last
// kGripWidth pixels plus one pixel past the right edge.
bool CListHeaderItemUI::OnGrip(const QPoint& position) const {
  // The check column (it holds the check-all box) keeps its width.
  if (property("colwidth").toInt() <= 0 || findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) return false;
  return position.x() >= width() - kGripWidth && position.x() <= width() + 1;
}

void CListHeaderItemUI::mousePressEvent(QMouseEvent* event) {
  // Global coordinates are recorded because the item itself resizes during the drag, which would
  // shift local positions.
  if (event->button() == Qt::LeftButton && OnGrip(event->position().toPoint())) {
    resizing_ = true;
    dragStartX_ = static_cast<int>(event->globalPosition().x());
    dragStartWidth_ = width();
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void CListHeaderItemUI::mouseMoveEvent(QMouseEvent* event) {
  if (resizing_) {
    CListUI* list = ListOf(this);
    // New width is the start width plus the cursor's travel, e.g. 120 + (460 - 500) = 80;
    // SetColumnWidth then clamps and relayouts.
    int width = dragStartWidth_ + static_cast<int>(event->globalPosition().x()) - dragStartX_;
    if (list) list->SetColumnWidth(list->ColumnOf(this), width);
    return;
  }
  // Outside a drag the cursor only signals whether the grip is under it.
  if (OnGrip(event->position().toPoint())) setCursor(Qt::SplitHCursor);
  else unsetCursor();
}

void CListHeaderItemUI::mouseReleaseEvent(QMouseEvent* event) {
  if (resizing_) {
    resizing_ = false;  // the end of a drag, not a click
    return;
  }
  // A header click is reported only when the button is released inside the item.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    NotifyWindow(this, kNotifyHeaderClick);
}

void CListHeaderItemUI::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // A skin background image, when set, is left to the style; otherwise a flat fill is drawn.
  QString bk = GetBkImage(this);
  if (bk.isEmpty()) {
    p.fillRect(rect(), QColor(0xF3, 0xF6, 0xF9));
  }
  // The sort direction images draw their arrow at the right end.
  p.setPen(QColor(0xDD, 0xE3, 0xE9));
  p.drawLine(rect().topRight(), rect().bottomRight());
  p.drawLine(rect().bottomLeft(), rect().bottomRight());
  QFont f = font();
  f.setBold(true);
  f.setPixelSize(12);
  p.setFont(f);
  p.setPen(QColor(0x4A, 0x55, 0x62));
  // Bold 12-pixel caption, 8 pixels in from the left and 16 from the right.
  p.drawText(rect().adjusted(8, 0, -16, 0), Qt::AlignVCenter | Qt::AlignLeft, text_);
}

// ---------------------------------------------------------------- list

CListUI::CListUI(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The header row lies in a clipping strip and moves with the rows when they scroll sideways.
  headerClip_ = new QWidget(this);
  headerClip_->setObjectName("_headerclip");
  // Resizes and shows of the strip trigger LayoutHeader through eventFilter.
  headerClip_->installEventFilter(this);
  header_ = new QWidget(headerClip_);
  header_->setObjectName("_header");
  headerLayout_ = new QHBoxLayout(header_);
  headerLayout_->setContentsMargins(0, 0, 0, 0);
  headerLayout_->setSpacing(0);
  layout->addWidget(headerClip_);
  view_ = new QTreeView(this);
  view_->setObjectName("_view");
  model_ = new CListModel;
  model_->setParent(this);
  view_->setModel(model_);
  view_->setItemDelegate(new CellDelegate(this));
  view_->setRootIsDecorated(false);
  view_->setUniformRowHeights(true);
  // The view's own header is hidden; the CListHeaderItemUI widgets take its place.
  view_->setHeaderHidden(true);
  view_->header()->setMinimumSectionSize(8);  // the columns follow the header items, however narrow
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  view_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  view_->setMouseTracking(true);
  view_->setFrameShape(QFrame::NoFrame);
  // Viewport events carry check-box clicks and double clicks to eventFilter.
  view_->viewport()->installEventFilter(this);
  layout->addWidget(view_);
  // Horizontal scrolling shifts the header widget by minus the scroll value.
  connect(view_->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int) { LayoutHeader(); });
  // Reports the new current row as an item select, which Notify suppresses while selecting_ is
  // set.
  connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current, const QModelIndex&) {
            if (current.isValid()) {
              // A list of several highlighted rows leaves the highlighting to the view.
              if (!multiSelect_)
                view_->selectionModel()->select(current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
              Notify(kNotifyItemSelect, current.row());
            }
          });
  // The view itself is filtered for the Space key.
  view_->installEventFilter(this);
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QModelIndex index = view_->indexAt(at);
    // A right-click on empty space reports row -1; the position is given in global coordinates.
    Notify(kNotifyListMenu, index.isValid() ? index.row() : -1, view_->viewport()->mapToGlobal(at));
  });
}

void CListUI::AdoptHeaderItems() {
  // The controls have no meta-objects of their own, so the children are told apart by dynamic_cast.
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    auto* item = dynamic_cast<CListHeaderItemUI*>(child);
    if (!item) continue;
    int width = item->property("colwidth").toInt();
    if (width > 0) item->setFixedWidth(width);
    else item->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    item->setParent(header_);
    headerLayout_->addWidget(item);
    item->installEventFilter(this);
    // A control inside the item (the check-all box) sits at its left.
    for (QWidget* child : item->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->move(5, (28 - 16) / 2);
    columns_.push_back(item);
    item->show();
  }
  // With no header items the strip is hidden and the model keeps a single column.
  if (columns_.empty()) headerClip_->hide();
  int height = 28;
  // Strip height is the tallest item's minimum height, never below 28.
  for (CListHeaderItemUI* item : columns_) height = std::max(height, item->minimumHeight());
  headerClip_->setFixedHeight(height);
  LayoutHeader();
  QString headerName = property("header").toString();
  if (!headerName.isEmpty()) header_->setObjectName(headerName);
  // Done as a model reset so the view picks up the new column count.
  model_->Reset([this] { model_->columns = std::max<int>(1, columns_.size()); });
  int h = property("rowheight").toInt();
  if (h > 0) SetRowHeight(h);
}

void CListUI::LayoutHeader() {
  int total = 0;
  for (CListHeaderItemUI* item : columns_) {
    int w = item->property("colwidth").toInt();
    total += w > 0 ? w : 80;  // the last, stretching column keeps some room
  }
  // The header is at least as wide as the visible area beside the vertical scroll bar, so the
  // stretching column fills the rest.
  int room = headerClip_->width();
  if (view_->verticalScrollBar()->isVisible()) room -= view_->verticalScrollBar()->width();
  header_->setGeometry(-view_->horizontalScrollBar()->value(), 0, std::max(total, room), headerClip_->height());
  headerLayout_->activate();
  // Copied after the layout runs, so the stretching column's final width reaches the view.
  for (size_t i = 0; i < columns_.size(); ++i) view_->setColumnWidth(static_cast<int>(i), columns_[i]->width());
}

void CListUI::SetColumnWidth(int column, int width) {
  CListHeaderItemUI* item = GetHeaderItem(column);
  // Only fixed-width columns resize; the width is clamped to kMinimumWidth and stored back in
  // "colwidth" so LayoutHeader sums the new value.
  if (!item || item->property("colwidth").toInt() <= 0) return;
  width = std::max(width, CListHeaderItemUI::kMinimumWidth);
  item->setProperty("colwidth", width);
  item->setFixedWidth(width);
  LayoutHeader();
}

int CListUI::ColumnOf(const CListHeaderItemUI* item) const {
  auto it = std::find(columns_.begin(), columns_.end(), item);
  return it == columns_.end() ? -1 : static_cast<int>(it - columns_.begin());
}

int CListUI::GetColumnCount() const { return model_->columns; }
CListHeaderItemUI* CListUI::GetHeaderItem(int column) const {
  return column >= 0 && column < static_cast<int>(columns_.size()) ? columns_[column] : nullptr;
}

int CListUI::GetCount() const { return model_->Count(); }
bool CListUI::IsVirtual() const { return model_->isVirtual; }

int CListUI::AddRow(const QStringList& cells, quintptr tag) { return InsertRow(GetCount(), cells, tag); }

int CListUI::InsertRow(int index, const QStringList& cells, quintptr tag) {
  if (model_->isVirtual) RemoveAll();  // stored rows replace a virtual list
  // Out-of-range positions are clamped, so -1 inserts first and a large index appends.
  index = std::clamp(index, 0, GetCount());
  CListModel::Row row;
  row.cells = cells;
  row.tag = tag;
  model_->Insert(index, std::move(row));
  return index;
}

void CListUI::RemoveRow(int row) {
  // A virtual row is removed from the display order only.
  if (model_->isVirtual) {
    if (row < 0 || row >= GetCount()) return;
    model_->RemoveOrdered(row);
    return;
  }
  if (row >= 0 && row < GetCount()) model_->Remove(row, row);
}

void CListUI::RemoveAll() {
  model_->Reset([this] {
    model_->rows.clear();
    model_->order.clear();
    // Releases the order's memory, which for a large virtual list is one int per row.
    model_->order.shrink_to_fit();
    model_->isVirtual = false;
    model_->source = {};
  });
}

QString CListUI::GetCellText(int row, int column) const {
  return row >= 0 && row < GetCount() ? model_->Cell(row, column) : QString();
}

void CListUI::SetCellText(int row, int column, const QString& text) {
  // Stored rows only; the cell list is padded, e.g. one cell and column 3 appends three empty
  // strings first.
  if (row < 0 || row >= GetCount() || model_->isVirtual) return;
  QStringList& cells = model_->rows[row].cells;
  while (cells.size() <= column) cells.append(QString());
  cells[column] = text;
  model_->Changed(row);
}

void CListUI::SetCellIcon(int row, int column, const QString& attr) {
  if (row < 0 || row >= GetCount() || model_->isVirtual) return;
  QStringList& icons = model_->rows[row].icons;
  while (icons.size() <= column) icons.append(QString());
  icons[column] = attr;
  model_->Changed(row);
}

quintptr CListUI::GetRowTag(int row) const {
  if (row < 0 || row >= GetCount()) return 0;
  // A virtual row's tag is its source index.
  return model_->isVirtual ? static_cast<quintptr>(model_->order[row]) : model_->rows[row].tag;
}
void CListUI::SetRowTag(int row, quintptr tag) {
  if (row >= 0 && row < GetCount() && !model_->isVirtual) model_->rows[row].tag = tag;
}

void CListUI::SetRowTextColor(int row, const QColor& color) {
  if (row < 0 || row >= GetCount() || model_->isVirtual) return;
  model_->rows[row].color = color;
  model_->Changed(row);
}

QColor CListUI::GetRowTextColor(int row) const {
  return row < 0 || row >= GetCount() ? QColor() : model_->rows[row].color;
}

void CListUI::SetRowCheck(int row, int state) {
  if (row < 0 || row >= GetCount()) return;
  // Either way the row is repainted so the view reflects the current state.
  if (!model_->isVirtual) model_->rows[row].check = state;  // a virtual row's state is its provider's
  model_->Changed(row);
}

int CListUI::GetRowCheck(int row) const { return row >= 0 && row < GetCount() ? model_->Check(row) : -1; }

int CListUI::GetRowSource(int row) const {
  if (row < 0 || row >= GetCount()) return -1;
  // For stored rows the display position is the source index.
  return model_->isVirtual ? model_->order[row] : row;
}

void CListUI::RefreshRows() { model_->ChangedAll(); }

void CListUI::SetRowHeight(int height) {
  setProperty("_rowheight", height);
  // Forces the view to ask the delegate's sizeHint again with the new height.
  view_->doItemsLayout();
}

void CListUI::SetVirtualRows(int count, std::function<QString(int, int)> provider) {
  VirtualRows rows;
  rows.cell = std::move(provider);
  SetVirtualRows(count, std::move(rows));
}

void CListUI::SetVirtualRows(int count, VirtualRows rows) {
  model_->Reset([&] {
    model_->rows.clear();
    // Identity order 0..count-1; a negative count gives an empty list.
    model_->order.resize(std::max(0, count));
    std::iota(model_->order.begin(), model_->order.end(), 0);
    model_->isVirtual = true;
    model_->source = std::move(rows);
  });
}

void CListUI::SortRows(const std::function<bool(int, int)>& less) {
  // The current row is remembered by its source index and restored after sorting; selecting_ keeps
  // the resets and setCurrentIndex from reporting item selects.
  int current = GetCurSel();
  int currentSource = current >= 0 ? GetRowSource(current) : -1;
  int newCurrent = -1;
  selecting_ = true;
  if (model_->isVirtual) {
    // The order is sorted in place: the comparison sees source indices.
    model_->Reset([&] { std::stable_sort(model_->order.begin(), model_->order.end(), less); });
    if (currentSource >= 0)
      for (size_t i = 0; i < model_->order.size(); ++i)
        if (model_->order[i] == currentSource) newCurrent = static_cast<int>(i);
  } else {
    // For stored rows a permutation is sorted first, so less sees original row indices and runs
    // before any row is moved.
    std::vector<int> order(model_->rows.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), less);
    std::vector<CListModel::Row> sorted;
    sorted.reserve(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
      sorted.push_back(std::move(model_->rows[order[i]]));
      // Where the old current row landed, e.g. order {2,0,1} with current 0 gives newCurrent 1.
      if (order[i] == current) newCurrent = static_cast<int>(i);
    }
    model_->Reset([&] { model_->rows = std::move(sorted); });
  }
  if (newCurrent >= 0) view_->setCurrentIndex(model_->index(newCurrent, 0));
  selecting_ = false;
}

void CListUI::SetRowOrder(std::vector<int> order) {
  // Only for virtual lists and only when the new order has the same length as the current one.
  if (!model_->isVirtual || order.size() != model_->order.size()) return;
  int current = GetCurSel();
  int currentSource = current >= 0 ? GetRowSource(current) : -1;
  selecting_ = true;
  model_->Reset([&] { model_->order = std::move(order); });
  if (currentSource >= 0) {
    auto it = std::find(model_->order.begin(), model_->order.end(), currentSource);
    if (it != model_->order.end()) view_->setCurrentIndex(model_->index(static_cast<int>(it - model_->order.begin()), 0));
  }
  selecting_ = false;
}

const std::vector<int>& CListUI::GetRowOrder() const { return model_->order; }

void CListUI::SetMultiSelect(bool multi) {
  multiSelect_ = multi;
  view_->setSelectionMode(multi ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

std::vector<int> CListUI::GetSelectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& index : view_->selectionModel()->selectedRows()) rows.push_back(index.row());
  // Rows come back in ascending order whatever order the selection holds.
  std::sort(rows.begin(), rows.end());
  return rows;
}

void CListUI::CheckRows(const std::vector<int>& rows, int state) {
  QList<int> changed;
  for (int row : rows) {
    int check = GetRowCheck(row);
    // Rows without a box or already in the wanted state are skipped; for virtual rows the
    // listener, given the changed rows, must update its provider.
    if (check < 0 || check == state) continue;
    if (!model_->isVirtual) model_->rows[row].check = state;
    changed.push_back(row);
  }
  if (changed.isEmpty()) return;
  Notify(kNotifyListCheckRows, state, QVariant::fromValue(changed));
  RefreshRows();
}

int CListUI::GetCurSel() const {
  QModelIndex current = view_->currentIndex();
  // The current row counts only while it is selected, so after clearSelection this returns -1 even
  // if a current index remains.
  return current.isValid() && view_->selectionModel()->isRowSelected(current.row(), {}) ? current.row() : -1;
}

void CListUI::SelectItem(int row) {
  if (row < 0 || row >= GetCount()) {
    view_->clearSelection();
    view_->setCurrentIndex({});
    return;
  }
  // Selecting the already selected row still notifies, because the selection model emits nothing
  // in that case.
  if (GetCurSel() == row) {
    Notify(kNotifyItemSelect, row);
    return;
  }
  view_->setCurrentIndex(model_->index(row, 0));  // notifies through the selection model
}

void CListUI::EnsureVisible(int row) {
  if (row >= 0 && row < GetCount()) view_->scrollTo(model_->index(row, 0));
}

void CListUI::SetRowHidden(int row, bool hidden) {
  if (row >= 0 && row < GetCount()) view_->setRowHidden(row, {}, hidden);
}

bool CListUI::IsRowHidden(int row) const { return view_->isRowHidden(row, {}); }

void CListUI::Notify(const QString& type, qintptr wParam, const QVariant& lParam) {
  // Item selects raised while sorting or reordering are swallowed.
  if (selecting_ && type == kNotifyItemSelect) return;
  NotifyWindow(this, type, wParam, lParam);
}

bool CListUI::eventFilter(QObject* watched, QEvent* event) {
  if (!view_ || !model_) return QWidget::eventFilter(watched, event);  // still being built
  if (watched == view_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space &&
      static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
    // Space ticks the highlighted rows, or unticks them when every one is ticked.
    std::vector<int> rows = GetSelectedRows();
    bool allChecked = true;
    bool any = false;
    for (int row : rows) {
      int check = GetRowCheck(row);
      if (check < 0) continue;
      any = true;
      allChecked = allChecked && check == 1;
    }
    // E.g. two ticked rows and one unticked: allChecked is false, so all three are ticked. The key
    // is consumed even when no row has a box.
    if (any) CheckRows(rows, allChecked ? 0 : 1);
    return true;
  }
  if (watched == view_->viewport()) {
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
      auto* e = static_cast<QMouseEvent*>(event);
      QModelIndex index = view_->indexAt(e->position().toPoint());
      if (index.isValid() && e->button() == Qt::LeftButton) {
        int row = index.row();
        QRect cell = view_->visualRect(model_->index(row, 0));
        int check = model_->Check(row);
        // The hit area matches the delegate's box position; a press left of it toggles instead of
        // selecting.
        bool onCheck = check >= 0 && e->position().x() < cell.left() + 4 + kCheckWidth;
        if (onCheck) {
          // For virtual rows SetRowCheck only repaints, so the listener must store the new state.
          int state = check ? 0 : 1;
          SetRowCheck(row, state);
          Notify(kNotifyListCheckClick, row, state);
          // Consumed so a click on the box does not move the selection.
          return true;
        }
        if (event->type() == QEvent::MouseButtonDblClick) {
          Notify(kNotifyListItemDbClick, row);
          return true;
        }
      }
    }
  } else if (watched == headerClip_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
    LayoutHeader();
  } else if (event->type() == QEvent::Resize) {
    for (size_t i = 0; i < columns_.size(); ++i) view_->setColumnWidth(static_cast<int>(i), columns_[i]->width());
  }
  return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- disk list

CDiskListUI::CDiskListUI(QWidget* parent) : CListUI(parent) {}

int CDiskListUI::AddGroup(const QStringList& cells, quintptr tag) {
  int row = AddRow(cells, tag);
  // Group rows get the grey band and may be expanded or collapsed.
  model_->rows[row].group = true;
  // A group row's caption may use the whole width of the row.
  bool othersEmpty = true;
  for (int c = 1; c < cells.size(); ++c) othersEmpty = othersEmpty && cells[c].isEmpty();
  // Spanned only when every cell after the first is empty.
  if (othersEmpty) view_->setFirstColumnSpanned(row, {}, true);
  return row;
}

int CDiskListUI::AddChild(int parentRow, const QStringList& cells, quintptr tag) {
  // An invalid parent appends a plain row.
  if (parentRow < 0 || parentRow >= GetCount()) return AddRow(cells, tag);
  int at = parentRow + 1;
  while (at < GetCount() && model_->rows[at].parent == parentRow) ++at;
  CListModel::Row row;
  row.cells = cells;
  row.tag = tag;
  row.parent = parentRow;
  model_->Insert(at, std::move(row));
  // A child added under a collapsed group starts hidden.
  SetRowHidden(at, !model_->rows[parentRow].expanded);
  return at;
}

bool CDiskListUI::IsGroup(int row) const { return row >= 0 && row < GetCount() && model_->rows[row].group; }
int CDiskListUI::GetParentRow(int row) const { return row >= 0 && row < GetCount() ? model_->rows[row].parent : -1; }

std::vector<int> CDiskListUI::GetChildRows(int groupRow) const {
  std::vector<int> rows;
  for (int i = 0; i < GetCount(); ++i)
    if (model_->rows[i].parent == groupRow && groupRow >= 0) rows.push_back(i);
  return rows;
}

void CDiskListUI::SetExpanded(int groupRow, bool expanded) {
  if (!IsGroup(groupRow)) return;
  model_->rows[groupRow].expanded = expanded;
  // A row shows when every group above it is expanded.
  for (int i = 0; i < GetCount(); ++i) {
    bool visible = true;
    // Each row's whole parent chain is checked, so a collapsed outer group hides rows in expanded
    // inner ones.
    for (int p = model_->rows[i].parent; p >= 0; p = model_->rows[p].parent) visible = visible && model_->rows[p].expanded;
    SetRowHidden(i, !visible);
  }
}

bool CDiskListUI::IsExpanded(int groupRow) const { return IsGroup(groupRow) && model_->rows[groupRow].expanded; }

void CDiskListUI::RemoveGroup(int groupRow) {
  if (groupRow < 0 || groupRow >= GetCount()) return;
  int last = groupRow;
  while (last + 1 < GetCount() && model_->rows[last + 1].parent == groupRow) ++last;
  model_->Remove(groupRow, last);
}

// ---------------------------------------------------------------- tree node

CTreeNodeUI::CTreeNodeUI(QWidget* parent) : QWidget(parent) {
  // A node is a 28-pixel row (indent, expand button, check box, label) above a container for its
  // child nodes; the container stays hidden until the node is expanded and has children.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* row = new QWidget(this);
  row->setObjectName("_row");
  row->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  layout_ = new QHBoxLayout(row);
  layout_->setContentsMargins(4, 0, 6, 0);
  layout_->setSpacing(4);
  indent_ = new QWidget(row);
  indent_->setFixedWidth(0);
  folder_ = new QToolButton(row);
  folder_->setObjectName("_folder");
  folder_->setProperty("internal", true);
  // The expand button's checked state is the node's expanded state; nodes start expanded.
  folder_->setCheckable(true);
  folder_->setChecked(true);
  folder_->setAutoRaise(true);
  folder_->setFixedSize(20, 20);
  folder_->setIconSize(QSize(16, 16));
  check_ = new TreeCheckBox(row);
  check_->setObjectName("_check");
  check_->setProperty("internal", true);
  label_ = new QLabel(row);
  label_->setObjectName("_text");
  layout_->addWidget(indent_);
  layout_->addWidget(folder_);
  layout_->addWidget(check_);
  layout_->addWidget(label_, 1);
  row->setFixedHeight(28);
  outer->addWidget(row);
  auto* children = new QWidget(this);
  children->setObjectName("_children");
  auto* childLayout = new QVBoxLayout(children);
  childLayout->setContentsMargins(0, 0, 0, 0);
  childLayout->setSpacing(0);
  outer->addWidget(children);
  children->hide();
  SetFolderImage({});
  connect(check_, &QCheckBox::clicked, this, [this](bool) {
    if (CFileTreeUI* tree = GetTree()) tree->OnCheckClicked(this);
  });
  connect(folder_, &QToolButton::toggled, this, [this](bool on) {
    // The default image is refreshed so the expand and collapse pictures follow the new state.
    findChild<QWidget*>("_children", Qt::FindDirectChildrenOnly)->setVisible(on && !children_.empty());
    if (folderImage_.isEmpty()) SetFolderImage({});
    if (CFileTreeUI* tree = GetTree()) tree->OnFolderToggled(this, on);
  });
}

void CTreeNodeUI::SetText(const QString& text) {
  // Text containing '{' is treated as markup; the raw text is kept in "_text" for GetText.
  label_->setText(text.contains('{') ? MarkupToHtml(text) : text);
  setProperty("_text", text);
}

QString CTreeNodeUI::GetText() const { return property("_text").toString(); }

void CTreeNodeUI::SetFolderImage(const QString& attr) {
  folderImage_ = attr;
  QPixmap pix;
  if (!attr.isEmpty()) {
    pix = ImageAttrPixmap(ParseImageAttr(attr));
    if (!pix.isNull()) pix = pix.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  } else {
    // With no custom image the skin's expand or collapse picture is chosen from the current state.
    pix = SkinImage(IsExpanded() ? "tree_expand.png" : "tree_collapse.png", QSize(16, 16));
  }
  folder_->setIcon(QIcon(pix));
}

CTreeNodeUI* CTreeNodeUI::AddChild(const QString& name, const QString& text) {
  auto* node = new CTreeNodeUI(nullptr);
  node->setObjectName(name);
  node->SetText(text);
  // The node is attached only when this node sits inside a CFileTreeUI.
  if (CFileTreeUI* tree = GetTree()) tree->AttachNode(node, this, GetDepth() + 1);
  return node;
}

void CTreeNodeUI::RemoveAllChildren() {
  CFileTreeUI* tree = GetTree();
  for (CTreeNodeUI* child : children_) {
    // The tree's selection is cleared first if it points at a removed child.
    if (tree && tree->selected_ == child) tree->selected_ = nullptr;
    child->hide();
    child->deleteLater();
    // Deletion waits for the event loop, while unparenting takes the child out of the widget tree
    // at once.
    child->setParent(nullptr);
  }
  children_.clear();
  findChild<QWidget*>("_children", Qt::FindDirectChildrenOnly)->hide();
}

int CTreeNodeUI::GetDepth() const {
  int depth = 0;
  for (CTreeNodeUI* p = parentNode_; p; p = p->parentNode_) ++depth;
  return depth;
}

bool CTreeNodeUI::IsExpanded() const { return folder_->isChecked(); }
void CTreeNodeUI::SetExpanded(bool expanded) { folder_->setChecked(expanded); }
bool CTreeNodeUI::IsChecked() const { return check_->checkState() != Qt::Unchecked; }
bool CTreeNodeUI::IsHalfChecked() const { return check_->checkState() == Qt::PartiallyChecked; }
Qt::CheckState CTreeNodeUI::GetCheckState() const { return check_->checkState(); }
// setCheckState emits no clicked signal, so this never re-enters OnCheckClicked.
void CTreeNodeUI::SetCheckStateQuiet(Qt::CheckState state) { check_->setCheckState(state); }

void CTreeNodeUI::SetSelected(bool selected) {
  selected_ = selected;
  QWidget* row = findChild<QWidget*>("_row", Qt::FindDirectChildrenOnly);
  // Selection is shown by a style sheet on the node's row widget.
  row->setStyleSheet(selected ? "#_row { background: #D6ECF7; border-radius: 4px; }" : QString());
}

CFileTreeUI* CTreeNodeUI::GetTree() const {
  for (QWidget* w = parentWidget(); w; w = w->parentWidget())
    if (auto* tree = dynamic_cast<CFileTreeUI*>(w)) return tree;
  return nullptr;
}

void CTreeNodeUI::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton)
    if (CFileTreeUI* tree = GetTree()) tree->SelectNode(this);
}

void CTreeNodeUI::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) SetExpanded(!IsExpanded());
}

void CTreeNodeUI::paintEvent(QPaintEvent* event) { QWidget::paintEvent(event); }

// ---------------------------------------------------------------- tree

CFileTreeUI::CFileTreeUI(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("_scroll");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  content_ = new QWidget;
  content_->setObjectName("_content");
  rows_ = new QVBoxLayout(content_);
  rows_->setContentsMargins(4, 4, 4, 4);
  rows_->setSpacing(0);
  // The trailing stretch keeps nodes at the top; roots are inserted before it.
  rows_->addStretch(1);
  scroll->setWidget(content_);
  layout->addWidget(scroll);
}

void CFileTreeUI::AdoptNodes() {
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    auto* node = dynamic_cast<CTreeNodeUI*>(child);
    if (!node) continue;
    // Nodes explicitly hidden beforehand are hidden again, because AttachNode shows every node.
    bool hidden = node->testAttribute(Qt::WA_WState_ExplicitShowHide) && node->testAttribute(Qt::WA_WState_Hidden);
    AttachNode(node, nullptr, 0);
    if (hidden) node->hide();
  }
}

CTreeNodeUI* CFileTreeUI::AddRootNode(const QString& name, const QString& text) {
  auto* node = new CTreeNodeUI(nullptr);
  node->setObjectName(name);
  node->SetText(text);
  AttachNode(node, nullptr, 0);
  return node;
}

void CFileTreeUI::AttachNode(CTreeNodeUI* node, CTreeNodeUI* parent, int depth) {
  node->parentNode_ = parent;
  // 18 pixels of indent per depth level.
  node->indent_->setFixedWidth(depth * 18);
  if (parent) {
    QWidget* box = parent->findChild<QWidget*>("_children", Qt::FindDirectChildrenOnly);
    static_cast<QVBoxLayout*>(box->layout())->addWidget(node);
    parent->children_.push_back(node);
    box->setVisible(parent->IsExpanded());
    // A new child takes its parent's state, so the parent's state stays true.
    node->SetCheckStateQuiet(parent->GetCheckState() == Qt::Checked ? Qt::Checked : Qt::Unchecked);
    RecomputeParents(node);
  } else {
    rows_->insertWidget(rows_->count() - 1, node);
    roots_.push_back(node);
  }
  node->show();
}

void CFileTreeUI::SelectNode(CTreeNodeUI* node) {
  // The previous node is unselected first; a null node clears the selection without notifying.
  if (selected_ && selected_ != node) selected_->SetSelected(false);
  selected_ = node;
  if (!node) return;
  node->SetSelected(true);
  Notify(this, kNotifyItemSelect, 0, QVariant::fromValue(node));
}

void CFileTreeUI::SetNodeChecked(CTreeNodeUI* node, bool checked, bool notify) {
  if (!node) return;
  Qt::CheckState state = checked ? Qt::Checked : Qt::Unchecked;
  // The whole subtree gets the new state by an explicit stack, then ancestors are recalculated.
  std::vector<CTreeNodeUI*> todo{node};
  while (!todo.empty()) {
    CTreeNodeUI* n = todo.back();
    todo.pop_back();
    n->SetCheckStateQuiet(state);
    for (CTreeNodeUI* c : n->children_) todo.push_back(c);
  }
  RecomputeParents(node);
  // The notification is sent from the node's check box widget, with the node as the variant.
  if (notify) Notify(node->check_, kNotifyCheckBoxSelectChanged, checked ? 1 : 0, QVariant::fromValue(node));
}

void CFileTreeUI::RecomputeParents(CTreeNodeUI* node) {
  for (CTreeNodeUI* p = node ? node->parentNode_ : nullptr; p; p = p->parentNode_) {
    int checked = 0, unchecked = 0;
    for (CTreeNodeUI* c : p->children_) {
      Qt::CheckState s = c->GetCheckState();
      if (s == Qt::Checked) ++checked;
      else if (s == Qt::Unchecked) ++unchecked;
    }
    int all = static_cast<int>(p->children_.size());
    // Ancestors are recomputed from the nearest up: all children Checked gives Checked, all
    // Unchecked gives Unchecked, anything else (e.g. two ticked and one not) gives
    // PartiallyChecked.
    p->SetCheckStateQuiet(checked == all ? Qt::Checked : unchecked == all ? Qt::Unchecked : Qt::PartiallyChecked);
  }
}

void CFileTreeUI::Relayout() { content_->adjustSize(); }

void CFileTreeUI::OnCheckClicked(CTreeNodeUI* node) {
  // A click clears the half-checked state: the box is now plainly on or off.
  SetNodeChecked(node, node->check_->checkState() != Qt::Unchecked, true);
}

void CFileTreeUI::OnFolderToggled(CTreeNodeUI* node, bool expanded) {
  // Reported from the node's expand button, with 1 for expanded and the node as the variant.
  Notify(node->folder_, kNotifyItemExpand, expanded ? 1 : 0, QVariant::fromValue(node));
}

void CFileTreeUI::Notify(QWidget* sender, const QString& type, qintptr wParam, const QVariant& lParam) {
  NotifyWindow(sender, type, wParam, lParam);
}

void CFileTreeUI::AppendRows(CTreeNodeUI*, bool) {}

}  // namespace tallow
