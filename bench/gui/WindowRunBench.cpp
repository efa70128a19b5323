// SPDX-License-Identifier: GPL-3.0-or-later
// window_run_bench IMAGE OUT_DIR [SECTORS_PER_READ]
//
// Runs a recovery of IMAGE into OUT_DIR from the wizard window, as a user
// would: the drive chosen on the Start page, Next, Next, Start. Prints the
// run's wall time and how late a 5 ms timer was served during the run,
// which is the delay any click (Stop, About) or repaint waits for.
//
// The catalogue is the delivered one beside the program, with its default
// choice of formats: the same as corvalen-cli uses without --formats.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/MainForm.h"
#include "app/Utils.h"
#include "platform/AppPath.h"
#include "catalogue/DataStorage.h"
#include "drive/IORoutines.h"
#include "settings/Settings.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: window_run_bench IMAGE OUT_DIR [SECTORS_PER_READ]\n");
        return 2;
    }
    InitializeIORoutines();
    LoadSettings();
    RecoveryTargetFolder = argv[2];
    if (argc > 3)
        RecoverySectorsToRead = std::atoi(argv[3]);
    DataStorage = std::make_unique<TDataStorage>();
    DataStorage->LoadFromIni(FileInFolder(GetAppPath(), "corvalen.ini"));
    const uint8_t drive = AttachDrivePath(argv[1]);
    if (drive == 0) {
        std::fprintf(stderr, "window_run_bench: cannot give %s a drive letter\n", argv[1]);
        return 2;
    }
    const QString letter(QLatin1Char(DriveLetterOf(drive)));

    TMainForm form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 2;
    auto* list = form.findChild<QTreeWidget*>(QStringLiteral("StartListViewDrives"));
    for (int row = 0; row < list->topLevelItemCount(); ++row)
        if (list->topLevelItem(row)->text(0).startsWith(letter))
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(row)).center());
    if (form.State().DriveNumber != drive) {
        std::fprintf(stderr, "window_run_bench: drive %s not in the list\n", qPrintable(letter));
        return 2;
    }
    auto* next = form.findChild<QPushButton*>(QStringLiteral("ButtonNext"));
    QTest::mouseClick(next, Qt::LeftButton);
    QTest::mouseClick(next, Qt::LeftButton);
    auto* start = form.findChild<QPushButton*>(QStringLiteral("ProgressButtonStart"));
    if (!start->isEnabled()) {
        std::fprintf(stderr, "window_run_bench: the drive is not ready\n");
        return 2;
    }

    // A timer due every 5 ms: how late each tick comes is how long the
    // window left its events waiting.
    std::vector<double> lateness;
    QElapsedTimer sinceTick;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (form.State().Running && sinceTick.isValid())
            lateness.push_back(std::max(0.0, sinceTick.nsecsElapsed() / 1e6 - 5.0));
        sinceTick.restart();
    });
    probe.start();

    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(start, Qt::LeftButton);
    const double seconds = clock.nsecsElapsed() / 1e9;
    probe.stop();

    std::sort(lateness.begin(), lateness.end());
    auto at = [&](double q) { return lateness.empty() ? 0.0 : lateness[static_cast<size_t>(q * (lateness.size() - 1))]; };
    const QStringList log = form.findChild<QPlainTextEdit*>(QStringLiteral("ProgressMemoLog"))->toPlainText().split('\n');
    std::printf("window run: %.3f s, %d file(s), %s\n", seconds, form.State().FilesFound, qPrintable(log.last()));
    std::printf("event latency during the run: %zu ticks, median %.2f ms, 99th percentile %.2f ms, max %.2f ms\n",
                lateness.size(), at(0.5), at(0.99), lateness.empty() ? 0.0 : lateness.back());
    return log.last() == QStringLiteral("Recovery finished.") ? 0 : 1;
}
