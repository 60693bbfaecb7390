// The certificate detail dialog ("Certificado"): general data and verdicts,
// the field list with extensions and ICP-Brasil holder data, and the chain.
#pragma once

#include "Controls.h"
#include "Images.h"
#include "LibraryCalls.h"
#include "SignerVerdict.h"

#include <QDialog>

#include <utility>
#include <vector>

class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;

class TCertDetailForm : public QDialog {
    Q_OBJECT
public:
    // `statusImages` gives the verdict pictures of the general tab; it
    // outlives the dialog (the main form's list, the dialog its child).
    explicit TCertDetailForm(const TImageList& statusImages, QWidget* parent = nullptr);
    QTabWidget* PageControl1;
    QWidget* GeralTabSheet;
    QWidget* TabSheet2;
    QWidget* TabSheet3;
    QPlainTextEdit* CN_Memo;
    QPlainTextEdit* IssuerMemo;
    QLabel* ValidadeLabel;
    QLabel* IcpTypeImage;  // stays invisible
    QLabel* IcpTypeLabel;  // stays invisible
    TListView* StatusListView;
    TListView* ListView;
    QPlainTextEdit* ExtendedMemo;
    QTreeWidget* TreeView;
    QPushButton* OkButton;
    QLabel* FontePadrao;
    TImageList ImageList;

    void AddDetailRow(const QString& caption, const QString& value, const QString& extended, int stateImage);
    // Places the verdict list, once its rows are in, at `top` with at least
    // `minimumHeight`: as tall as its rows, a verdict too long for one line
    // wrapped within it; the fields below move down as far as it reaches.
    void PlaceStatusList(int top, int minimumHeight);
    void ListViewClick();
    void OkButtonClick();

private:
    // The fields of the general tab below the verdict list, with the tops
    // they have when the list ends above them.
    std::vector<std::pair<QWidget*, int>> belowStatus_;
    // The three tabs, made in this order by the constructor.
    void BuildGeneralTab(const TImageList& statusImages);
    void BuildDetailsTab();
    void BuildChainTab();
};

// Helpers of the certificate detail.
QString FileTimeToText(const FILETIME& ft);  // DD/MM/YYYY hh:mm:ss (UTC)
// The public key in groups of four hex digits.
QString GroupHex(const QString& hex);
// Value and extended text of the "Algoritmo da Assinatura" row.
void SignatureAlgorithmText(const QString& oid, QString* value, QString* extended);
// Caption of an extension row; empty when the extension gets no row.
QString ExtensionCaption(const QString& oid);
// The ICP-Brasil type read from the formatted certificate-policies text.
QString IcpTypeFromPolicyText(const QString& formatted);

// Fills the dialog for a certificate with its verdict rows and shows it
// modally. For a signer, `signer` is its verdict (and `status` its
// certificate rows): a signature that failed its check is shown on the
// general and the details tab.
void FillCertificateDetail(PCCERT_CONTEXT cert, const CertificateStatus& status,
                           const SignerVerdict* signer = nullptr);
// The same for a certificate of the given codes (CertificateStatusOf).
void FillCertificateDetail(PCCERT_CONTEXT cert, int chainStatus, int crlStatus, int keyUsageStatus);
// The detail of a certificate-list row: found again in "MY" by public key.
void ShowForCertListEntry(const Lib::CertRecord& item);
// The detail of a signer of a message; `workflowCarrier` as for VerdictOf.
void ShowForSigner(HCRYPTMSG msg, int signerIndex, const Lib::SignerRecord& item, bool workflowCarrier = false);
