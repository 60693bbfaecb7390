#include "Controls.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPixmap>

TImage::TImage(QWidget* parent) : QLabel(parent) {
    setScaledContents(true);
    setCursor(Qt::PointingHandCursor);
}

void TImage::SetPicture(const QImage& image) {
    picture_ = image;
    setPixmap(image.isNull() ? QPixmap() : QPixmap::fromImage(image));
}

void TImage::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && OnMouseDown) OnMouseDown();
}

void TImage::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && OnMouseUp) OnMouseUp();
}

void TImage::resizeEvent(QResizeEvent* e) { QLabel::resizeEvent(e); }

TLabel::TLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAlignment(Qt::AlignCenter);
    setCursor(Qt::PointingHandCursor);
    QFont f = font();
    f.setBold(true);
    setFont(f);
    SetFontColor(Qt::white);
}

void TLabel::SetFontColor(const QColor& c) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, c);
    setPalette(p);
}

void TLabel::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && OnMouseDown) OnMouseDown();
}

void TLabel::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && OnMouseUp) OnMouseUp();
}

void MakePictureButton(TImage* image, TLabel* label, const ButtonPictures* pictures, std::function<void()> action) {
    auto down = [=] {
        image->SetPicture(pictures->down);
        label->move(label->x(), label->y() + 1);
        label->SetFontColor(QColor(0xC0, 0xC0, 0xC0));  // clSilver
    };
    auto up = [=] {
        image->SetPicture(pictures->up);
        label->move(label->x(), label->y() - 1);
        label->SetFontColor(Qt::white);  // clWhite
        if (action) action();
    };
    image->OnMouseDown = down;
    label->OnMouseDown = down;
    image->OnMouseUp = up;
    label->OnMouseUp = up;
}

TPageControl::TPageControl(QWidget* parent) : QStackedWidget(parent) {}

int TPageControl::AddPage(QWidget* page) {
    visible_.push_back(true);
    return addWidget(page);
}

void TPageControl::SetTabVisible(int index, bool visible) {
    if (index >= 0 && index < static_cast<int>(visible_.size())) visible_[static_cast<size_t>(index)] = visible;
}

bool TPageControl::TabVisible(int index) const {
    return index >= 0 && index < static_cast<int>(visible_.size()) && visible_[static_cast<size_t>(index)];
}

void TPageControl::SetActivePageIndex(int index) {
    if (index < 0 || index >= count()) return;
    setCurrentIndex(index);
    if (OnPageShow) OnPageShow(index);
}

int TPageControl::FindNextPage(int from, bool forward) const {
    const int n = count();
    for (int i = from + (forward ? 1 : -1); i >= 0 && i < n; i += forward ? 1 : -1)
        if (TabVisible(i)) return i;
    return -1;
}

TListView::TListView(const QStringList& visibleColumns, int hiddenSubItems, QWidget* parent) : QTreeWidget(parent) {
    QStringList headers = visibleColumns;
    for (int i = 0; i < hiddenSubItems; ++i) headers << QString();
    setColumnCount(static_cast<int>(headers.size()));
    setHeaderLabels(headers);
    for (int i = static_cast<int>(visibleColumns.size()); i < headers.size(); ++i) setColumnHidden(i, true);
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformRowHeights(true);
    setIconSize(QSize(16, 16));
}

QTreeWidgetItem* TListView::AddItem(const QString& caption, const QStringList& subItems, int imageIndex) {
    auto* item = new QTreeWidgetItem(this);
    item->setText(0, caption);
    for (int k = 0; k < subItems.size() && k + 1 < columnCount(); ++k) item->setText(k + 1, subItems[k]);
    SetImageIndex(item, imageIndex);
    return item;
}

QString TListView::SubItem(const QTreeWidgetItem* item, int k) {
    if (!item || k < 0 || k + 1 >= item->columnCount()) return {};
    return item->text(k + 1);
}

void TListView::SetSubItem(QTreeWidgetItem* item, int k, const QString& value) {
    if (item && k >= 0) item->setText(k + 1, value);
}

int TListView::ImageIndex(const QTreeWidgetItem* item) {
    if (!item) return -1;
    bool ok = false;
    int v = item->data(0, Qt::UserRole).toInt(&ok);
    return ok ? v : -1;
}

void TListView::SetImageIndex(QTreeWidgetItem* item, int index) {
    if (!item) return;
    item->setData(0, Qt::UserRole, index);
    auto* view = qobject_cast<TListView*>(item->treeWidget());
    if (view && view->Images && index >= 0) item->setIcon(0, view->Images(index));
}

int TListView::SelectedIndex() const {
    QTreeWidgetItem* item = currentItem();
    if (!item || !item->isSelected()) return -1;
    return indexOfTopLevelItem(item);
}

void TListView::SelectRow(int row) {
    QTreeWidgetItem* item = topLevelItem(row);
    if (!item) return;
    setCurrentItem(item);
    item->setSelected(true);
}
