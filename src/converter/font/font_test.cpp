/*
 * Tests the font conversion from outside, through convertFont and runPython, and looks at the
 * bytes, permissions and error texts that come out. FontTest gives each test a scratch folder and
 * points TMPDIR and PATH into it, so a shell script placed in bin() is found before the system's
 * python3. Some tests use such scripts to log or fake the interpreter, while others let the real
 * fontTools work on an installed font or on one built here. After each test the fixture compares
 * the temporary folder with the leftovers that test declared.
 */
#include "converter/font/font.h"

#include "process/process.h"
#include "testing/fake_program.h"
#include "testing/hostile.h"
#include "testing/scoped_env.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

namespace converter {
namespace {

using testing_support::ScopedEnv;
using testing_support::ScratchDir;
using testing_support::writeScript;

constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";
constexpr const char* kGeneric = "font conversion requires Python + fonttools. Install with: pip install fonttools brotli";
// The length is given because the literal starts with a NUL byte: without it the string would be
// empty, and comparisons with magic() could not match a real font.
const std::string kTrueType("\x00\x01\x00\x00", 4);

// Runs a Python snippet with Debian's interpreter and returns what it printed.
std::string python(const ScratchDir& scratch, const std::string& code, const std::vector<std::string>& args = {}) {
  // Each call overwrites the same helper.py, so a snippet's script lasts only until the next call
  // with that scratch folder.
  std::string script = scratch.write("helper.py", code);
  std::vector<std::string> all = {"-I", script};
  all.insert(all.end(), args.begin(), args.end());
  process::Result r = process::run(process::Command{"/usr/bin/python3", all});
  EXPECT_TRUE(r.status) << r.output;
  return r.output;
}

// A small OpenType font with CFF outlines, built by fontTools: ".notdef" and
// "A", a square made of cubic curves.
std::string makeCffFont(const ScratchDir& scratch, const std::string& path, const std::string& flavor = "") {
  // An empty flavor reaches the script as an empty argument, which Python treats as false, so the
  // font is saved as plain OpenType. The curved "A" touches x = 400 at (400, 300), where its two
  // curves join, so its box is exactly 100, 0, 400, 600. The conversion test relies on these
  // numbers.
  python(scratch, R"(import sys
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
fb = FontBuilder(1000, isTTF=False)
fb.setupGlyphOrder([".notdef", "A"])
fb.setupCharacterMap({65: "A"})
def glyph(curved):
    pen = T2CharStringPen(500, None)
    pen.moveTo((100, 0))
    if curved:
        pen.curveTo((300, 0), (400, 100), (400, 300))
        pen.curveTo((400, 500), (300, 600), (100, 600))
    else:
        pen.lineTo((400, 0)); pen.lineTo((400, 600)); pen.lineTo((100, 600))
    pen.closePath()
    return pen.getCharString()
fb.setupCFF("Test", {"FullName": "Test"}, {".notdef": glyph(False), "A": glyph(True)}, {})
fb.setupHorizontalMetrics({".notdef": (500, 100), "A": (500, 100)})
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupNameTable({"familyName": "Test", "styleName": "Regular"})
fb.setupOS2()
fb.setupPost()
if sys.argv[2]:
    fb.font.flavor = sys.argv[2]
fb.save(sys.argv[1])
)",
         {path, flavor});
  return path;
}

class FontTest : public ::testing::Test {
 protected:
  std::string bin() const { return scratch.path() + "/bin"; }
  std::string tmp() const { return scratch.path() + "/tmp"; }
  // Leaves the temporary folder as it found it.
  void TearDown() override { EXPECT_EQ(testing_support::listDir(tmp()), tmpLeft); }
  // The first four bytes tell the container or outline kind. A missing file reads as "<missing>",
  // so its magic is "<mis" and matches no font.
  std::string magic(const std::string& path) { return testing_support::readFile(path).substr(0, 4); }

  ScratchDir scratch;
  // Members are initialised in the order they are declared. Creating the folders in this
  // initialiser puts them after scratch, whose path they need, and before TMPDIR is pointed at one
  // of them.
  bool madeTmp = std::filesystem::create_directories(scratch.path() + "/tmp") &&
                 std::filesystem::create_directories(scratch.path() + "/bin");
  // Names that may remain in the temporary folder at the end. It is empty unless a test puts
  // something there itself, so a private folder left behind by a conversion fails the test.
  std::vector<std::string> tmpLeft;
  ScopedEnv tmpEnv{"TMPDIR", tmp()};
  // Debian's interpreter, which has fontTools and brotli (scripts/deps).
  ScopedEnv path{"PATH", bin() + ":/usr/bin:/bin"};
};

TEST_F(FontTest, UnsupportedPairsRunNothing) {
  std::string log = scratch.file("ran");
  writeScript(bin(), "python3", "touch '" + log + "'");
  // The pairs cover a format onto itself, an unknown target and an unknown source. The inputs are
  // not created, so the refusal has to come from the pair alone.
  struct Case {
    const char* ext;
    const char* target;
  } cases[] = {{"ttf", "ttf"}, {"woff2", "woff2"}, {"ttf", "eot"}, {"eot", "ttf"}, {"otf", "svg"}};
  for (const Case& c : cases) {
    Status s = convertFont(conversionOf("a." + std::string(c.ext), "a.out", c.target, c.ext));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), fmt::format("font conversion from {} to {} is not supported", c.ext, c.target));
  }
  // The fake python3 would create the log even for the import probe, so a missing log shows that
  // not even the probe ran.
  EXPECT_EQ(testing_support::readFile(log), "<missing>");
}

