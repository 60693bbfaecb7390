// The certificate detail dialog ("Certificado"): its three tabs and their
// controls, the field list's extended text and the OK button.
#include "Certdetail.h"

#include "Helpers.h"

#include <QApplication>
#include <QFontMetrics>
#include <QStyle>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

namespace {
// Without a frame and in the parent's background colour, the memo looks like a label but can still
// scroll and have its text selected. The colour is read once, here, and does not follow a later
// palette change.
QPlainTextEdit* Memo(QWidget* parent, const char* name, QRect r) {
    QPlainTextEdit* m = MakeReadOnlyMemo(parent, name, r);
    m->setFrameShape(QFrame::NoFrame);
    QPalette p = m->palette();
    p.setColor(QPalette::Base, parent->palette().color(QPalette::Window));
    m->setPalette(p);
    return m;
}
}  // namespace

TCertDetailForm::TCertDetailForm(const TImageList& statusImages, QWidget* parent) : QDialog(parent) {
    setObjectName("CertDetailForm");
    setWindowTitle(QStringLiteral("Certificado"));
    setWindowIcon(QApplication::windowIcon());
    // The controls sit at absolute coordinates, so the dialog must keep its size.
    setFixedSize(560, 500);
    FillDetailImageList(&ImageList);
    // The tab widget has to exist before the three build methods run, since each adds its page to
    // it.
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
    PageControl1->setGeometry(8, 8, 544, 440);

    BuildGeneralTab(statusImages);
    BuildDetailsTab();
    BuildChainTab();

    OkButton = new QPushButton(QStringLiteral("OK"), this);
    OkButton->setObjectName("OkButton");
    OkButton->setGeometry(240, 460, 80, 28);
    connect(OkButton, &QPushButton::clicked, this, [this] { OkButtonClick(); });
    // This hidden label only holds a font: ListViewClick reads it for values that need fixed-width
    // text. It is made after the tabs, so no detail row may be selected before the constructor
    // ends. The TypeWriter hint asks for a similar font where Courier New is absent.
    FontePadrao = new QLabel(this);
    FontePadrao->setVisible(false);
    QFont fixed(QStringLiteral("Courier New"));
    fixed.setStyleHint(QFont::TypeWriter);
    FontePadrao->setFont(fixed);
}

void TCertDetailForm::BuildGeneralTab(const TImageList& statusImages) {
    GeralTabSheet = new QWidget();
    GeralTabSheet->setObjectName("GeralTabSheet");
    PageControl1->addTab(GeralTabSheet, QStringLiteral("Geral"));
    auto* info = new QLabel(QStringLiteral("Informações do Certificado"), GeralTabSheet);
    QFont bold = info->font();
    bold.setBold(true);
    bold.setPointSize(bold.pointSize() + 2);
    info->setFont(bold);
    info->setGeometry(12, 12, 520, 24);
    StatusListView = new TListView({QString(), QString()}, 0, GeralTabSheet);
    StatusListView->setObjectName("StatusListView");
    StatusListView->setHeaderHidden(true);
    StatusListView->setGeometry(12, 80, 516, 57);
    StatusListView->Images = [images = &statusImages](int i) -> const QIcon& { return images->At(i); };
    // A verdict wraps in the list's width rather than run past its edge.
    StatusListView->setWordWrap(true);
    // Rows may differ in height here; with uniform heights the view would give all rows the same
    // one, and the heights that PlaceStatusList sets would have no effect.
    StatusListView->setUniformRowHeights(false);
    StatusListView->setTextElideMode(Qt::ElideNone);
    StatusListView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The verdict column takes the width the captions leave, which is what PlaceStatusList assumes
    // when it works out where a verdict wraps.
    StatusListView->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    auto* para = new QLabel(QStringLiteral("Emitido para:"), GeralTabSheet);
    para->setGeometry(12, 160, 120, 20);
    CN_Memo = Memo(GeralTabSheet, "CN_Memo", QRect(130, 160, 398, 56));
    auto* por = new QLabel(QStringLiteral("Emitido por:"), GeralTabSheet);
    por->setGeometry(12, 230, 120, 20);
    IssuerMemo = Memo(GeralTabSheet, "IssuerMemo", QRect(130, 230, 398, 56));
    auto* validade = new QLabel(QStringLiteral("Validade:"), GeralTabSheet);
    validade->setGeometry(12, 300, 120, 20);
    ValidadeLabel = new QLabel(GeralTabSheet);
    ValidadeLabel->setObjectName("ValidadeLabel");
    ValidadeLabel->setGeometry(130, 300, 398, 20);
    ShowFullTextOnHover(ValidadeLabel);
    // Keeps each field with its original top. The topmost must come first, because PlaceStatusList
    // measures the free space against the front entry.
    for (QWidget* w : std::initializer_list<QWidget*>{para, CN_Memo, por, IssuerMemo, validade, ValidadeLabel})
        belowStatus_.emplace_back(w, w->y());
    IcpTypeImage = new QLabel(GeralTabSheet);
    IcpTypeImage->setVisible(false);
    IcpTypeLabel = new QLabel(GeralTabSheet);
    IcpTypeLabel->setVisible(false);
}

