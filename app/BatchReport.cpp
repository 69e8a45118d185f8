/*
 * Builds the batch's texts from BatchResult values: a line per file as it ends, an aligned table
 * and a total line at the end, and CSV rows for the summary file. Only the four outcomes of a
 * finished analysis show result fields, and clipping leaves out the segment fields. CSV fields use
 * RFC 4180 quoting, and each row ends in CR LF.
 */
#include "app/BatchReport.h"

#include <algorithm>
#include <array>

#include "base/FrontEnd.h"
#include "base/TimeText.h"

namespace {

bool hasFields(BatchOutcome outcome)
{
    // Denoised, noise found, no noise and clipping are the outcomes that carry result fields; the
    // other four carry at most a message.
    return outcome == BatchOutcome::Denoised || outcome == BatchOutcome::NoiseFound ||
           outcome == BatchOutcome::NoNoise || outcome == BatchOutcome::Clipping;
}

// A message's first sentence: the table stays one screen wide, the line of
// the file and the summary file keep the whole message.
std::string firstSentence(const std::string& message)
{
    // Cuts after the first ". " and keeps the period. "Clipping occurred in the analysis; nothing
    // more was done. Lower the detection gain." becomes its first sentence, up to "done.". A
    // message without ". " is kept whole.
    const std::size_t end = message.find(". ");
    return end == std::string::npos ? message : message.substr(0, end + 1);
}

// Only exactly "1" is singular; "0" and "2" give "segments".
std::string segmentsText(const std::string& count) { return count + (count == "1" ? " segment" : " segments"); }

// Aligned columns, two blanks apart, a dashed line under the header, no
// blanks at a line's end.
std::string alignedTable(const std::vector<std::vector<std::string>>& rows)
{
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        // `widths` grows to the longest row, so rows may differ in length. Each width is the
        // longest cell in its column, header included.
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    auto line = [&](const std::vector<std::string>& row) {
        std::string text;
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c > 0) text += "  ";
            text += row[c];
            // Pads every cell but the last, then trims blanks at the end, so empty trailing cells
            // (an empty Message) leave no trailing blanks.
            if (c + 1 < row.size()) text += std::string(widths[c] - row[c].size(), ' ');
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text + "\n";
    };
    std::string text;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        text += line(rows[r]);
        if (r == 0) {
            std::vector<std::string> rule;
            // Each dash run is its column's full width, and it comes only after row 0, the header.
            for (std::size_t width : widths) rule.emplace_back(width, '-');
            text += line(rule);
        }
    }
    return text;
}

}  // namespace

std::string outcomeLine(std::size_t done, std::size_t total, const std::string& shown, const BatchResult& result)
{
    // For example, done 3, total 12 and "film.wav" give "[3/12] film.wav: denoised", with the
    // fields appended below.
    std::string line = "[" + std::to_string(done) + "/" + std::to_string(total) + "] " + shown + ": " +
                       outcomeText(result.outcome);
    // Refusals and errors end with the whole message; only the table cuts it to its first
    // sentence.
    if (isFailure(result.outcome)) return line + ": " + result.message;
    // Stopped and not-started files show only the outcome word.
    if (!hasFields(result.outcome)) return line;
    line += ", " + result.noisyChunks + " % noise";
    // Clipping stops the job before segments are built.
    if (result.outcome != BatchOutcome::Clipping) line += ", " + segmentsText(result.noiseSegments);
    // `frequencyUsed` is empty when "auto" found no tone, and then the Hz part is left out.
    if (!result.frequencyUsed.empty()) line += ", " + result.frequencyUsed + " Hz";
    return line + ", " + result.processingTime;
}

std::string batchTable(const std::vector<BatchInput>& inputs, const std::vector<BatchResult>& results)
{
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"File", "Outcome", resultLabel(ResultField::NoisyChunks), resultLabel(ResultField::NoiseSegments),
                    resultLabel(ResultField::NoiseTime), "Frequency [Hz]", resultLabel(ResultField::Time), "Message"});
    // Rows pair inputs and results by index and end at the shorter of the two vectors.
    for (std::size_t i = 0; i < inputs.size() && i < results.size(); ++i) {
        const BatchResult& r = results[i];
        if (hasFields(r.outcome)) {
            const bool clipping = r.outcome == BatchOutcome::Clipping;
            // For clipping, the segment and noise-time cells stay blank, but the percent,
            // frequency and time cells are still filled.
            rows.push_back({inputs[i].shown, outcomeText(r.outcome), r.noisyChunks, clipping ? "" : r.noiseSegments,
                            clipping ? "" : r.noiseTime, r.frequencyUsed, r.processingTime, firstSentence(r.message)});
        } else {
            rows.push_back({inputs[i].shown, outcomeText(r.outcome), "", "", "", "", "", firstSentence(r.message)});
        }
    }
    return alignedTable(rows);
}

std::string totalLine(const std::vector<BatchResult>& results, int64_t elapsedSeconds)
{
    // Outcomes are listed in this fixed order, and any with a zero count are skipped.
    constexpr std::array<BatchOutcome, 8> order = {
        BatchOutcome::Denoised, BatchOutcome::NoiseFound, BatchOutcome::NoNoise, BatchOutcome::Clipping,
        BatchOutcome::Refused,  BatchOutcome::Error,      BatchOutcome::Stopped, BatchOutcome::NotStarted,
    };
    // The first outcome follows ": " and later ones ", ", giving "Total: 3 files in <time>: 2
    // denoised, 1 refused". With no results, the line ends after the time.
    std::string line = "Total: " + std::to_string(results.size()) + (results.size() == 1 ? " file" : " files") +
                       " in " + SecondsToTime(elapsedSeconds);
    std::string separator = ": ";
    for (BatchOutcome outcome : order) {
        const auto count = std::count_if(results.begin(), results.end(),
                                         [&](const BatchResult& r) { return r.outcome == outcome; });
        if (count == 0) continue;
        std::string word = outcomeText(outcome);
        // Only "error" takes a plural: "2 errors", but "2 refused" and "2 no noise".
        if (outcome == BatchOutcome::Error && count != 1) word += "s";
        line += separator + std::to_string(count) + " " + word;
        separator = ", ";
    }
    return line;
}

std::string csvField(const std::string& text)
{
    // A field holding none of comma, double quote, CR or LF goes out as it is. Otherwise a"b,c
    // becomes "a""b,c", with each quote doubled inside outer quotes.
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string csvRow(const std::vector<std::string>& fields)
{
    std::string row;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) row += ',';
        row += csvField(fields[i]);
    }
    return row + "\r\n";
}

std::string summaryHeader()
{
    return csvRow({"path", "outcome", "chunks", "noisy chunks %", "noise time", "noise segments", "audible",
                   "noise frequency used", "found noise frequency", "processing time", "message"});
}

std::string summaryRow(const BatchInput& input, const BatchResult& r)
{
    const bool fields = hasFields(r.outcome);
    // This gating matches the table: clipping keeps chunks, percent, both frequencies and time,
    // but blanks noise time, segments and audible.
    const bool segments = fields && r.outcome != BatchOutcome::Clipping;
    auto when = [](bool shown, const std::string& text) { return shown ? text : std::string(); };
    // The path column holds the absolute path, not the shown name, and the message is always
    // written.
    return csvRow({input.path, outcomeText(r.outcome), when(fields, r.chunks), when(fields, r.noisyChunks),
                   when(segments, r.noiseTime), when(segments, r.noiseSegments), when(segments, r.audible),
                   when(fields, r.frequencyUsed), when(fields, r.foundFrequency), when(fields, r.processingTime),
                   r.message});
}
