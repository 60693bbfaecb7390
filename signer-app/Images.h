// The image lists of the forms: the main form's 16 x 16 list (0 valid,
// 1 invalid or restricted, 6 pending, 7 valid, 8 certificate type, and the
// system icons 9 error, 10 warning, 11 information) and the certificate
// detail's 20 x 20 list (0 extension, 1 critical extension, 2 field,
// 4 certificate of the chain, 5 ICP-Brasil holder datum).
#pragma once

#include <QIcon>
#include <vector>

class TImageList {
public:
    void Add(const QIcon& icon) { icons_.push_back(icon); }
    const QIcon& At(int index) const;
    int Count() const { return static_cast<int>(icons_.size()); }

private:
    std::vector<QIcon> icons_;
    QIcon empty_;
};

// The nine pictures stored in the main form (indices 0 to 8).
void FillMainImageList(TImageList* list);
// Appends the system's error, warning and information icons (9, 10, 11).
void AppendSystemIcons(TImageList* list);
void FillDetailImageList(TImageList* list);
// The application's icon.
QIcon ApplicationIcon();
