#include "record_format.h"
#include "text_escape.h"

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
