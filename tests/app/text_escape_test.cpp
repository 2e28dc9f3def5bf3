#include "recording/record_format.h"
#include "text/text_escape.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::HasSubstr;

namespace status_host {
namespace {

TEST(CsvField, QuotesOnlyWhatNeedsIt) {
    EXPECT_EQ(CsvField("CPU load"), "CPU load");
    EXPECT_EQ(CsvField(""), "");
    EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
    EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(CsvField("two\nlines"), "\"two\nlines\"");
    EXPECT_EQ(CsvField("cr\r"), "\"cr\r\"");
}

TEST(JsonString, EscapesQuotesBackslashesAndControls) {
    EXPECT_EQ(JsonString("plain"), "\"plain\"");
    EXPECT_EQ(JsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(JsonString("t\tn\n"), "\"t\\tn\\n\"");
    EXPECT_EQ(JsonString(std::string("\x01\x1f\x7f", 3)), "\"\\u0001\\u001f\\u007f\"");
    EXPECT_EQ(JsonString("Ünïcode °C"), "\"Ünïcode °C\"");  // UTF-8 passes unchanged
}

TEST(JsonString, ReplacesBytesThatAreNotUtf8) {
    EXPECT_EQ(JsonString("a\xFF"
                         "b\xC3"),
              "\"a\\ufffdb\\ufffd\"");
    EXPECT_EQ(JsonString("\xC2\x9B"), "\"\xC2\x9B\"");  // C1 CSI is valid JSON text as it is
}

TEST(TerminalText, EscapesEveryControlAndInvalidByte) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"CPU load", "CPU load"},
        {"Ünïcode °C, 日本", "Ünïcode °C, 日本"},
        {"C:\\path\\x1B", "C:\\path\\x1B"},  // backslashes pass: text that looks escaped stays as it is
        {"\x1B]0;title\x07", "\\x1B]0;title\\x07"},  // retitles a terminal window
        {"\x1B[2J", "\\x1B[2J"},                     // clears the screen
        {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7F", "del\\x7F"},
        {"\xC2\x9B"
         "2J",
         "\\u009B2J"},  // C1 CSI in UTF-8
        {"\xC2\x80\xC2\x9F\xC2\xA0", "\\u0080\\u009F\xC2\xA0"},
        {"\x9B"
         "2J",
         "\\x9B2J"},  // C1 CSI as a raw byte: not UTF-8
        {"\xFF\xFE", "\\xFF\\xFE"},
        {"\xC3", "\\xC3"},                             // truncated
        {"\xC0\xAF", "\\xC0\\xAF"},                    // overlong '/'
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},           // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // beyond U+10FFFF
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},      // U+1F600 passes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(TerminalText(c.text), c.shown);
        EXPECT_EQ(TerminalText(TerminalText(c.text)), c.shown) << "escaping twice changes nothing more";
    }
}

TEST(XmlText, EscapesMarkupAndDropsForbiddenControls) {
    EXPECT_EQ(XmlText("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&apos;");
    EXPECT_EQ(XmlText(std::string("x\x01y", 3)), "x y");
    EXPECT_EQ(XmlText("tab\there"), "tab\there");
}

TEST(RecordLine, CsvAndJsonCarryTimeIdNameValueUnit) {
    ChannelInfo channel;
    channel.id = 7;
    channel.kind = ChannelKind::UsedMemory;
    channel.name = "memory, \"used\"";
    Sample sample{15'000'000, 7, 4096, false};
    EXPECT_EQ(RecordLine(RecordFormat::Csv, sample, &channel),
              "1970-01-01T00:00:01.500Z,7,\"memory, \"\"used\"\"\",4096,MB\n");
    EXPECT_EQ(RecordLine(RecordFormat::JsonLines, sample, &channel),
              "{\"time\":\"1970-01-01T00:00:01.500Z\",\"channel_id\":7,\"channel\":\"memory, \\\"used\\\"\","
              "\"value\":4096,\"unit\":\"MB\"}\n");
}

TEST(RecordLine, AnEmptyProcessListHasNoValue) {
    ChannelInfo channel;
    channel.id = 4;
    channel.kind = ChannelKind::ProcessCpuLoad;
    channel.name = "cpu";
    Sample sample{0, 4, 255, true};
    EXPECT_EQ(RecordLine(RecordFormat::Csv, sample, &channel), "1970-01-01T00:00:00.000Z,4,cpu,,%\n");
    EXPECT_THAT(RecordLine(RecordFormat::JsonLines, sample, &channel), HasSubstr("\"value\":null"));
}

TEST(RecordFormatFromPath, KnowsCsvAndJsonLinesOnly) {
    EXPECT_EQ(RecordFormatFromPath("run.csv"), RecordFormat::Csv);
    EXPECT_EQ(RecordFormatFromPath("RUN.CSV"), RecordFormat::Csv);
    EXPECT_EQ(RecordFormatFromPath("a/b.jsonl"), RecordFormat::JsonLines);
    EXPECT_EQ(RecordFormatFromPath("run.json"), std::nullopt);
    EXPECT_EQ(RecordFormatFromPath("csv"), std::nullopt);
}

}  // namespace
}  // namespace status_host
