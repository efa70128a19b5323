// SPDX-License-Identifier: GPL-3.0-or-later
#include "recovery/CatalogueCheck.h"

#include "catalogue/FormatsList.h"
#include "structure/Walker.h"

// Builds a walker for each non-empty key and treats a null result as unknown. Both the Structure
// and the SecondChanceStructure keys are tried, so a format yields no, one or two messages, in
// catalogue order.
std::vector<std::string> UnknownStructureMessages(const TFormatsList& Formats)
{
    std::vector<std::string> messages;
    for (int i = 0; i < Formats.Count(); ++i) {
        const TFormat* f = Formats[i];
        // An empty key means the format has no structure, so it is never reported.
        if (!f->Structure.empty() && !MakeStructureWalker(f->Structure))
            messages.push_back("The format \"" + f->Title + "\" names the structure \"" + f->Structure +
                               "\", which this program does not know; its files run to the next start.");
        if (!f->SecondChanceStructure.empty() && !MakeStructureWalker(f->SecondChanceStructure))
            messages.push_back("The format \"" + f->Title + "\" names the structure \"" + f->SecondChanceStructure +
                               "\" for the files its second-chance signature finds, which this program does not "
                               "know; those files run to the next start.");
    }
    return messages;
}
