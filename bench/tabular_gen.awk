# The benchmarks' CSV: a header and `rows` records (default 1,000,000, about
# 100 MB) of 10 columns, quoted fields with commas, doubled quotes and line
# breaks among them.
#   awk -v rows=N -f bench/tabular_gen.awk > big.csv
BEGIN {
  if (rows == "") rows = 1000000
  print "id,name,email,city,amount,quantity,date,comment,active,code"
  for (i = 1; i <= rows; i++) {
    if (i % 3 == 0) comment = "\"said \"\"hello\"\", twice " i "\""
    else if (i % 101 == 0) comment = "\"two\nlines " i "\""
    else comment = "note " i
    printf "%d,\"Name%d, First\",u%d@example.org,C%d,%d.%02d,%d,2024-%02d-%02d,%s,%s,X%07x\n", \
      i, i % 5000, i, i % 97, i % 100000, i % 100, i % 1000, i % 12 + 1, i % 28 + 1, comment, \
      (i % 2 ? "true" : "false"), i * 2654435761 % 268435456
  }
}
