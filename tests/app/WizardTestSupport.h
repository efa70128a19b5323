// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the wizard's tests share: a one-format catalogue, settings pointing
// at a fresh folder, control look-up by object name, and answering the
// message boxes a handler opens.
#include <QApplication>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// A catalogue of one searched format: files starting with "RIFF", named
// video<n>.avi.
void UseRiffCatalogue();

// Sets the run's settings: destination, sectors per read and retries.
void UseRecoverySettings(const std::string& folder, int sectorsToRead, int retries);

// A disk image in memory of `sectors` sectors of 512 bytes, with "RIFF" at
// the start of each sector listed.
std::vector<uint8_t> RiffDisk(uint32_t sectors, std::initializer_list<uint32_t> starts);

template <typename T>
T* Control(QWidget* form, const char* name)
{
    T* control = form->findChild<T*>(QString::fromLatin1(name));
    if (!control)
        qFatal("no control named %s", name);
    return control;
}

// Once a modal message box is open, records its text and presses `button`
// (a QMessageBox::StandardButton).
void AnswerNextMessageBox(int button, QString* text = nullptr);
