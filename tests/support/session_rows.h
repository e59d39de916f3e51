// Whether a session log's rows match a data file's records one for one: the
// same trials, stimuli and responses, in the same order.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/lines.h"

namespace sessionrows {

// The lines of a text with CR LF line ends.
inline std::vector<std::string> Lines(const std::string& text) {
  return support::SplitLines(text, "\r\n");
}

// The fields of one CSV row, quotes taken off and doubled quotes made single.
inline std::vector<std::string> Fields(const std::string& row) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < row.size(); ++i) {
    const char c = row[i];
    if (quoted && c == '"' && i + 1 < row.size() && row[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

inline std::string Trimmed(const std::string& s) {
  const std::size_t first = s.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : s.substr(first);
}

// Only the real trials' rows (phase "trial") pair with records; the
// practice's have none.
inline testing::AssertionResult RowsMatchRecords(const std::string& log, const std::string& data) {
  std::vector<std::string> rows;
  for (const std::string& line : Lines(log)) {
    if (!line.empty() && line[0] != '#' && !line.starts_with("trial,") &&
        !line.ends_with(",practice")) {
      rows.push_back(line);
    }
  }
  const std::vector<std::string> records = Lines(data);
  if (rows.size() != records.size()) {
    return testing::AssertionFailure()
           << rows.size() << " rows for " << records.size() << " records:\n"
           << log;
  }
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const std::vector<std::string> fields = Fields(rows[k]);
    const std::string& record = records[k];
    const std::vector<std::string> expected = {
        Trimmed(record.substr(21, 3)), Trimmed(record.substr(26, 19)), Trimmed(record.substr(47))};
    if (fields.size() != 9 || fields[8] != "trial" || fields[0] != expected[0] || fields[2] != expected[1] ||
        fields[3] != expected[2]) {
      return testing::AssertionFailure() << "row " << rows[k] << " for record " << record;
    }
  }
  return testing::AssertionSuccess();
}

}  // namespace sessionrows
