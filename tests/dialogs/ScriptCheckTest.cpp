// The notes on a signature script: each line's verdict and what makes a
// test skipped, never passing, or ending a sector's detection.
#include <QtTest>

#include "detection/ScriptCheck.h"

class ScriptCheckTest : public QObject {
    Q_OBJECT
private slots:
    void Notes_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("notes");
        // A script that holds only spaces and line breaks counts as empty and gets the same single
        // note as "".
        QTest::newRow("empty") << "" << QStringList{"The script has no lines, so this format never matches."};
        QTest::newRow("blank") << " \r\n " << QStringList{"The script has no lines, so this format never matches."};
        // A bare \n, a \r\n and a lone \r all end a line here. Text such as "R" between "=" and
        // "#" is accepted. "$" and "0x" both introduce a number, and offset 511 is still inside a
        // 512-byte sector.
        QTest::newRow("good lines, any break, words between = and #, low-8-bit values")
            << "0=#$52,1=#$49\n2=R#-1\r511=#0x0A" << QStringList{"Line 1 reads correctly (2 tests).",
                                                              "Line 2 reads correctly (1 test).",
                                                              "Line 3 reads correctly (1 test)."};
        QTest::newRow("an empty line between two")
            << "0=#1\r\n\r\n1=#2" << QStringList{"Line 1 reads correctly (1 test).", "Line 2 is empty and never matches.",
                                                "Line 3 reads correctly (1 test)."};
        // The trailing comma leaves an empty test that is neither counted in "(1 test)" nor noted.
        QTest::newRow("a comma at the end gives no test") << "0=#1," << QStringList{"Line 1 reads correctly (1 test)."};
        // Once a line has a test that cannot be read, its note ends there: the later "1=#2" gets
        // no note of its own, and the line gets no "reads correctly" note.
        QTest::newRow("offset not a number")
            << "0=#1,x=5,1=#2"
            << QStringList{"Line 1: test \"x=5\": the offset \"x\" is not a number, so every sector that reaches it "
                           "counts as no file start; the tests after it are never reached."};
        QTest::newRow("value not a number")
            << "1=#$5G" << QStringList{"Line 1: test \"1=#$5G\": the value \"$5G\" is not a number, so every sector "
                                       "that reaches it counts as no file start; it tests no byte and never matches."};
        // The same unmarked test is harmless in the middle of a line but, placed last, stops the
        // line from matching; each case has its own wording.
        QTest::newRow("no # is skipped; last, it keeps the line from matching")
            << "5=x,0=#1\n0=#1,5=x"
            << QStringList{"Line 1: test \"5=x\" has no \"#\" before its value and is skipped.",
                           "Line 2: test \"5=x\" has no \"#\" before its value and is skipped; as the last test it "
                           "keeps the line from matching."};
        // Several problems on one line are joined into a single note with "; ", and the readable
        // "0=#1" then adds no note of its own.
        QTest::newRow("no = is skipped, an empty test too")
            << "abc,,0=#1" << QStringList{"Line 1: test \"abc\" has no \"=\" and is skipped; an empty test is skipped."};
        // 512 is one past the last offset (511) of a 512-byte sector. For the value, 256 & 0xFF
        // gives 0, which is shown as $00.
        QTest::newRow("offsets outside a sector")
            << "-1=#0\n512=#0\n0=#256"
            << QStringList{"Line 1: test \"-1=#0\": the offset -1 lies before the sector, so the line never matches.",
                           "Line 2: test \"512=#0\": the offset 512 lies past the end of a 512-byte sector, so the line "
                           "matches only on media with larger sectors.",
                           "Line 3: test \"0=#256\": only the low 8 bits of 256 count; the byte tested is $00."};
    }
    // The notes are turned into a QStringList so that QCOMPARE checks count, order and wording
    // together and prints both lists when they differ.
    void Notes()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, notes);
        QStringList got;
        for (const std::string& note : DescribeScriptLines(script.toStdString()))
            got << QString::fromStdString(note);
        QCOMPARE(got, notes);
    }
};

QTEST_MAIN(ScriptCheckTest)
#include "ScriptCheckTest.moc"
