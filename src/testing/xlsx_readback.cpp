#include "testing/xlsx_readback.h"

#include "process/process.h"

namespace testing_support {

namespace {

constexpr const char* kScript = R"(
import datetime, json, sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1])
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
sys.stdout.write('\n'.join(out) + '\n')
)";

}  // namespace

std::string readWithOpenpyxl(const std::string& path) {
  process::Result r = process::run({"/usr/bin/python3", {"-c", kScript, path}});
  if (!r.status) return "openpyxl failed: " + r.status.error().text() + "\n" + r.output;
  return r.output;
}

}  // namespace testing_support
