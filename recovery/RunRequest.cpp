// SPDX-License-Identifier: GPL-3.0-or-later
#include "recovery/RunRequest.h"

#include "catalogue/DataStorage.h"
#include "settings/Settings.h"

TRunRequest RequestFromSettings()
{
    TRunRequest request;
    request.DestinationFolder = RecoveryTargetFolder;
    request.SectorsPerRead = RecoverySectorsToRead;
    request.RetryCount = RecoveryRetryCount;
    // The setting counts MiB and the shift by 20 turns it into bytes, so 4 gives 4194304; a
    // setting of zero or less turns rebuilding off.
    request.ReassemblyGapBytes = RecoveryReassemblyGap > 0 ? uint64_t(RecoveryReassemblyGap) << 20 : 0;
    request.OriginalNames = RecoveryOriginalNames;
    request.DecodeCheck = RecoveryDecodeCheck;
    request.Repair = RecoveryRepair;
    request.RepairReference = RecoveryRepairReference;
    auto starts = std::make_shared<TDetector>();
    auto secondChance = std::make_shared<TDetector>();
    // Without a catalogue, both detectors are still handed over, just never prepared from any
    // format.
    if (DataStorage) {
        TFormatsList& formats = DataStorage->Formats;
        // Both detectors are prepared from this one list in its sorted order.
        formats.SortByOrder();
        starts->Prepare(formats, TDetector::TScripts::Starts);
        secondChance->Prepare(formats, TDetector::TScripts::SecondChance);
    }
    request.Detector = std::move(starts);
    request.SecondChance = std::move(secondChance);
    return request;
}
