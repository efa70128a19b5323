// SPDX-License-Identifier: GPL-3.0-or-later
// The messages on walker names a catalogue gives that this program lacks.
#include <gtest/gtest.h>

#include "catalogue/FormatsList.h"
#include "recovery/CatalogueCheck.h"

namespace {

struct Named {
    const char* title;
    const char* structure;
    const char* secondChanceStructure;
};

std::vector<std::string> MessagesOf(const std::vector<Named>& formats)
{
    TFormatsList list;
    for (const Named& n : formats) {
        auto f = std::make_unique<TFormat>();
        f->Title = n.title;
        f->Structure = n.structure;
        f->SecondChanceStructure = n.secondChanceStructure;
        f->SecondChance = "0=#$47,188=#$47,376=#$47";
        list.Add(std::move(f));
    }
    return UnknownStructureMessages(list);
}

bool Names(const std::string& message, const std::string& title, const std::string& walker)
{
    return message.find("\"" + title + "\"") != std::string::npos && message.find("\"" + walker + "\"") != std::string::npos;
}

} // namespace

// Known names (in any letter case) and empty keys say nothing; each unknown
// name is one message naming the format and the name, the second-chance one
// saying what it is for.
TEST(CatalogueCheck, EachUnknownWalkerNameIsOneMessage)
{
    struct Case {
        std::vector<Named> formats;
        std::vector<std::pair<std::string, std::string>> named; // format, walker, in order
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{{"TS", "mpeg-ts", ""}}, {}},
        {{{"TS", "MPEG-TS", "Mpeg-Ts"}}, {}},
        {{{"Old", "", ""}}, {}},
        {{{"TS", "mpeg-ts-v2", ""}}, {{"TS", "mpeg-ts-v2"}}},
        {{{"TS", "mpeg-ts", "mpeg-ts-v2"}}, {{"TS", "mpeg-ts-v2"}}},
        {{{"TS", "", "mpeg-ts-v2"}}, {{"TS", "mpeg-ts-v2"}}},
        {{{"TS", "ts-one", "ts-two"}, {"PS", "mpeg-ps", ""}, {"AVI", "riff", "chunks-v9"}},
         {{"TS", "ts-one"}, {"TS", "ts-two"}, {"AVI", "chunks-v9"}}},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> messages = MessagesOf(c.formats);
        ASSERT_EQ(messages.size(), c.named.size());
        for (size_t i = 0; i < messages.size(); ++i) {
            SCOPED_TRACE(messages[i]);
            EXPECT_TRUE(Names(messages[i], c.named[i].first, c.named[i].second));
        }
    }
    const std::vector<std::string> second = MessagesOf({{"AVI", "riff", "chunks-v9"}});
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0].find("second-chance"), std::string::npos) << second[0];
}