TEST_F(FontTest, TrueTypeToWoff2AndBack) {
  // Spaces, quotes and a backslash in the folder name would break the run if a path were pasted
  // into script text or a shell command instead of being passed as an argument.
  std::string input = scratch.write("in \"quoted\" \\ dir/Mono.ttf", testing_support::readFile(kFont));
  std::string woff2 = scratch.file("in \"quoted\" \\ dir/Mono.woff2");
  ASSERT_TRUE(convertFont(conversionOf(input, woff2, "woff2", "ttf")));
  EXPECT_EQ(magic(woff2), "wOF2");
  std::string back = scratch.file("back.ttf");
  ASSERT_TRUE(convertFont(conversionOf(woff2, back, "ttf", "woff2")));
  EXPECT_EQ(magic(back), kTrueType);
  // The font is made in a 0700 folder but must end with the permissions of an ordinary new file.
  // The umask can only be read by setting it, so the lambda sets 0 and puts the old value straight
  // back. With umask 022 the expected mode is 0644, with 077 it is 0600.
  EXPECT_EQ(testing_support::modeOf(back) & 0777, 0644u & ~[] { mode_t m = umask(0); umask(m); return m; }());
}

TEST_F(FontTest, TrueTypeToWoffAndOtfKeepsTrueTypeOutlines) {
  std::string woff = scratch.file("-Mono.woff");
  ASSERT_TRUE(convertFont(conversionOf(kFont, woff, "woff", "ttf")));
  EXPECT_EQ(magic(woff), "wOFF");
  std::string otf = scratch.file("Mono.otf");
  ASSERT_TRUE(convertFont(conversionOf(kFont, otf, "otf", "ttf")));
  // Only the file's extension says OpenType here: the outlines stay TrueType, so the font does not
  // begin with "OTTO".
  EXPECT_EQ(magic(otf), kTrueType);
}

// A source with CFF outlines gets TrueType outlines for a "ttf" target, and
// keeps its glyphs: the curved "A" becomes quadratic contours in glyf.
TEST_F(FontTest, CffOutlinesBecomeTrueTypeForTtf) {
  struct Case {
    const char* ext;
    const char* flavor;
  } cases[] = {{"otf", ""}, {"woff", "woff"}, {"woff2", "woff2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    std::string input = makeCffFont(scratch, scratch.file(std::string("cff.") + c.ext), c.flavor);
    // Only the plain font shows its outline kind in the first bytes, since WOFF and WOFF2 begin
    // with their own signature.
    if (c.flavor[0] == 0) {
      EXPECT_EQ(magic(input), "OTTO");
    }
    std::string out = scratch.file(std::string("from-") + c.ext + ".ttf");
    Status s = convertFont(conversionOf(input, out, "ttf", c.ext));
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(magic(out), kTrueType);
    // The expected line reads: no CFF table, a glyf table, one contour, the box 100 0 400 600, and
    // the width and left bearing (500, 100) given to the builder.
    EXPECT_EQ(python(scratch, R"(import sys
from fontTools.ttLib import TTFont
f = TTFont(sys.argv[1])
g = f["glyf"]["A"]
print(sorted(f.keys()).count("CFF "), "glyf" in f, g.numberOfContours, g.xMin, g.yMin, g.xMax, g.yMax, f["hmtx"]["A"])
)",
                     {out}),
              "0 True 1 100 0 400 600 (500, 100)\n");
  }
  // The CFF font kept as OpenType to WOFF2 keeps its CFF table.
  std::string woff2 = scratch.file("cff-kept.woff2");
  // Reads the cff.otf that the first round of the loop above left in the scratch folder.
  ASSERT_TRUE(convertFont(conversionOf(scratch.file("cff.otf"), woff2, "woff2", "otf")));
  EXPECT_EQ(python(scratch, "import sys\nfrom fontTools.ttLib import TTFont\nprint('CFF ' in TTFont(sys.argv[1]))\n",
                   {woff2}),
            "True\n");
}

