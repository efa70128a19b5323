// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The About box: the program's name, version, build number and description
// from its version strings, the vendor's web site and the support address as
// links, and Help.
#include <QDialog>
#include <memory>

namespace Ui {
class TAboutForm;
}
class QLabel;

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* parent = nullptr);
    ~TAboutForm() override;

    // The vendor's home page as an address the desktop can open: the build
    // setting with "https://" in front when it names no scheme.
    static QString VendorHomePage();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void LabelUrlClick();
    void LabelEmailClick();
    void ButtonHelpClick();
    static void SetUnderline(QLabel* label, bool underline);

    std::unique_ptr<Ui::TAboutForm> ui;
};
