// SPDX-License-Identifier: GPL-3.0-or-later
// The Types page: the catalogue as a tree of categories and formats whose
// ticks are the formats' Search flags; in advanced mode, Add, Modify and
// Delete through the format properties dialog.
#include <QApplication>
#include <QCollator>
#include <QMessageBox>
#include <QTreeWidgetItemIterator>

#include "app/CheckStateTree.h"
#include "app/FileFormatEdit.h"
#include "app/MainForm.h"
#include "app/Utils.h"
#include "catalogue/DataStorage.h"
#include "ui_MainForm.h"

namespace {

// Reads the format pointer kept under Qt::UserRole in column 0. Category nodes carry none, so a
// category or a null node gives null; that is how the handlers below tell a format from a
// category.
TFormat* FormatOf(const QTreeWidgetItem* node)
{
    return node ? static_cast<TFormat*>(node->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

// Used both when loading and after Modify, so the two labels stay alike: Title "JPEG" with
// TypeDescription "JPEG image" reads "JPEG (JPEG image)".
QString NodeText(const TFormat& format)
{
    return QString::fromStdString(format.Title) + QStringLiteral(" (") + QString::fromStdString(format.TypeDescription) +
           QLatin1Char(')');
}

int SearchState(const TFormat& format)
{
    return format.Search ? TCheckStateTree::StateChecked : TCheckStateTree::StateUnchecked;
}

} // namespace

// Rebuilds the whole tree from DataStorage->Formats. Add, Delete and a category change in Modify
// all call it, because each can add, move or drop nodes.
void TMainForm::ReloadFileFormats()
{
    TCheckStateTree* tree = ui->TypesTreeView;
    tree->setUpdatesEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The destructor gives back the cursor and turns repainting on again on every way out, the
    // early return without a catalogue included.
    struct Restore {
        QTreeWidget* tree;
        ~Restore()
        {
            QApplication::restoreOverrideCursor();
            tree->setUpdatesEnabled(true);
        }
    } restore{tree};

    // Deleting every item leaves any node pointer taken before this call dangling, so callers must
    // not use one afterwards.
    tree->clear();
    // The icons of earlier builds go; the category picture stays.
    ImageListIcons.resize(1);
    if (!DataStorage)
        return;
    const TFormatsList& formats = DataStorage->Formats;

    // Each category once, spelled as the first format spells it, kept sorted
    // without regard to case.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    struct Category {
        QString name;
        QTreeWidgetItem* node = nullptr;
    };
    std::vector<Category> categories;
    auto find = [&](const QString& name) {
        return std::lower_bound(categories.begin(), categories.end(), name,
                                [&](const Category& c, const QString& n) { return collator.compare(c.name, n) < 0; });
    };
    // A name is inserted only where the collator finds no equal. So "Images", "images", "Audio"
    // give the two entries Audio and Images, kept sorted for lower_bound.
    for (int i = 0; i < formats.Count(); ++i) {
        const QString name = QString::fromStdString(formats[i]->Category);
        const auto at = find(name);
        if (at == categories.end() || collator.compare(at->name, name) != 0)
            categories.insert(at, Category{name});
    }
    // Each inserted above all roots so far: the tree shows them descending.
    for (Category& category : categories) {
        category.node = new QTreeWidgetItem(QStringList{category.name});
        category.node->setIcon(0, ImageListIcons[0]);
        // Inserting at row 0 reverses the vector: for Audio, Images the tree shows Images first.
        tree->insertTopLevelItem(0, category.node);
    }
    for (int i = 0; i < formats.Count(); ++i) {
        TFormat* format = formats[i];
        // Never end(): the first loop added every category, and the same collator finds it again.
        QTreeWidgetItem* parent = find(QString::fromStdString(format->Category))->node;
        auto* node = new QTreeWidgetItem(parent, QStringList{NodeText(*format)});
        tree->SetState(node, SearchState(*format));
        // The list grows by one icon per format, so format i's icon sits at index i + 1, behind
        // the category picture at 0.
        ImageListIcons.push_back(GetFileTypeIcon(QStringLiteral("*.") + QString::fromStdString(format->FileExtension), true));
        node->setIcon(0, ImageListIcons.back());
        // A raw pointer into the catalogue's list. It is only good while the format stays there,
        // so every removal is followed by a reload.
        node->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(format)));
    }
    tree->expandAll();
}

void TMainForm::TypesCheckBoxShowAdvancedClick()
{
    const bool advanced = ui->TypesCheckBoxShowAdvanced->isChecked();
    // Enables all three buttons in advanced mode, but a later click in the tree sets Modify and
    // Delete from the selection alone.
    ui->TypesTreeView->resize(advanced ? 337 : 425, ui->TypesTreeView->height());
    ui->TypesAdvButtonAdd->setEnabled(advanced);
    ui->TypesAdvButtonModify->setEnabled(advanced);
    ui->TypesAdvButtonDelete->setEnabled(advanced);
}

