#include "workbook/formula.h"

#include <gtest/gtest.h>

namespace workbook {
namespace {

// Both ways: each OOXML formula, its OpenFormula text written by hand from
// the two specifications, and back to the same OOXML text.
TEST(Formula, TranslatesBothWays) {
  struct Case {
    const char* ooxml;
    const char* odf;
  } cases[] = {
      {"SUM(A1:B2)", "of:=SUM([.A1:.B2])"},
      {"A1*2+$B$3-C$4/$D5", "of:=[.A1]*2+[.$B$3]-[.C$4]/[.$D5]"},
      {"Totals!A1", "of:=[$Totals.A1]"},
      {"'My Sheet'!$A$1:$B$9", "of:=[$'My Sheet'.$A$1:.$B$9]"},
      {"'It''s'!C3", "of:=[$'It''s'.C3]"},
      {"SUM(A:A,2:3)", "of:=SUM([.A:.A];[.2:.3])"},
      {"IF(A1>=10,\"big; \"\"yes\"\"\",FALSE)", "of:=IF([.A1]>=10;\"big; \"\"yes\"\"\";FALSE())"},
      {"VLOOKUP(A2,Data!$A$1:$C$20,3,TRUE)", "of:=VLOOKUP([.A2];[$Data.$A$1:.$C$20];3;TRUE())"},
      {"INDEX(B1:B5,MATCH(\"x\",A1:A5,0))", "of:=INDEX([.B1:.B5];MATCH(\"x\";[.A1:.A5];0))"},
      {"IFERROR(1/0,#N/A)&\"\"", "of:=IFERROR(1/0;#N/A)&\"\""},
      {"SUM({1,2;3,4})", "of:=SUM({1;2|3;4})"},
      {"_xlfn.IFS(A1>1,\"a\",TRUE,\"b\")", "of:=COM.MICROSOFT.IFS([.A1]>1;\"a\";TRUE();\"b\")"},
      {"_xlfn.STDEV.S(A1:A3)", "of:=COM.MICROSOFT.STDEV.S([.A1:.A3])"},
      {"_xlfn.IFNA(A1,0)+_xlfn.DAYS(B1,C1)", "of:=IFNA([.A1];0)+DAYS([.B1];[.C1])"},
      {"CHIDIST(A1,2)", "of:=LEGACY.CHIDIST([.A1];2)"},
      {"_xlfn.FORMULATEXT(A1)", "of:=FORMULA([.A1])"},
      {"SUM(A1:B2 B1:C3)", "of:=SUM([.A1:.B2]![.B1:.C3])"},
      {"-A1^2%<>1.5E-3", "of:=-[.A1]^2%<>1.5E-3"},
      {"SUM( A1 , B1 )", "of:=SUM( [.A1] ; [.B1] )"},
      {"Übersicht!B2", "of:=[$'Übersicht'.B2]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toOpenFormula(c.ooxml).value_or("(none)"), c.odf) << c.ooxml;
    EXPECT_EQ(fromOpenFormula(c.odf).value_or("(none)"), c.ooxml) << c.odf;
  }
}

// What OpenFormula writers also write: a range whose second end repeats the
// sheet, two bracketed ends joined by the operator, names in any case,
// future functions without their namespace, an OOXML formula kept as such.
TEST(Formula, ReadsOtherSpellings) {
  struct Case {
    const char* odf;
    const char* ooxml;
  } cases[] = {
      {"of:=SUM([$Data.A1:$Data.B2])", "SUM(Data!A1:B2)"},
      {"of:=SUM([.A1]:[.B2])", "SUM(A1:B2)"},
      {"of:=sum([.a1];true)", "SUM(A1,TRUE)"},
      {"of:=IFS([.A1];1)", "_xlfn.IFS(A1,1)"},
      {"=[.A1]+1", "A1+1"},
      {"msoxl:=SUM(A1:A3)", "SUM(A1:A3)"},
      {"of:=[$Sheet1.A1]", "Sheet1!A1"},
      {"of:=[$'A1'.B2]", "'A1'!B2"},
  };
  for (const Case& c : cases) EXPECT_EQ(fromOpenFormula(c.odf).value_or("(none)"), c.ooxml) << c.odf;
}

// Whatever has no counterpart, or cannot be read, is refused.
TEST(Formula, RefusesWhatItCannotCarry) {
  for (const char* ooxml : {"SUM(Sales)", "Table1[Amount]", "[1]Sheet1!A1", "SUM(Sheet1:Sheet3!A1)", "SUM((A1,B1))",
                            "_xll.MYFUNC(1)", "_xlfn.IFS_(A1>1,\"U\")", "SUM(A1", "\"open", "#BOGUS!", "XFE1", "A1048577", "A1,B1", "@A1",
                            "SUM(A1;B1)", "1A", ".9.99", "1 2", "A1 1", "\"a\"\"b\" 1", "a\\b!A1", "\\x!A1"}) {
    EXPECT_FALSE(toOpenFormula(ooxml)) << ooxml;
  }
  for (const char* odf : {"of:=SUM(Sales)", "of:=[.A1]~[.B1]", "of:=['file:///x.ods'#$Sheet1.A1]",
                          "of:=SUM([$Sheet1.A1:$Sheet3.A1])", "of:=[.#REF!]", "oooc:=SUM([.A1])", "SUM(A1)",
                          "of:=ORG.OPENOFFICE.STYLE(\"x\")", "of:=[$a',:b'.C1]", "of:=[$'a:b'.C1]", "of:=[.A.B1].99", "of:=[.A1]1", "of:=1 2", "of:=[.A1]!![.B1]", "of:=SUM([.A1]", "of:=[.A1:.2]", "of:=1;2"}) {
    EXPECT_FALSE(fromOpenFormula(odf)) << odf;
  }
  EXPECT_FALSE(toOpenFormula(std::string(kMaxFormulaText + 1, '1')));
}

// A shared formula moved to each cell it covers: relative parts move,
// absolute ones stay; one that would leave the sheet is refused.
TEST(Formula, ShiftsRelativeParts) {
  EXPECT_EQ(shiftFormula("A1*$B$1+B$2+$C3+Data!D4", 2, 1).value_or("(none)"), "B3*$B$1+C$2+$C5+Data!E6");
  EXPECT_EQ(shiftFormula("SUM(A:A,1:2)", 3, 2).value_or("(none)"), "SUM(C:C,4:5)");
  EXPECT_EQ(shiftFormula("\"A1\"&LOG10(A1)", 1, 0).value_or("(none)"), "\"A1\"&LOG10(A2)");
  EXPECT_FALSE(shiftFormula("A1", -1, 0));
  EXPECT_FALSE(shiftFormula("XFD1", 0, 1));
  EXPECT_EQ(shiftFormula("$XFD$1048576", 5, 5).value_or("(none)"), "$XFD$1048576");
}

TEST(Formula, SheetNamesQuotedWhereNeeded) {
  EXPECT_EQ(ooxmlSheetName("Sheet1"), "Sheet1");
  EXPECT_EQ(ooxmlSheetName("Data.2024"), "Data.2024");
  EXPECT_EQ(ooxmlSheetName("My Sheet"), "'My Sheet'");
  EXPECT_EQ(ooxmlSheetName("It's"), "'It''s'");
  EXPECT_EQ(ooxmlSheetName("B2"), "'B2'");
  EXPECT_EQ(ooxmlSheetName("2024"), "'2024'");
  EXPECT_EQ(ooxmlSheetName("true"), "'true'");
}

}  // namespace
}  // namespace workbook
