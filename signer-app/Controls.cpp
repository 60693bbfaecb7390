/*
 * Supplies the widgets and event filters that the forms are built from: a picture button with its
 * caption, tool tips for cut-off texts, an Enter key action, a page stack and a list view. A
 * picture button is two widgets, where the caption label passes its mouse events to the image
 * below it, so that the image alone decides what a press is. The tool tip and Enter helpers are
 * filter objects owned by the widget they serve. The page stack keeps a visibility flag beside
 * each page, and the list view keeps its sub-items and image numbers in the tree items themselves.
 */
#include "Controls.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QAbstractItemView>
#include <QToolTip>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

TImage::TImage(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QAbstractButton::pressed, this, [this] {
        if (OnMouseDown) OnMouseDown();
    });
    connect(this, &QAbstractButton::released, this, [this] {
        if (OnMouseUp) OnMouseUp();
    });
    // Qt emits released before clicked, so OnMouseUp has put the raised picture back before
    // OnClick runs, even when the action opens a dialog and returns late.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (OnClick) OnClick();
    });
}

void TImage::SetPicture(const QImage& image) {
    picture_ = image;
    update();
}

void TImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!picture_.isNull()) painter.drawImage(rect(), picture_);
    if (hasFocus()) {
        // The focus frame: a dotted line in the caption's white, inside the
        // picture's border, seen on the dark picture.
        painter.setPen(QPen(Qt::white, 1, Qt::DotLine));
        // A one-pixel pen draws one pixel beyond the rectangle's width and height, hence 4 on the
        // right and bottom against 3 on the left and top: in a width of 100 the frame runs from 3
        // to 96, three pixels from either edge.
        painter.drawRect(rect().adjusted(3, 3, -4, -4));
    }
}

void TImage::keyPressEvent(QKeyEvent* e) {
    // Space is the button's own key; Enter presses it as well.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && e->modifiers() == Qt::NoModifier) {
        // click() goes through pressed, released and clicked, so the keyboard runs the same three
        // handlers as the mouse. Repeats of a held key are accepted without a click, so the action
        // runs once.
        if (!e->isAutoRepeat()) click();
        e->accept();
        return;
    }
    QAbstractButton::keyPressEvent(e);
}

TLabel::TLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAlignment(Qt::AlignCenter);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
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

// Keeps the button's own text equal to the caption, though the image never paints it.
// QLabel::setText is not virtual, so a call through a QLabel pointer would skip the button.
void TLabel::setText(const QString& text) {
    QLabel::setText(text);
    if (Button) Button->setText(text);
}

// The position is recomputed for the button, because it decides by its own coordinates whether the
// mouse is over it. The accepted flag is handed back so that Qt treats the label's event as the
// button treated the copy.
void TLabel::Forward(QMouseEvent* e) {
    if (!Button) {
        e->ignore();
        return;
    }
    const QPointF at = Button->mapFromGlobal(e->globalPosition());
    QMouseEvent copy(e->type(), at, at, e->globalPosition(), e->button(), e->buttons(), e->modifiers(),
                     e->pointingDevice());
    QCoreApplication::sendEvent(Button, &copy);
    e->setAccepted(copy.isAccepted());
}

void TLabel::mousePressEvent(QMouseEvent* e) { Forward(e); }
void TLabel::mouseMoveEvent(QMouseEvent* e) { Forward(e); }
void TLabel::mouseReleaseEvent(QMouseEvent* e) { Forward(e); }
// The second press of a quick double click arrives as this event, and without it the button would
// miss that press.
void TLabel::mouseDoubleClickEvent(QMouseEvent* e) { Forward(e); }

// The handlers keep plain pointers, so the label and the pictures must live as long as the image
// can be pressed. The pictures are read at each press, not copied here.
void MakePictureButton(TImage* image, TLabel* label, const ButtonPictures* pictures, std::function<void()> action) {
    label->Button = image;
    image->setText(label->text());
    image->OnMouseDown = [=] {
        image->SetPicture(pictures->down);
        // Undone by the opposite move in OnMouseUp. Dragging off a held button emits released and
        // dragging back emits pressed, so the two moves stay paired.
        label->move(label->x(), label->y() + 1);
        label->SetFontColor(QColor(0xC0, 0xC0, 0xC0));  // clSilver
    };
    image->OnMouseUp = [=] {
        image->SetPicture(pictures->up);
        label->move(label->x(), label->y() - 1);
        label->SetFontColor(Qt::white);  // clWhite
    };
    image->OnClick = std::move(action);
}