void TCertDetailForm::BuildDetailsTab() {
    TabSheet2 = new QWidget();
    TabSheet2->setObjectName("TabSheet2");
    PageControl1->addTab(TabSheet2, QStringLiteral("Detalhes"));
    ListView = new TListView({QStringLiteral("Campo"), QStringLiteral("Valor")}, 1, TabSheet2);
    ListView->setObjectName("ListView");
    ListView->setGeometry(8, 8, 524, 260);
    ListView->setIconSize(QSize(20, 20));
    ListView->Images = [this](int i) -> const QIcon& { return ImageList.At(i); };
    ExtendedMemo = MakeReadOnlyMemo(TabSheet2, "ExtendedMemo", QRect(8, 276, 524, 124));
    // The selection signal also covers moves with the arrow keys, so the extended text follows
    // them.
    connect(ListView, &QTreeWidget::itemSelectionChanged, this, [this] { ListViewClick(); });
}

void TCertDetailForm::BuildChainTab() {
    TabSheet3 = new QWidget();
    TabSheet3->setObjectName("TabSheet3");
    PageControl1->addTab(TabSheet3, QStringLiteral("Cadeia de Certificação"));
    TreeView = new QTreeWidget(TabSheet3);
    TreeView->setObjectName("TreeView");
    TreeView->setGeometry(8, 8, 524, 392);
    TreeView->setHeaderHidden(true);
    TreeView->setIconSize(QSize(20, 20));
    TreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ShowFullTextOnHover(TreeView);
}

void TCertDetailForm::AddDetailRow(const QString& caption, const QString& value, const QString& extended,
                                   int stateImage) {
    // The list has headers for the caption and the value only; the extended text rides along as
    // sub-item 1, where ListViewClick finds it.
    ListView->AddItem(caption, {value, extended}, stateImage);
}

// Works in two passes: the first finds the caption width, the second uses the width left over to
// find each row's height. The sum then sizes the list and decides how far the fields below move.
void TCertDetailForm::PlaceStatusList(int top, int minimumHeight) {
    TListView* list = StatusListView;
    QAbstractItemModel* model = list->model();
    // The captions keep one line: their column is as wide as the widest.
    int first = 0;
    for (int r = 0; r < list->topLevelItemCount(); ++r) {
        // Drops the height set by an earlier call. Otherwise the measurement below would take the
        // wrapped height for that of one line, and rows would grow with each call.
        list->topLevelItem(r)->setSizeHint(1, QSize());
        first = std::max(first, list->sizeHintForIndex(model->index(r, 0)).width());
    }
    list->header()->setSectionResizeMode(0, QHeaderView::Fixed);
    list->header()->resizeSection(0, first);
    // Each row as tall as its verdict wrapped in the rest of the width.
    const int frame = 2 * list->frameWidth();
    // The space Qt's item delegate leaves on each side of the text, so that the wrapping measured
    // here matches what is drawn.
    const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
    // For a list 516 wide with a total frame of 2, captions of 100 and a margin of 3, the text
    // gets 516 - 2 - 100 - 6 = 408 pixels. The lower bound of 1 keeps the width valid when
    // captions fill the list.
    const int textWidth = std::max(1, list->width() - frame - first - 2 * margin);
    const QFontMetrics metrics = list->fontMetrics();
    int rows = 0;
    for (int r = 0; r < list->topLevelItemCount(); ++r) {
        QTreeWidgetItem* item = list->topLevelItem(r);
        const int oneLine = std::max(list->sizeHintForIndex(model->index(r, 0)).height(),
                                     list->sizeHintForIndex(model->index(r, 1)).height());
        // The height of 1 << 20 is just ample room, so that only the width limits the text.
        const int wrapped =
            metrics.boundingRect(QRect(0, 0, textWidth, 1 << 20), Qt::TextWordWrap, item->text(1)).height();
        // Only the lines beyond the first add height, which keeps the row's own padding and room
        // for its icon. With a 17-pixel line, a 20-pixel row and text wrapped to 34, the row
        // becomes 20 + 17 = 37.
        const int height = oneLine + std::max(0, wrapped - metrics.height());
        item->setSizeHint(1, QSize(textWidth, height));
        rows += height;
    }
    list->setGeometry(list->x(), top, list->width(), std::max(minimumHeight, rows + frame));
    // The fields below keep their places while the list ends 15 pixels above
    // the first of them, and move down together when it reaches further.
    const int firstTop = belowStatus_.empty() ? 0 : belowStatus_.front().second;
    // With the first field at 160, a list at top 80 and 57 high ends at 137, and 137 + 15 = 152
    // needs no shift. At 97 high it ends at 177, and 192 - 160 moves every field down 32.
    const int shift = std::max(0, list->geometry().bottom() + 1 + 15 - firstTop);
    // Moves from the stored tops, not from the present positions, so repeated calls do not add up
    // and a shorter list brings the fields back.
    for (const auto& [widget, baseTop] : belowStatus_) widget->move(widget->x(), baseTop + shift);
}

void TCertDetailForm::ListViewClick() {
    QTreeWidgetItem* item = ListView->currentItem();
    if (!item) return;
    const QString caption = item->text(0);
    // Rows are recognised by their caption, so the text given to AddDetailRow must match these
    // strings exactly for the value to appear in the fixed-width font.
    const bool fixed = caption == QStringLiteral("Chave Pública") || caption == QStringLiteral("Serial");
    ExtendedMemo->setFont(fixed ? FontePadrao->font() : ListView->font());
    ExtendedMemo->setPlainText(TListView::SubItem(item, 1));
}

// Ends the modal dialog with the accepted result.
void TCertDetailForm::OkButtonClick() { accept(); }
