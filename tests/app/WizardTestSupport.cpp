// SPDX-License-Identifier: GPL-3.0-or-later
#include "WizardTestSupport.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>
#include <cstring>

#include "catalogue/DataStorage.h"
#include "settings/Settings.h"

void UseRiffCatalogue()
{
    // Replaces the global catalogue with a fresh one holding one searchable format; whatever it
    // held before is discarded.
    DataStorage = std::make_unique<TDataStorage>();
    auto format = std::make_unique<TFormat>();
    format->Title = "RIFF test";
    format->Category = "Video";
    format->FilePrefix = "video";
    format->FileExtension = "avi";
    format->Search = true;
    format->ScanBytes = "0=#$52,1=#$49,2=#$46,3=#$46";
    DataStorage->Formats.Add(std::move(format));
}

void UseRecoverySettings(const std::string& folder, int sectorsToRead, int retries)
{
    // Writes the global recovery settings and turns advanced mode off, so every test starts from
    // the same mode.
    RecoveryTargetFolder = folder;
    RecoverySectorsToRead = sectorsToRead;
    RecoveryRetryCount = retries;
    RecoveryAdvancedMode = false;
}

std::vector<uint8_t> RiffDisk(uint32_t sectors, std::initializer_list<uint32_t> starts)
{
    // Every byte starts as 0x11. Each listed sector gets the four marker bytes at its first byte,
    // so each start must be below sectors.
    std::vector<uint8_t> data(static_cast<size_t>(sectors) * 512, 0x11);
    for (uint32_t s : starts)
        std::memcpy(&data[static_cast<size_t>(s) * 512], "RIFF", 4);
    return data;
}

void AnswerNextMessageBox(int button, QString* text)
{
    // Polls every 5 ms until a QMessageBox is the active modal widget. It records the text before
    // clicking, then stops and deletes itself; if no box ever opens, it keeps polling. The button
    // must exist on the box.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, button, text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (text)
            *text = box->text();
        timer->stop();
        timer->deleteLater();
        box->button(static_cast<QMessageBox::StandardButton>(button))->click();
    });
    timer->start();
}