namespace {

// The tool tip of cut-off texts, for the viewport of an item view or a label.
class FullTextToolTip : public QObject {
public:
    // Either the view or the label is given and the other is null; eventFilter chooses its way of
    // measuring by that.
    FullTextToolTip(QAbstractItemView* view, QLabel* label, QObject* parent)
        : QObject(parent), view_(view), label_(label) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::ToolTip) return QObject::eventFilter(watched, e);
        auto* help = static_cast<QHelpEvent*>(e);
        QString text;
        QRect area;
        if (view_) {
            // The event's position fits indexAt only because the filter sits on the viewport,
            // whose coordinates both use.
            const QModelIndex index = view_->indexAt(help->pos());
            if (index.isValid() && CutOff(index)) {
                text = index.data(Qt::DisplayRole).toString();
                area = view_->visualRect(index);
            }
        } else if (label_) {
            const QRect room = label_->contentsRect();
            const QString shown = label_->text();
            // The width is measured as a single line, which says nothing about a label that wraps,
            // so such labels get no tip.
            if (!label_->wordWrap() && label_->fontMetrics().horizontalAdvance(shown) > room.width()) {
                text = shown;
                area = room;
            }
        }
        QWidget* w = static_cast<QWidget*>(watched);
        // Hiding removes a tip left from a neighbouring cell. The area passed to showText makes Qt
        // drop the tip once the mouse leaves that cell or label.
        if (text.isEmpty()) QToolTip::hideText();
        else QToolTip::showText(help->globalPos(), text, w, area);
        return true;
    }

private:
    // Whether the item's text needs more room than its cell shows: the cell
    // may be narrow, or reach past the edge of a list that scrolls sideways.
    bool CutOff(const QModelIndex& index) const {
        const QString text = index.data(Qt::DisplayRole).toString();
        if (text.isEmpty()) return false;
        if (text.contains('\n')) return true;  // shown on one line
        QStyleOptionViewItem option;
        option.initFrom(view_);
        option.font = view_->font();
        const int icon = view_->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view_);
        option.decorationSize = view_->iconSize().isValid() ? view_->iconSize() : QSize(icon, icon);
        // The delegate's size hint includes the icon and margins as well as the text, so it can be
        // compared with the cell's whole width.
        const int needed = view_->itemDelegateForIndex(index)->sizeHint(option, index).width();
        // Only the part of the cell inside the viewport counts: a cell 200 wide with 120 in sight
        // cuts off a text that needs 150.
        return needed > view_->visualRect(index).intersected(view_->viewport()->rect()).width();
    }

    QAbstractItemView* view_;
    QLabel* label_;
};

}  // namespace

void ShowFullTextOnHover(QAbstractItemView* view) {
    view->viewport()->installEventFilter(new FullTextToolTip(view, nullptr, view));
}

void ShowFullTextOnHover(QLabel* label) { label->installEventFilter(new FullTextToolTip(nullptr, label, label)); }

namespace {

class EnterKeyAction : public QObject {
public:
    EnterKeyAction(std::function<void()> action, QObject* parent) : QObject(parent), action_(std::move(action)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::KeyPress) return QObject::eventFilter(watched, e);
        auto* key = static_cast<QKeyEvent*>(e);
        // The Enter key of the keypad carries the keypad modifier; masking it out lets both keys
        // count as pressed without modifiers.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || mods != Qt::NoModifier)
            return QObject::eventFilter(watched, e);
        if (!key->isAutoRepeat() && action_) action_();
        // The key ends here, repeats included, so neither the widget nor a default button of its
        // dialog acts on it too.
        return true;
    }

private:
    std::function<void()> action_;
};

}  // namespace

