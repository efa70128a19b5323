// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The advanced parameters dialog: edits copies of the six recovery settings
// and writes them back only on OK. The registry is not touched here; the
// settings are saved at exit.
#include <QDialog>
#include <QString>
#include <memory>

namespace Ui {
class TAdvancedParamsForm;
}

class TAdvancedParamsForm : public QDialog {
    Q_OBJECT
public:
    explicit TAdvancedParamsForm(QWidget* parent = nullptr);
    ~TAdvancedParamsForm() override;

    static constexpr int MinSectorsToRead = 1;
    static constexpr int MaxSectorsToRead = 10000;

    // The desktop's folder chooser, captioned "Select Folder", opened at
    // `initial` when that folder exists, else at the root. The chosen
    // folder's absolute path, or empty when the user cancels.
    static QString ChooseFolder(QWidget* parent, const QString& initial);

private:
    void FormCreate();
    void ButtonOkClick();
    void ButtonBrowseClick();
    void ButtonHelpClick();

    std::unique_ptr<Ui::TAdvancedParamsForm> ui;
};