QTreeWidgetItem* TMainForm::SelectedTypesNode() const
{
    const QList<QTreeWidgetItem*> selected = ui->TypesTreeView->selectedItems();
    return selected.isEmpty() ? nullptr : selected.front();
}

// Copies every format node's tick into its Search flag and skips categories. Modified is set as
// soon as any format node exists, whether or not a tick changed.
void TMainForm::TypesTreeViewClick()
{
    for (QTreeWidgetItemIterator it(ui->TypesTreeView); *it; ++it) {
        TFormat* format = FormatOf(*it);
        if (!format)
            continue;
        format->Search = TCheckStateTree::State(*it) == TCheckStateTree::StateChecked;
        DataStorage->Modified = true;
    }
    const bool formatSelected = FormatOf(SelectedTypesNode()) != nullptr;
    ui->TypesAdvButtonModify->setEnabled(formatSelected);
    ui->TypesAdvButtonDelete->setEnabled(formatSelected);
}

// Edits fields in place, so a refused title reappears in the reopened dialog. self is the format
// being edited, or null for a new one. Returns false only when the dialog is cancelled.
bool TMainForm::EditFormatWithValidTitle(TFormat& fields, const TFormat* self)
{
    // The dialog checks nothing; a title the catalogue cannot keep is
    // refused here, and the dialog opens again with what the user typed.
    for (;;) {
        if (!EditFormatProperties(fields.Category, fields.Title, fields.Order, fields.FileExtension,
                                  fields.TypeDescription, fields.FilePrefix, fields.Search, fields.ScanBytes,
                                  fields.Structure, this))
            return false;
        // Keeping the format's own title is accepted without asking the catalogue.
        if (self && fields.Title == self->Title)
            return true;
        // An empty reason means the title is accepted; any other text is shown as the warning.
        const std::string reason = DataStorage->CheckTitle(fields.Title, self);
        if (reason.empty())
            return true;
        QMessageBox::warning(this, QStringLiteral("File Format Properties"), QString::fromStdString(reason));
    }
}

void TMainForm::TypesAdvButtonModifyClick()
{
    QTreeWidgetItem* node = SelectedTypesNode();
    TFormat* format = FormatOf(node);
    if (!format || !DataStorage)
        return;
    // Kept to see whether the node must move under another category, the one case that needs a
    // rebuild instead of an update in place.
    const std::string category = format->Category;
    // Edited as a copy, so a cancel leaves the catalogue's format as it was.
    TFormat edited = *format;
    if (EditFormatWithValidTitle(edited, format)) {
        format->Category = edited.Category;
        format->Title = edited.Title;
        format->Order = edited.Order;
        format->FileExtension = edited.FileExtension;
        format->TypeDescription = edited.TypeDescription;
        format->FilePrefix = edited.FilePrefix;
        format->Search = edited.Search;
        format->ScanBytes = edited.ScanBytes;
        format->Structure = edited.Structure;
        node->setText(0, NodeText(*format));
        ui->TypesTreeView->SetState(node, SearchState(*format));
        if (format->Category != category)
            ReloadFileFormats();
        DataStorage->Modified = true;
    }
    ui->TypesTreeView->setFocus();
}

void TMainForm::TypesAdvButtonAddClick()
{
    if (!DataStorage)
        return;
    // Owned here until the list takes it; on a cancel it is freed when the function returns.
    auto format = std::make_unique<TFormat>();
    if (EditFormatWithValidTitle(*format, nullptr)) {
        DataStorage->Formats.Add(std::move(format));
        ReloadFileFormats();
        DataStorage->Modified = true;
    }
    ui->TypesTreeView->setFocus();
}

void TMainForm::TypesAdvButtonDeleteClick()
{
    TFormat* format = FormatOf(SelectedTypesNode());
    if (!format || !DataStorage)
        return;
    QMessageBox confirm(QMessageBox::NoIcon, QStringLiteral("Confirmation"),
                        QStringLiteral("Do you really want to remove \"%1\" file format?")
                            .arg(QString::fromStdString(format->Title)),
                        QMessageBox::Yes | QMessageBox::No, this);
    if (confirm.exec() == QMessageBox::Yes) {
        // Remove hands back ownership, and reset destroys the format at once. The tree still holds
        // its raw pointer, hence the reload straight after.
        DataStorage->Formats.Remove(format).reset();
        ReloadFileFormats();
        DataStorage->Modified = true;
    }
    ui->TypesTreeView->setFocus();
}
