// Widgets that behave as the form library's controls did: a picture button
// (a stretched image with a transparent label on top, sharing the mouse
// handlers), a page control whose tabs are hidden, and a list view with
// caption, sub-items and image index.
#pragma once

#include <QLabel>
#include <QStackedWidget>
#include <QString>
#include <QTreeWidget>

#include <functional>
#include <vector>

// An image (TImage): shows its picture stretched; reports mouse presses and
// releases.
class TImage : public QLabel {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr);
    void SetPicture(const QImage& image);
    std::function<void()> OnMouseDown;
    std::function<void()> OnMouseUp;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    QImage picture_;
};

// A transparent label (TLabel) whose mouse events go to the same handlers as
// its image.
class TLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLabel(const QString& text, QWidget* parent = nullptr);
    std::function<void()> OnMouseDown;
    std::function<void()> OnMouseUp;
    void SetFontColor(const QColor& c);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
};

// The released and pressed pictures of every picture button.
struct ButtonPictures {
    QImage up, down;
};

// Wires an image and its label as one picture button: mouse down shows the
// pressed picture, moves the label 1 pixel down and colours it silver; mouse
// up restores picture, position and white colour, then runs `action`.
void MakePictureButton(TImage* image, TLabel* label, const ButtonPictures* pictures, std::function<void()> action);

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
