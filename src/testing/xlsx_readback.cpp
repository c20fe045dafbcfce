/*
 * Has Python's openpyxl load workbooks and returns what it sees as text for tests to compare. Two
 * embedded scripts are passed to the interpreter with -c: one prints typed cell values for a list
 * of workbooks, the other prints formulas beside their stored results for a single one. A failed
 * run is returned as text beginning "openpyxl failed: ", so it shows up in the comparison of the
 * calling test.
 */
#include "testing/xlsx_readback.h"

#include "process/process.h"

namespace testing_support {

namespace {

// bool is tested before int because Python's bool is a subclass of int; True would otherwise print
// as "n:True". A load error is caught for each workbook, so the others are still read. Every
// report ends with a NUL, which readWithOpenpyxl splits on; json.dumps escapes control characters,
// so the text of a cell cannot add a NUL or a line break.
constexpr const char* kScript = R"(
import datetime, json, sys, openpyxl
def read(path):
  try:
    book = openpyxl.load_workbook(path)
  except Exception as e:
    return 'openpyxl failed: ' + repr(e) + '\n'
  out = []
  for sheet in book.worksheets:
      out.append('sheet ' + sheet.title)
      for row in sheet.iter_rows():
          cells = []
          for c in row:
              v = c.value
              if v is None:
                  t = '-'
              elif isinstance(v, bool):
                  t = 'b:' + str(v)
              elif isinstance(v, (int, float)):
                  t = 'n:' + repr(v)
              elif isinstance(v, str):
                  t = 's:' + json.dumps(v, ensure_ascii=False)
              elif isinstance(v, (datetime.datetime, datetime.date, datetime.time)):
                  t = 'd:' + v.isoformat()
              else:
                  t = '?' + repr(v)
              if v is not None and c.number_format != 'General':
                  t += '@' + c.number_format
              cells.append(t)
          out.append(' | '.join(cells))
  return '\n'.join(out) + '\n'
for path in sys.argv[1:]:
  sys.stdout.write(read(path) + '\0')
)";

// The workbook is loaded twice because openpyxl gives either the formulas or, with data_only,
// their stored results. A cell holding =1+1 with the stored result 2 prints as "Sheet1!A1 =1+1 ->
// 2". Array formulas arrive as objects with `text` and `ref`, hence the getattr calls, with the
// sheet's formula_attributes as the second source of the range.
constexpr const char* kFormulaScript = R"(
import sys, openpyxl
path = sys.argv[1]
book = openpyxl.load_workbook(path)
values = openpyxl.load_workbook(path, data_only=True)
for sheet in book.worksheets:
  stored = values[sheet.title]
  for row in sheet.iter_rows():
    for c in row:
      if c.value is None:
        continue
      v = c.value
      text = getattr(v, 'text', v)
      line = sheet.title + '!' + c.coordinate + ' '
      if isinstance(text, str) and text.startswith('='):
        line += text + ' -> ' + repr(stored[c.coordinate].value)
        attrs = sheet.formula_attributes.get(c.coordinate, {}) if hasattr(sheet, 'formula_attributes') else {}
        ref = getattr(v, 'ref', None) or (attrs.get('ref') if attrs.get('t') == 'array' else None)
        if ref:
          line += ' array ' + ref
      else:
        line += repr(v)
      if c.number_format != 'General':
        line += ' @' + c.number_format
      print(line)
)";

}  // namespace

std::string formulasWithOpenpyxl(const std::string& path) {
  process::Result r = process::run({"/usr/bin/python3", {"-c", kFormulaScript, path}});
  if (!r.status) return "openpyxl failed: " + r.status.error().text() + "\n" + r.messages();
  return r.output;
}

// The result has one entry per path, in the same order, also when the run fails: each entry then
// holds the same message.
std::vector<std::string> readWithOpenpyxl(const std::vector<std::string>& paths) {
  std::vector<std::string> args = {"-c", kScript};
  args.insert(args.end(), paths.begin(), paths.end());
  process::Result r = process::run({"/usr/bin/python3", args});
  std::vector<std::string> out;
  if (!r.status) {
    out.assign(paths.size(), "openpyxl failed: " + r.status.error().text() + "\n" + r.messages());
    return out;
  }
  size_t start = 0;
  // Cuts at each NUL, so "a\0b\0" gives "a" and "b"; anything after the last NUL is dropped.
  for (size_t end; (end = r.output.find('\0', start)) != std::string::npos; start = end + 1)
    out.push_back(r.output.substr(start, end - start));
  // Fills up the entries the output lacked, which also keeps index 0 valid for the overload that
  // takes one path.
  out.resize(paths.size(), "openpyxl failed: no output");
  return out;
}

std::string readWithOpenpyxl(const std::string& path) { return readWithOpenpyxl(std::vector<std::string>{path})[0]; }

}  // namespace testing_support
