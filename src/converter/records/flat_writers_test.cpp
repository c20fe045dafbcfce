/*
 * Checks the flat writers on small values built by hand in a Document, comparing the whole output
 * text. The cases cover which values become rows, how columns are named and quoted, HTML escaping,
 * and a value without a JSON form. The writers share one signature, so the helper and the last
 * test take them as function pointers.
 */
#include "converter/records/flat_writers.h"

#include "testing/convert.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using converter::Document;
using converter::Member;
using converter::Value;
using testing_support::ScratchDir;

using Writer = Status (*)(const Value&, const std::string&);

std::string write(Writer w, const Value& v) {
  return testing_support::outputOf([&](const std::string& output) { return w(v, output); });
}

TEST(FlatWriters, RowsOfAValue) {
  Document doc;
  Member a[] = {{"a", Value::number(1)}};
  Value obj = doc.object(a);
  // Two of the five elements are objects; the same object listed twice counts twice.
  Value items[] = {Value::number(1), obj, doc.list({}), Value::absent(), obj};
  EXPECT_EQ(converter::toRowsOfMaps(obj).size(), 1u);
  EXPECT_EQ(converter::toRowsOfMaps(doc.list(items)).size(), 2u);
  EXPECT_TRUE(converter::toRowsOfMaps(Value::number(3)).empty());
  EXPECT_TRUE(converter::toRowsOfMaps(Value::absent()).empty());
}

TEST(FlatWriters, CSVAndTSV) {
  Document doc;
  Member inner[] = {{"c", Value::boolean(true)}};
  Member m[] = {{"b", doc.object(inner)}, {"a", Value::number(1)}};
  // The object under b becomes the column b.c, which stays ahead of a because columns are not
  // sorted.
  EXPECT_EQ(write(converter::writeDataAsCSV, doc.object(m)), "b.c,a\ntrue,1\n");

  // Columns are every row's leaves in first-seen order; a missing member, like null, is an empty field.
  Member r1[] = {{"a", Value::number(1)}};
  Member r2[] = {{"b", Value::number(2)}};
  Value rows[] = {doc.object(r1), doc.object(r2)};
  EXPECT_EQ(write(converter::writeDataAsCSV, doc.list(rows)), "a,b\n1,\n,2\n");

  Value list[] = {Value::number(1), Value::number(2.5)};
  Member r3[] = {{"k", doc.list(list)}, {"s", doc.string("x,y")}, {"t", doc.string("p\tq")}, {"n", Value::absent()}};
  // Each delimiter forces quotes only in its own format: the comma in s for CSV, the tab in t for
  // TSV. The null n comes last, hence the empty field that ends the line.
  EXPECT_EQ(write(converter::writeDataAsCSV, doc.object(r3)), "k.1,k.2,s,t,n\n1,2.5,\"x,y\",p\tq,\n");
  EXPECT_EQ(write(converter::writeDataAsTSV, doc.object(r3)), "k.1\tk.2\ts\tt\tn\n1\t2.5\tx,y\t\"p\tq\"\t\n");

  Value scalars[] = {Value::number(1), Value::number(2), Value::number(3)};
  EXPECT_EQ(write(converter::writeDataAsCSV, doc.list(scalars)), "");
  EXPECT_EQ(write(converter::writeDataAsTSV, Value::absent()), "");
}

TEST(FlatWriters, NDJSON) {
  Document doc;
  Member m[] = {{"b", doc.string("<&>")}, {"a", Value::number(1)}};
  Value items[] = {doc.object(m), Value::number(7), doc.object({})};
  // The 7 is dropped, while the object without members still gives a line.
  EXPECT_EQ(write(converter::writeDataAsNDJSON, doc.list(items)), "{\"b\":\"<&>\",\"a\":1}\n{}\n");
  // This span holds just the 7, so no row is left.
  EXPECT_EQ(write(converter::writeDataAsNDJSON, doc.list(std::span<const Value>(items + 1, 1))), "");
}

TEST(FlatWriters, HTMLWrapsTheJSONText) {
  Document doc;
  Member h[] = {{"a", doc.string("<b>&")}};
  // Escaping works on the finished JSON text, whose own quotes stay plain.
  EXPECT_EQ(write(converter::writeDataAsHTML, doc.object(h)),
            "<html><head><meta charset=\"utf-8\"></head><body><pre>{\n  \"a\": \"&lt;b&gt;&amp;\"\n}</pre></body></html>");
}

TEST(FlatWriters, ValuesJSONCannotHoldWriteNothing) {
  Document doc;
  Member m[] = {{"x", Value::number(std::nan(""))}};
  for (Writer w : {converter::writeDataAsHTML, converter::writeDataAsNDJSON}) {
    // A new folder for each writer, so a file from the first cannot affect the check on the
    // second.
    ScratchDir dir;
    EXPECT_FALSE(w(doc.object(m), dir.file("out")));
    EXPECT_EQ(dir.read("out"), "<missing>");
  }
}

}  // namespace
