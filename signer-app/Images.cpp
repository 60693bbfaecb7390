/*
 * Paints the application's small pictures at run time instead of loading files. Draw renders one
 * glyph into a transparent pixmap, and the fill functions add the results to a TImageList, whose
 * index is simply the order of the Add calls. The main list therefore has to start empty and take
 * FillMainImageList before AppendSystemIcons, or the fixed numbers used to look pictures up would
 * shift. A QApplication must exist before any of this runs, since pixmaps and the style depend on
 * it.
 */
#include "Images.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

// An index outside the list, such as -1 or Count(), gives the null icon. The result is a reference
// into the vector, so a later Add may invalidate it.
const QIcon& TImageList::At(int index) const {
    if (index < 0 || index >= Count()) return empty_;
    return icons_[static_cast<size_t>(index)];
}

namespace {

enum class Glyph { Check, Cross, Dot, Clock, Badge, Page, Key, Chain, Person, Blank };

// Coordinates are fractions of the side, so one glyph serves both list sizes. At 16 the general
// pen is 16 / 7, about 2.3 pixels wide; at 20 it is about 2.9.
QIcon Draw(int size, Glyph glyph, QColor color) {
    QPixmap pm(size, size);
    // A new pixmap has undefined contents, so it is cleared before painting; Blank relies on this
    // alone.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    QPen pen(color, s / 7.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (glyph) {
    // No brush is set here, so the open path is only stroked. At 16 it runs from (2.9, 8.8) down
    // to (6.7, 12.5) and up to (13.4, 3.8).
    case Glyph::Check: {
        p.setPen(pen);
        QPainterPath path;
        path.moveTo(s * 0.18, s * 0.55);
        path.lineTo(s * 0.42, s * 0.78);
        path.lineTo(s * 0.84, s * 0.24);
        p.drawPath(path);
        break;
    }
    case Glyph::Cross:
        p.setPen(pen);
        p.drawLine(QPointF(s * 0.22, s * 0.22), QPointF(s * 0.78, s * 0.78));
        p.drawLine(QPointF(s * 0.78, s * 0.22), QPointF(s * 0.22, s * 0.78));
        break;
    case Glyph::Dot:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(s * 0.25, s * 0.25, s * 0.5, s * 0.5));
        break;
    case Glyph::Clock:
        p.setPen(QPen(color, s / 10.0));
        p.drawEllipse(QRectF(s * 0.12, s * 0.12, s * 0.76, s * 0.76));
        p.drawLine(QPointF(s * 0.5, s * 0.5), QPointF(s * 0.5, s * 0.25));
        p.drawLine(QPointF(s * 0.5, s * 0.5), QPointF(s * 0.7, s * 0.5));
        break;
    case Glyph::Badge:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(s * 0.1, s * 0.2, s * 0.8, s * 0.6), s * 0.1, s * 0.1);
        // The white disc is painted after the coloured plate, because later shapes cover earlier
        // ones.
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(s * 0.2, s * 0.33, s * 0.3, s * 0.3));
        break;
    case Glyph::Page:
        p.setPen(QPen(color, s / 12.0));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(s * 0.2, s * 0.1, s * 0.6, s * 0.8));
        p.drawLine(QPointF(s * 0.3, s * 0.35), QPointF(s * 0.7, s * 0.35));
        p.drawLine(QPointF(s * 0.3, s * 0.55), QPointF(s * 0.7, s * 0.55));
        break;
    case Glyph::Key:
        p.setPen(QPen(color, s / 9.0));
        // The ring spans 0.10 to 0.45 across, so the shaft starting at 0.45 touches its right
        // edge.
        p.drawEllipse(QRectF(s * 0.1, s * 0.3, s * 0.35, s * 0.35));
        p.drawLine(QPointF(s * 0.45, s * 0.48), QPointF(s * 0.9, s * 0.48));
        p.drawLine(QPointF(s * 0.8, s * 0.48), QPointF(s * 0.8, s * 0.68));
        break;
    case Glyph::Chain:
        p.setPen(QPen(color, s / 10.0));
        p.setBrush(QColor(0xff, 0xf4, 0xc0));
        p.drawRect(QRectF(s * 0.12, s * 0.18, s * 0.76, s * 0.56));
        p.drawLine(QPointF(s * 0.25, s * 0.38), QPointF(s * 0.75, s * 0.38));
        // The disc reaches down to 0.85 while the sheet ends at 0.74, so it hangs over the lower
        // edge. Both fills are fixed; the colour argument affects only the outlines and the line.
        p.setBrush(QColor(0xd0, 0x30, 0x30));
        p.drawEllipse(QRectF(s * 0.55, s * 0.55, s * 0.3, s * 0.3));
        break;
    case Glyph::Person:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(s * 0.35, s * 0.1, s * 0.3, s * 0.3));
        p.drawRoundedRect(QRectF(s * 0.2, s * 0.45, s * 0.6, s * 0.45), s * 0.15, s * 0.15);
        break;
    // An empty picture still takes up a place in the list, which keeps the indices after it in
    // step.
    case Glyph::Blank:
        break;
    }
    return QIcon(pm);
}

}  // namespace

