#include <gtest/gtest.h>

#include "common/resulttext.h"
#include "support/qtprint.h"

// The gathering rule: "ok" until the first text, which replaces it; later texts behind "\n".
TEST(ResultText, GathersFailuresBehindLineFeeds)
{
    const struct
    {
        QString start;
        QStringList added;
        QString expected;
    } cases[] = {
        {"ok", {}, "ok"},
        {"ok", {"Eroare server ANAF!\n"}, "Eroare server ANAF!\n"},
        {"ok", {"a", "b", "c"}, "a\nb\nc"},
        // A step's own result, already gathered, goes on gathering.
        {"Token negasit!!!", {"HTTP 500"}, "Token negasit!!!\nHTTP 500"},
        // Only the exact "ok" is replaced: an empty first text is kept in front of the next one.
        {"ok", {"", "b"}, "\nb"},
        {"OK", {"b"}, "OK\nb"},
    };
    for (const auto& c : cases) {
        ResultText result(c.start);
        QString plain = c.start;
        for (const QString& text : c.added) {
            result.Add(text);
            ResultText::Gather(plain, text);
        }
        EXPECT_EQ(result.Text(), c.expected) << c.added.join('|').toStdString();
        EXPECT_EQ(plain, c.expected);
        EXPECT_EQ(result.IsOk(), c.expected == "ok");
    }
    EXPECT_TRUE(ResultText().IsOk());
}
