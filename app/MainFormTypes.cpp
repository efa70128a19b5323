// The Types page: the tree of the catalogue's formats, by category.
#include <QApplication>
#include <QCollator>

#include "app/MainForm.h"
#include "app/Utils.h"
#include "catalogue/DataStorage.h"
#include "ui_MainForm.h"

void TMainForm::ReloadFileFormats()
{
    QTreeWidget* tree = ui->TypesTreeView;
    tree->setUpdatesEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    struct Restore {
        QTreeWidget* tree;
        ~Restore()
        {
            QApplication::restoreOverrideCursor();
            tree->setUpdatesEnabled(true);
        }
    } restore{tree};

    tree->clear();
    if (!DataStorage)
        return;
    const TFormatsList& formats = DataStorage->Formats;

    // Each category once, spelled as its first format spells it, compared
    // without regard to case; shown in descending order.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    QStringList categories;
    for (int i = 0; i < formats.Count(); ++i) {
        const QString category = QString::fromStdString(formats[i]->Category);
        const bool known = std::any_of(categories.begin(), categories.end(),
                                       [&](const QString& c) { return collator.compare(c, category) == 0; });
        if (!known)
            categories << category;
    }
    std::sort(categories.begin(), categories.end(),
              [&](const QString& a, const QString& b) { return collator.compare(a, b) > 0; });

    std::vector<QTreeWidgetItem*> nodes;
    for (const QString& category : categories) {
        auto* node = new QTreeWidgetItem(QStringList{category});
        node->setFlags(node->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
        tree->addTopLevelItem(node);
        nodes.push_back(node);
    }
    for (int i = 0; i < formats.Count(); ++i) {
        const TFormat& format = *formats[i];
        const QString category = QString::fromStdString(format.Category);
        for (size_t c = 0; c < nodes.size(); ++c) {
            if (collator.compare(categories[static_cast<qsizetype>(c)], category) != 0)
                continue;
            auto* node = new QTreeWidgetItem(nodes[c], QStringList{QString::fromStdString(format.Title)});
            node->setFlags(node->flags() | Qt::ItemIsUserCheckable);
            node->setCheckState(0, format.Search ? Qt::Checked : Qt::Unchecked);
            node->setIcon(0, GetFileTypeIcon(QStringLiteral("*.") + QString::fromStdString(format.FileExtension), true));
            node->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(formats[i])));
        }
    }
    tree->expandAll();
}

void TMainForm::TypesCheckBoxShowAdvancedClick()
{
    const bool advanced = ui->TypesCheckBoxShowAdvanced->isChecked();
    ui->TypesTreeView->resize(advanced ? 337 : 425, ui->TypesTreeView->height());
    ui->TypesAdvButtonAdd->setEnabled(advanced);
    ui->TypesAdvButtonModify->setEnabled(advanced);
    ui->TypesAdvButtonDelete->setEnabled(advanced);
}