void FillMainImageList(TImageList* list) {
    list->Add(Draw(16, Glyph::Check, QColor(0x1a, 0x9a, 0x2a)));   // 0 valid
    list->Add(Draw(16, Glyph::Cross, QColor(0xd0, 0x20, 0x20)));   // 1 invalid / restricted
    list->Add(Draw(16, Glyph::Dot, QColor(0x30, 0x60, 0xc0)));     // 2
    list->Add(Draw(16, Glyph::Page, QColor(0x40, 0x40, 0x40)));    // 3
    list->Add(Draw(16, Glyph::Key, QColor(0x80, 0x60, 0x10)));     // 4
    list->Add(Draw(16, Glyph::Person, QColor(0x30, 0x60, 0xc0)));  // 5
    list->Add(Draw(16, Glyph::Clock, QColor(0xc0, 0x80, 0x10)));   // 6 pending
    list->Add(Draw(16, Glyph::Check, QColor(0x1a, 0x9a, 0x2a)));   // 7 valid
    list->Add(Draw(16, Glyph::Badge, QColor(0x20, 0x70, 0x30)));   // 8 certificate type
}

void AppendSystemIcons(TImageList* list) {
    QStyle* style = QApplication::style();
    // These take 9 to 11 only because nine pictures were added before. Their look comes from the
    // current style.
    list->Add(style->standardIcon(QStyle::SP_MessageBoxCritical));     // 9 IDI_HAND
    list->Add(style->standardIcon(QStyle::SP_MessageBoxWarning));      // 10 IDI_EXCLAMATION
    list->Add(style->standardIcon(QStyle::SP_MessageBoxInformation));  // 11 IDI_ASTERISK
}

void FillDetailImageList(TImageList* list) {
    list->Add(Draw(20, Glyph::Page, QColor(0x40, 0x40, 0x40)));    // 0 extension
    list->Add(Draw(20, Glyph::Page, QColor(0xd0, 0x20, 0x20)));    // 1 critical extension
    list->Add(Draw(20, Glyph::Dot, QColor(0x30, 0x60, 0xc0)));     // 2 certificate field
    list->Add(Draw(20, Glyph::Blank, Qt::black));                  // 3
    list->Add(Draw(20, Glyph::Chain, QColor(0x80, 0x60, 0x10)));   // 4 certificate of the chain
    list->Add(Draw(20, Glyph::Person, QColor(0x20, 0x80, 0x30)));  // 5 ICP-Brasil holder datum
}

QIcon ApplicationIcon() {
    QPixmap pm(48, 48);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1c, 0x3f, 0x85));
    // The square runs from 2 to 46, leaving a margin of 2 pixels on each side of the 48.
    p.drawRoundedRect(QRectF(2, 2, 44, 44), 8, 8);
    p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
    QPainterPath path;
    path.moveTo(10, 32);
    path.cubicTo(16, 12, 22, 40, 28, 22);
    path.lineTo(38, 34);
    // The blue brush is still active, so the area the path encloses is filled in the ground's own
    // colour and only the white stroke shows.
    p.drawPath(path);
    return QIcon(pm);
}
