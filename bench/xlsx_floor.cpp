// The floor for CSV -> XLSX: reads a CSV file (RFC 4180 quoting) and writes
// every field straight through libxlsxwriter in constant-memory mode, a
// plain decimal number as a number and anything else as text: what any
// converter built on the library must at least spend.
//   g++ -O2 -std=c++17 bench/xlsx_floor.cpp -o xlsx_floor $(pkg-config --cflags --libs xlsxwriter)
//   xlsx_floor in.csv out.xlsx
#include <xlsxwriter.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static bool plainNumber(const std::string& s, double* out) {
  if (s.empty() || s.size() > 20) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i >= s.size() || s[i] < '0' || s[i] > '9' || (s[i] == '0' && i + 1 < s.size() && s[i + 1] != '.')) return false;
  for (; i < s.size(); ++i)
    if ((s[i] < '0' || s[i] > '9') && s[i] != '.') return false;
  char* end = nullptr;
  *out = std::strtod(s.c_str(), &end);
  return *end == '\0';
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: xlsx_floor in.csv out.xlsx\n");
    return 2;
  }
  FILE* in = std::fopen(argv[1], "rb");
  if (!in) return 1;
  lxw_workbook_options options = {};
  options.constant_memory = LXW_TRUE;
  lxw_workbook* book = workbook_new_opt(argv[2], &options);
  lxw_worksheet* sheet = workbook_add_worksheet(book, "big");
  std::vector<char> buf(1 << 20);
  std::string field;
  bool quoted = false, afterQuote = false;
  lxw_row_t row = 0;
  lxw_col_t col = 0;
  auto emit = [&] {
    double d;
    if (row > 0 && plainNumber(field, &d)) worksheet_write_number(sheet, row, col, d, nullptr);
    else if (!field.empty()) worksheet_write_string(sheet, row, col, field.c_str(), nullptr);
    field.clear();
    ++col;
  };
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0) {
    for (size_t i = 0; i < n; ++i) {
      char c = buf[i];
      if (quoted) {
        if (c == '"') { quoted = false; afterQuote = true; }
        else field += c;
        continue;
      }
      if (c == '"') {
        if (afterQuote) field += '"';
        quoted = true;
        afterQuote = false;
        continue;
      }
      afterQuote = false;
      if (c == ',') emit();
      else if (c == '\n') { emit(); ++row; col = 0; }
      else if (c != '\r') field += c;
    }
  }
  std::fclose(in);
  return workbook_close(book) == LXW_NO_ERROR ? 0 : 1;
}
