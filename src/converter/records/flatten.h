// Nested rows as flat columns, for the table outputs of a generic value
// (CSV, TSV, XLSX, SQL): every leaf of a row becomes one column, named by its
// path with "." (address.city, tags.1; list elements counted from 1), the
// columns in the order their paths are first seen over all rows.
#pragma once

#include "converter/value/value.h"

#include <span>
#include <string_view>
#include <vector>

namespace converter {

struct FlatRows {
  // The column names, distinct, in first-seen order.
  std::vector<std::string_view> header;
  // Each row as an object of its leaves keyed by column name (a row lacks the columns it has no leaf for).
  std::vector<Value> rows;
};

// Flattens `rows` (objects) into `doc`. A leaf is a scalar (kept as it is,
// null too), an empty object (the text "{}") or an empty list ("[]"); a
// general mapping's keys are their default text. Two different paths that
// give the same name keep both: the one seen later takes the name with "_2"
// appended (or "_3" ... the first that is free).
FlatRows flattenRows(Document& doc, std::span<const Value> rows);

}  // namespace converter