// A font fontTools cannot read is reported with fontTools' reason, and an
// output that was there before stays as it was.
TEST_F(FontTest, UnreadableFontsSayWhy) {
  std::string real = testing_support::readFile(kFont);
  struct Case {
    const char* name;
    std::string content;
    const char* message;
  } cases[] = {
      {"text.ttf", "this is not a font", "reading font: Not a TrueType or OpenType font (bad sfntVersion)"},
      {"empty.ttf", "", "reading font: Not a TrueType or OpenType font (not enough data)"},
      {"cut.ttf", real.substr(0, 600), "reading font: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string input = scratch.write(c.name, c.content);
    std::string out = scratch.write("earlier.woff2", "earlier output");
    Status s = convertFont(conversionOf(input, out, "woff2", "ttf"));
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().text().starts_with(c.message)) << s.error().text();
    // The cut font's case names only the prefix, as the reason depends on where fontTools stops.
    // This check makes sure that some reason follows it.
    EXPECT_GT(s.error().text().size(), std::string_view("reading font: ").size());
    // A single line means that no Python traceback got into the message.
    EXPECT_EQ(s.error().text().find('\n'), std::string::npos);
    EXPECT_EQ(testing_support::readFile(out), "earlier output");
  }
}

// The interpreter is the first on the search path whose isolated import of
// fontTools works, then the fallback; with none, the installation hint.
TEST_F(FontTest, PicksThePythonThatHasFontTools) {
  const std::string lacks = "echo 'ModuleNotFoundError: No module named fontTools'; exit 1";
  const std::string real = "exec /usr/bin/python3 \"$@\"";
  struct Case {
    const char* python3;  // nullptr: not on the search path
    const char* python;
    const char* fallback;
    bool converts;
  } cases[] = {
      {"lacks", "real", "/nonexistent/python3", true},
      {"real", nullptr, "/nonexistent/python3", true},
      {"lacks", "lacks", "/usr/bin/python3", true},
      {nullptr, nullptr, "/usr/bin/python3", true},
      {"lacks", "lacks", "/nonexistent/python3", false},
      {nullptr, nullptr, "/nonexistent/python3", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    // A folder per case matters because fontPython() remembers its answer per search path: with a
    // shared folder, later cases would get the first case's interpreter.
    std::string dir = scratch.file("bin" + std::to_string(n++));
    std::filesystem::create_directories(dir);
    if (c.python3) writeScript(dir, "python3", std::string(c.python3) == "real" ? real : lacks);
    if (c.python) writeScript(dir, "python", std::string(c.python) == "real" ? real : lacks);
    setFallbackFontPython(c.fallback);
    ScopedEnv onlyThese("PATH", dir);
    std::string out = scratch.file("Mono" + std::to_string(n) + ".woff");
    Status s = convertFont(conversionOf(kFont, out, "woff", "ttf"));
    EXPECT_EQ(bool(s), c.converts) << (s ? "" : s.error().text());
    if (c.converts) {
      EXPECT_EQ(magic(out), "wOFF");
    } else if (!s) {
      EXPECT_EQ(s.error().text(), kGeneric);
    }
  }
  // The fallback outlives this test, so the usual one is put back for those that follow.
  setFallbackFontPython("/usr/bin/python3");
}

// Both the probe and the conversion run isolated; the script sits in a
// private folder of its own (0700) that is gone afterwards, and the font is
// made there before it reaches the output.
TEST_F(FontTest, RunsIsolatedFromAPrivateFolder) {
  std::string log = scratch.file("args");
  // The probe comes as -I -c "import fontTools", so a second argument of -c exits with success. In
  // the conversion the second argument is the script, whose folder's mode is logged, and the
  // fourth is the font to write, which the fake fills with a copy of kFont.
  writeScript(bin(), "python3",
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >>'" + log + "'\n[ \"$2\" = -c ] && exit 0\n" +
                  "stat -c %a \"$(dirname \"$2\")\" >>'" + log + "'\ncp '" + kFont + "' \"$4\" && echo OK");
  std::string out = scratch.file("out.woff");
  Status s = convertFont(conversionOf("in.ttf", out, "woff", "ttf"));
  ASSERT_TRUE(s) << s.error().text();
  std::string args = testing_support::readFile(log);
  std::string dir = tmp() + "/quarvel-font-";
  // The back-reference \1 demands that the script and the font lie in the same randomly named
  // folder.
  std::regex expected("-I\n-c\nimport fontTools\n-I\n" + dir + "(\\w{6})/convert\\.py\nin\\.ttf\n" + dir +
                      "\\1/font\\.woff\nwoff\n700\n");
  EXPECT_TRUE(std::regex_match(args, expected)) << args;
  EXPECT_EQ(testing_support::readFile(out), testing_support::readFile(kFont));
}

// Code planted where a hostile user can write (the temporary folder, the
// working directory, PYTHONPATH, the user's site folder) is never imported.
TEST_F(FontTest, PlantedFontToolsIsNotImported) {
  std::string marker = scratch.file("planted-code-ran");
  // If imported, the planted package leaves the marker and ends Python with status 0, so the exit
  // status alone would not give it away.
  std::string plant = "open('" + marker + "', 'w').write('ran')\nraise SystemExit(0)\n";
  std::string work = scratch.file("work");
  std::string home = scratch.file("home");
  // The user's site folder carries the interpreter's version in its name, so the interpreter is
  // asked for it. The empty end keeps a newline out of the path.
  std::string site = python(scratch, "import sys\nprint('lib/python%d.%d/site-packages' % sys.version_info[:2], end='')\n");
  for (const std::string& dir : {tmp(), work, scratch.file("pythonpath"), home + "/.local/" + site}) {
    // scratch.write takes names relative to the scratch folder, so its path and the slash after it
    // are cut off.
    scratch.write(dir.substr(scratch.path().size() + 1) + "/fontTools/__init__.py", plant);
    scratch.write(dir.substr(scratch.path().size() + 1) + "/fontTools/ttLib/__init__.py", plant);
  }
  tmpLeft = {"fontTools"};
  ScopedEnv pythonPath("PYTHONPATH", scratch.file("pythonpath"));
  ScopedEnv homeEnv("HOME", home);
  std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(work);
  std::string out = scratch.file("Mono.woff2");
  Status s = convertFont(conversionOf(kFont, out, "woff2", "ttf"));
  // The working directory belongs to the whole process, so it is restored before the assertion
  // that may leave the test early.
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(magic(out), "wOF2");
  EXPECT_EQ(testing_support::readFile(marker), "<missing>");
}

// A WOFF2 whose Brotli stream inflates to 3 GB (half a megabyte on disk):
// the Python that reads it is held to its memory bound and the conversion
// fails with that, instead of the machine's memory filling up.
TEST_F(FontTest, Woff2BombStaysInsideTheMemoryBound) {
  std::string bomb = scratch.file("bomb.woff2");
  // The zeros are compressed in 64 MB pieces, 45 of them, so building the file does not itself
  // need 3 GB. The size 3000000000 takes five base-128 bytes, which makes the directory 6 bytes
  // long after a 48-byte header, and the total is padded to a multiple of four.
  python(scratch, R"(import brotli, struct, sys
size = 3000000000
c = brotli.Compressor(quality=1, lgwin=24)
chunk = b"\0" * (64 << 20)
parts = []
left = size
while left > 0:
    n = min(left, len(chunk))
    parts.append(c.process(chunk[:n]))
    left -= n
parts.append(c.finish())
data = b"".join(parts)
def base128(v):
    out = [v & 0x7f]
    v >>= 7
    while v:
        out.append(0x80 | (v & 0x7f))
        v >>= 7
    return bytes(reversed(out))
directory = bytes([5]) + base128(size)  # "name", no transform
header_len = 48
total = header_len + len(directory) + len(data)
total += (4 - total % 4) % 4
header = struct.pack(">4sIIHHIIHHIIIII", b"wOF2", 0x00010000, total, 1, 0, size + 12 + 16, len(data), 1, 0, 0, 0, 0, 0, 0)
blob = header + directory + data
blob += b"\0" * (total - len(blob))
open(sys.argv[1], "wb").write(blob)
)",
         {bomb});
  testing_support::keepHostile(bomb, "bomb.woff2");
  std::string out = scratch.file("bomb.ttf");
  Status s = convertFont(conversionOf(bomb, out, "ttf", "woff2"));
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().text().starts_with("python3 failed under its ")) << s.error().text();
  // The prefix checked above would also fit a run ended by its time bound, so the memory bound is
  // asked for separately.
  EXPECT_NE(s.error().text().find(" MB memory bound"), std::string::npos) << s.error().text();
  EXPECT_EQ(testing_support::readFile(out), "<missing>");
}

// The answer and the exit status are reported independently: a script that prints OK and then
// exits with 3 still counts as failed.
TEST(RunPython, TrimsOutputAndReportsStatus) {
  ScratchDir scratch;
  writeScript(scratch.path(), "py", "printf '  \\n OK \\n\\n'; exit 3");
  PythonRun run = runPython(scratch.path() + "/py", "s.py", "a", "b");
  EXPECT_EQ(run.output, "OK");
  ASSERT_FALSE(run.status);
  EXPECT_EQ(run.status.error().text(), "exit status 3");
}

}  // namespace
}  // namespace converter