void OnEnterKey(QWidget* w, std::function<void()> action) {
    // Qt asks the filter installed last first, and this one consumes the key, so a second call for
    // the same widget replaces the earlier action in effect.
    w->installEventFilter(new EnterKeyAction(std::move(action), w));
}

TPageControl::TPageControl(QWidget* parent) : QStackedWidget(parent) {}

// Pages must be added through here, at the end: the flag's position in visible_ has to equal the
// page's index in the stack.
int TPageControl::AddPage(QWidget* page) {
    visible_.push_back(true);
    return addWidget(page);
}

// Changes only what FindNextPage can land on; a page on display stays there when its flag is
// cleared.
void TPageControl::SetTabVisible(int index, bool visible) {
    if (index >= 0 && index < static_cast<int>(visible_.size())) visible_[static_cast<size_t>(index)] = visible;
}

bool TPageControl::TabVisible(int index) const {
    return index >= 0 && index < static_cast<int>(visible_.size()) && visible_[static_cast<size_t>(index)];
}

// The visibility flag is not consulted, so a page skipped by FindNextPage can still be opened
// directly. OnPageShow runs after the switch, and also when the page was already the current one.
void TPageControl::SetActivePageIndex(int index) {
    if (index < 0 || index >= count()) return;
    setCurrentIndex(index);
    if (OnPageShow) OnPageShow(index);
}

// With five pages and page 2 hidden, going forward from 1 gives 3. A start of -1 finds the first
// visible page, and -1 comes back when none is left in that direction.
int TPageControl::FindNextPage(int from, bool forward) const {
    const int n = count();
    for (int i = from + (forward ? 1 : -1); i >= 0 && i < n; i += forward ? 1 : -1)
        if (TabVisible(i)) return i;
    return -1;
}

TListView::TListView(const QStringList& visibleColumns, int hiddenSubItems, QWidget* parent) : QTreeWidget(parent) {
    QStringList headers = visibleColumns;
    // Hidden columns carry data of a row that the user does not see. With three visible and two
    // hidden columns, columns 3 and 4 are hidden and are reached as sub-items 2 and 3, since
    // column 0 is the caption.
    for (int i = 0; i < hiddenSubItems; ++i) headers << QString();
    setColumnCount(static_cast<int>(headers.size()));
    setHeaderLabels(headers);
    for (int i = static_cast<int>(visibleColumns.size()); i < headers.size(); ++i) setColumnHidden(i, true);
    // Every visible column is as wide as its header and its widest text, so
    // nothing is cut; when they need more room than the list has, it scrolls.
    header()->setStretchLastSection(false);
    for (int i = 0; i < static_cast<int>(visibleColumns.size()); ++i)
        header()->setSectionResizeMode(i, QHeaderView::ResizeToContents);
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformRowHeights(true);
    setIconSize(QSize(16, 16));
    ShowFullTextOnHover(this);
}

QTreeWidgetItem* TListView::AddItem(const QString& caption, const QStringList& subItems, int imageIndex) {
    auto* item = new QTreeWidgetItem(this);
    item->setText(0, caption);
    // Sub-items beyond the last column are dropped.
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
    // An item that was never given a number yields -1, which keeps it apart from one with image 0.
    return ok ? v : -1;
}

void TListView::SetImageIndex(QTreeWidgetItem* item, int index) {
    if (!item) return;
    // Stored even when no icon can be set, as with an item outside a list or a list without
    // Images, so ImageIndex still returns it.
    item->setData(0, Qt::UserRole, index);
    auto* view = qobject_cast<TListView*>(item->treeWidget());
    if (view && view->Images && index >= 0) item->setIcon(0, view->Images(index));
}

int TListView::SelectedIndex() const {
    QTreeWidgetItem* item = currentItem();
    // The current item can remain after its selection was cleared, so being current is not enough
    // to count as selected.
    if (!item || !item->isSelected()) return -1;
    return indexOfTopLevelItem(item);
}

void TListView::SelectRow(int row) {
    // A row out of range gives null and leaves the selection as it was.
    QTreeWidgetItem* item = topLevelItem(row);
    if (!item) return;
    setCurrentItem(item);
    item->setSelected(true);
}
