/*
 * Checks the text that a batch writes about its results: the per-file progress line, CSV quoting,
 * summary header and rows, the closing total line, and the aligned table. `finished` builds a
 * result with fixed chunk, time, audible and frequency fields, so each case varies only the
 * outcome, the noise share and the segment count. `unrunResult` is used for files that never
 * produced those fields.
 */
#include "app/BatchReport.h"

#include <gtest/gtest.h>

namespace {

// All results made here share 40 chunks, 0:04 noise time, 15625.0 Hz and 0:03 processing time.
BatchResult finished(BatchOutcome outcome, const std::string& noisy, const std::string& segments)
{
    BatchResult r;
    r.outcome = outcome;
    r.chunks = "40";
    r.noisyChunks = noisy;
    r.noiseTime = "0:04";
    r.noiseSegments = segments;
    r.audible = "yes";
    r.frequencyUsed = "15625.0";
    r.processingTime = "0:03";
    return r;
}

TEST(BatchReport, outcomeLineOfEachEnding)
{
    struct Case {
        BatchResult result;
        std::string line;
    };
    BatchResult clipping = finished(BatchOutcome::Clipping, "35", "0");
    // The clipping message does not appear in the outcome line, and that line also drops the
    // segment count.
    clipping.message = "Lower the detection gain.";
    // "1 segment" is singular. Every other count, including 0, is plural.
    const std::vector<Case> cases = {
        {finished(BatchOutcome::Denoised, "12", "2"), "[3/12] film.wav: denoised, 12 % noise, 2 segments, 15625.0 Hz, 0:03"},
        {finished(BatchOutcome::Denoised, "5", "1"), "[3/12] film.wav: denoised, 5 % noise, 1 segment, 15625.0 Hz, 0:03"},
        {finished(BatchOutcome::NoiseFound, "12", "2"), "[3/12] film.wav: noise found, 12 % noise, 2 segments, 15625.0 Hz, 0:03"},
        {finished(BatchOutcome::NoNoise, "0", "0"), "[3/12] film.wav: no noise, 0 % noise, 0 segments, 15625.0 Hz, 0:03"},
        {clipping, "[3/12] film.wav: clipping, 35 % noise, 15625.0 Hz, 0:03"},
        {unrunResult(BatchOutcome::Refused, "Wrong WAV file format."), "[3/12] film.wav: refused: Wrong WAV file format."},
        {unrunResult(BatchOutcome::Error, "File not found"), "[3/12] film.wav: error: File not found"},
        {unrunResult(BatchOutcome::Stopped), "[3/12] film.wav: stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(outcomeLine(3, 12, "film.wav", c.result), c.line);
    }
}

TEST(BatchReport, csvFieldsAreQuotedOnlyWhenTheyMustBe)
{
    // A field is quoted only when it holds a comma, a double quote, LF or CR, and inner quotes are
    // doubled. Semicolons and single quotes pass unquoted.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"plain text.wav", "plain text.wav"},
        {"a, b.wav", "\"a, b.wav\""},
        {"say \"hi\".wav", "\"say \"\"hi\"\".wav\""},
        {"\"", "\"\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rhere", "\"cr\rhere\""},
        {"semi;colon 'single'", "semi;colon 'single'"},
    };
    for (const auto& [text, field] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(csvField(text), field);
    }
    // Rows end in CR LF, and an empty last field leaves a trailing comma.
    EXPECT_EQ(csvRow({"a", "b,c", ""}), "a,\"b,c\",\r\n");
}

TEST(BatchReport, summaryRowsHoldTheFieldsTheOutcomeHas)
{
    // The fields are the full path, the shown name, 1 byte and no problem. The path holds both a
    // comma and quotes, so it is quoted with its quotes doubled.
    BatchInput input{"/tapes/a, \"b\".wav", "a, \"b\".wav", 1, {}};
    EXPECT_EQ(summaryHeader(),
              "path,outcome,chunks,noisy chunks %,noise time,noise segments,audible,noise frequency used,"
              "found noise frequency,processing time,message\r\n");
    // The found-frequency and message columns stay empty for a plain denoised result.
    EXPECT_EQ(summaryRow(input, finished(BatchOutcome::Denoised, "12", "2")),
              "\"/tapes/a, \"\"b\"\".wav\",denoised,40,12,0:04,2,yes,15625.0,,0:03,\r\n");
    // A refused row leaves every measured column empty, and its message is written whole, both
    // sentences.
    EXPECT_EQ(summaryRow(input, unrunResult(BatchOutcome::Refused, "Wrong WAV file format. Convert it.")),
              "\"/tapes/a, \"\"b\"\".wav\",refused,,,,,,,,,Wrong WAV file format. Convert it.\r\n");
    BatchResult clipping = finished(BatchOutcome::Clipping, "35", "0");
    clipping.message = "Clipping occurred.";
    // Clipping keeps chunks, noisy share, frequency and processing time, but leaves noise time,
    // segments and audible empty.
    EXPECT_EQ(summaryRow(input, clipping), "\"/tapes/a, \"\"b\"\".wav\",clipping,40,35,,,,15625.0,,0:03,Clipping occurred.\r\n");
}

TEST(BatchReport, totalLineCountsTheOutcomesThatOccurred)
{
    std::vector<BatchResult> results = {finished(BatchOutcome::Denoised, "1", "1"),
                                        finished(BatchOutcome::Denoised, "1", "1"),
                                        unrunResult(BatchOutcome::Error, "x"), unrunResult(BatchOutcome::Refused, "y"),
                                        finished(BatchOutcome::NoNoise, "0", "0")};
    // 130 seconds shows as 2:10. Only outcomes that occurred are counted, in the order denoised,
    // no noise, refused, error.
    EXPECT_EQ(totalLine(results, 130), "Total: 5 files in 2:10: 2 denoised, 1 no noise, 1 refused, 1 error");
    results.push_back(unrunResult(BatchOutcome::Error, "z"));
    results.push_back(unrunResult(BatchOutcome::NotStarted));
    // Two errors become "2 errors", and NotStarted is counted as "not started".
    EXPECT_EQ(totalLine(results, 5), "Total: 7 files in 0:05: 2 denoised, 1 no noise, 1 refused, 2 errors, 1 not started");
    EXPECT_EQ(totalLine({finished(BatchOutcome::NoNoise, "0", "0")}, 0), "Total: 1 file in 0:00: 1 no noise");
}

TEST(BatchReport, tableListsEveryFileAlignedWithTheFirstSentenceOfItsMessage)
{
    const std::vector<BatchInput> inputs = {{"/t/film.wav", "film.wav", 1, {}}, {"/t/b.wav", "sub/b.wav", 1, {}}};
    const std::vector<BatchResult> results = {
        finished(BatchOutcome::Denoised, "12", "2"),
        unrunResult(BatchOutcome::Refused, "Wrong WAV file format. Tonoclar only supports 48 kHz.")};
    // Each column is as wide as its longest cell or header. "sub/b.wav" sets the File column at 9,
    // and the 22-character "Wrong WAV file format." sets the Message column. Only the message's
    // first sentence is shown, and the denoised row ends without trailing spaces.
    EXPECT_EQ(batchTable(inputs, results),
              "File       Outcome   Noisy Chunks [%]  Noise Segments  Noise Time  Frequency [Hz]  Processing Time  Message\n"
              "---------  --------  ----------------  --------------  ----------  --------------  ---------------  ----------------------\n"
              "film.wav   denoised  12                2               0:04        15625.0         0:03\n"
              "sub/b.wav  refused                                                                                  Wrong WAV file format.\n");
}

}  // namespace
