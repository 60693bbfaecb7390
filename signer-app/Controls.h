// Widgets that behave as the form library's controls did: a picture button
// (a stretched image with a transparent label on top), a page control whose
// tabs are hidden, and a list view with caption, sub-items and image index.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QStackedWidget>
#include <QString>
#include <QTreeWidget>

#include <functional>
#include <vector>

class QAbstractItemView;

// The image of a picture button (TImage): a real button that shows its
// picture stretched. It takes focus (Tab), Space and Enter press it, a mouse
// click counts only when the button is released over it, and assistive
// technologies see a button named by its caption (the TLabel on top).
//
// OnMouseDown runs when it goes down (mouse, Space or Enter); OnMouseUp when
// it comes up again, whether or not that was a click (the mouse may have been
// dragged off); OnClick for a click only.
class TImage : public QAbstractButton {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr);
    void SetPicture(const QImage& image);
    const QImage& Picture() const { return picture_; }
    std::function<void()> OnMouseDown;
    std::function<void()> OnMouseUp;
    std::function<void()> OnClick;

protected:
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    QImage picture_;
};

// The caption of a picture button (TLabel): transparent, drawn over its
// image; the mouse events it gets go to its image, so the caption is part of
// the button. Its text is the button's accessible name too.
class TLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLabel(const QString& text, QWidget* parent = nullptr);
    void SetFontColor(const QColor& c);
    // The caption; also the name of the button it belongs to.
    void setText(const QString& text);
    // The image whose caption this is (set by MakePictureButton).
    TImage* Button = nullptr;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    void Forward(QMouseEvent* e);
};

// The released and pressed pictures of every picture button.
struct ButtonPictures {
    QImage up, down;
};

// Wires an image and its label as one picture button: going down shows the
// pressed picture, moves the label 1 pixel down and colours it silver; coming
// up restores picture, position and white colour; a click runs `action`.
void MakePictureButton(TImage* image, TLabel* label, const ButtonPictures* pictures, std::function<void()> action);

// Shows the whole text of an item (of a label) whose text is cut off as its
// tool tip when the mouse rests on it; texts that fit get none.
void ShowFullTextOnHover(QAbstractItemView* view);
void ShowFullTextOnHover(QLabel* label);

// Enter (the main key or the keypad's) without other modifiers in `w` runs
// `action` in place of what the widget itself would do with it.
void OnEnterKey(QWidget* w, std::function<void()> action);

// A page control with hidden tabs: pages by index, each with a "tab
// visible" flag (which the next/previous moves respect).
class TPageControl : public QStackedWidget {
    Q_OBJECT
public:
    explicit TPageControl(QWidget* parent = nullptr);
    int AddPage(QWidget* page);
    void SetTabVisible(int index, bool visible);
    bool TabVisible(int index) const;
    int ActivePageIndex() const { return currentIndex(); }
    // Selects a page; `OnPageShow` runs for the page that becomes active.
    void SetActivePageIndex(int index);
    // The next (or previous) page whose tab is visible; -1 when none.
    int FindNextPage(int from, bool forward) const;
    std::function<void(int)> OnPageShow;

private:
    std::vector<bool> visible_;
};

// A report-style list view: column 0 is the caption, column k + 1 sub-item k;
// hidden sub-items are hidden columns.
class TListView : public QTreeWidget {
    Q_OBJECT
public:
    TListView(const QStringList& visibleColumns, int hiddenSubItems, QWidget* parent = nullptr);
    QTreeWidgetItem* AddItem(const QString& caption, const QStringList& subItems, int imageIndex);
    static QString SubItem(const QTreeWidgetItem* item, int k);
    static void SetSubItem(QTreeWidgetItem* item, int k, const QString& value);
    static int ImageIndex(const QTreeWidgetItem* item);
    static void SetImageIndex(QTreeWidgetItem* item, int index);
    int SelectedIndex() const;  // -1 without selection
    void SelectRow(int row);
    std::function<const QIcon&(int)> Images;
    int SubItemCount() const { return columnCount() - 1; }
};
