// TTree::ReadFile as the run converter uses it (a 135-column tab-separated recording with the
// detector descriptor), and ROOT's rules for descriptors, delimiters and lines it cannot use.
#include <fast_float/fast_float.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "TError.h"
#include "TLeaf.h"
#include "TROOT.h"
#include "TTree.h"
#include "TestFiles.h"

namespace {

// Writes text files into a scratch folder, reads them into trees with TTree::ReadFile, and
// compares entry counts, branch types, values and captured stderr text with what is expected. The
// recording test damages a few generated lines and later regenerates the undamaged ones to get its
// expected values, so the generator has to depend on the sample number alone. A table of cases
// drives the parameterised test, one reading rule a row. Two tests hold number parsing against
// fast_float, and the last one measures the process's memory around the import of a huge line.
// Stderr capture has to begin before ReadFile and end before the messages are searched.
std::string DetectorDescriptor() {
  std::string d = "time/D:event_id:sync_out:sync_in:data_ok:led_voltage:current";
  char name[8];
  for (int c = 0; c < 128; ++c) {
    std::snprintf(name, sizeof name, "ch%02d", c);
    d += std::string(":") + name;
  }
  return d;
}

void WriteText(const std::string& path, const std::string& text) {
  // Binary mode keeps "\r\n" and "\n" as given, which the line-end cases depend on. The stream
  // closes on return, so the file is complete before it is read.
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The columns of one good recording line: a time stamp, six read-out fields, 128 ADC values.
std::vector<std::string> RecordingLine(int sample) {
  std::vector<std::string> cols;
  char buf[64];
  // Samples are 1/3000 apart: sample 3 gives "1480600000.001000".
  std::snprintf(buf, sizeof buf, "%.6f", 1480600000.0 + sample / 3000.0);
  cols.push_back(buf);
  for (int k = 0; k < 6; ++k) cols.push_back(std::to_string((sample * (k + 1)) % 17));
  for (int c = 0; c < 128; ++c) {
    // Values stay between 200.00 and 3999.75, with a fraction that depends on the channel. Sample
    // 100, channel 7: 3100 + 49 = 3149, plus 200 and 0.75, gives "3349.75".
    std::snprintf(buf, sizeof buf, "%.2f", 200 + ((sample * 31 + c * 7) % 3800) + 0.25 * (c % 4));
    cols.push_back(buf);
  }
  return cols;
}

std::string Join(const std::vector<std::string>& cols, char sep) {
  std::string line;
  // The separator goes before each column but the first, so an empty column shows up as two
  // separators in a row and the line does not end in an extra one.
  for (size_t i = 0; i < cols.size(); ++i) line += (i ? std::string(1, sep) : "") + cols[i];
  return line;
}

TEST(ReadFile, DetectorRecordingOf135Columns) {
  testfiles::ScratchDir dir;
  const std::string path = dir.File("PiN_run32.csv");
  const int samples = 3000;
  std::string text;
  // The index is the tree's entry number. Refused lines make entry and sample numbers drift apart,
  // and the value check below needs this map to find the right sample.
  std::vector<int> kept;      // sample number of each accepted line, in order
  std::vector<std::string> expectedWarnings;
  int line = 0;
  for (int s = 0; s < samples; ++s) {
    std::vector<std::string> cols = RecordingLine(s);
    ++line;
    if (s == 100) {
      // Seven columns come before ch00, so index 57 is ch50. One unreadable field costs the whole
      // line, and the sample is therefore not added to kept.
      cols[7 + 50] = "abc";
      expectedWarnings.push_back("Couldn't read formatted data in \"abc\" for branch ch50 on line " + std::to_string(line) +
                                 "; ignoring line");
    } else if (s == 200) {
      cols.resize(100);
      expectedWarnings.push_back("Read too few columns (100 < 135) in line " + std::to_string(line) + "; ignoring line");
    } else if (s == 300) {
      cols[7 + 7] = cols[7 + 7] + "x";  // the number is kept, the rest reported
      expectedWarnings.push_back("Ignoring trailing \"x\" while reading data for branch ch07 on line " + std::to_string(line));
      kept.push_back(s);
    } else if (s == 400) {
      // A 136th column is only reported; the 135 before it still make an entry.
      cols.push_back("99");
      expectedWarnings.push_back("Ignoring trailing \"99\" while reading line " + std::to_string(line));
      kept.push_back(s);
    } else {
      kept.push_back(s);
    }
    text += Join(cols, '\t') + "\n";
    if (s == 500) {
      text += "\n# operator note\n";  // skipped silently, but counted as lines
      line += 2;
    }
  }
  WriteText(path, text);

  gROOT->cd();
  // Created with gROOT as the current directory, so the tree lives in memory; the test deletes it
  // at the end.
  auto* t = new TTree("t", "t", 99);
  ::testing::internal::CaptureStderr();
  const Long64_t n = t->ReadFile(path.c_str(), DetectorDescriptor().c_str(), '\t');
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Only samples 100 and 200 are lost; 300 and 400 are kept despite their warnings.
  EXPECT_EQ(n, samples - 2);
  EXPECT_EQ(t->GetEntries(), samples - 2);
  ASSERT_EQ(t->GetListOfBranches()->GetEntriesFast(), 135);
  // The descriptor gives a type to "time" alone, so this also checks that D is carried on to the
  // other 134 columns.
  for (TObject* o : *t->GetListOfLeaves()) EXPECT_EQ(static_cast<TLeaf*>(o)->GetTypeLetter(), 'D') << o->GetName();
  EXPECT_STREQ(t->GetListOfBranches()->At(134)->GetName(), "ch127");
  for (const std::string& w : expectedWarnings) {
    EXPECT_NE(err.find("Warning in <TTree::ReadStream>: file " + path + ": " + w), std::string::npos) << w << "\n" << err;
  }
  EXPECT_EQ(err.find("line " + std::to_string(503)), std::string::npos) << "blank and comment lines give no message";

  // Values: exactly what strtod makes of the text.
  double time = 0, ch00 = 0, ch07 = 0, ch127 = 0;
  t->SetBranchAddress("time", &time);
  t->SetBranchAddress("ch00", &ch00);
  t->SetBranchAddress("ch07", &ch07);
  t->SetBranchAddress("ch127", &ch127);
  // Entries on both sides of the refused lines: 99 is sample 99, 100 is sample 101, 298 is sample
  // 300 (trailing "x"), 398 is sample 400 (extra column) and 2997 is the last sample, 2999.
  for (Long64_t e : {0LL, 99LL, 100LL, 298LL, 398LL, 2997LL}) {
    SCOPED_TRACE(e);
    const int s = kept[static_cast<size_t>(e)];
    const std::vector<std::string> cols = RecordingLine(s);
    ASSERT_GT(t->GetEntry(e), 0);
    EXPECT_EQ(time, std::strtod(cols[0].c_str(), nullptr));
    EXPECT_EQ(ch00, std::strtod(cols[7].c_str(), nullptr));
    // For sample 300 the regenerated text has no "x", so this shows that the number in front of it
    // was stored.
    EXPECT_EQ(ch07, std::strtod(cols[14].c_str(), nullptr));
    EXPECT_EQ(ch127, std::strtod(cols[134].c_str(), nullptr));
  }
  delete t;
}

// One reading rule: the file's text, name and descriptor go in, and the other fields say what must
// come out. The file name matters because a .csv ending changes the delimiter even when a blank is
// passed.
struct TextCase {
  const char* name;
  const char* text;
  const char* fileName;
  const char* descriptor;
  char delimiter;
  Long64_t accepted;
  const char* types;      // leaf type letters, one per branch
  const char* firstRow;   // values of the first entry, comma-separated
  const char* warning;    // a fragment of the message expected, "" for none
};

// A type letter holds for later columns until another one is given. An array takes as many columns
// as it has elements: v[3]/I and w/I use four of the five numbers and the fifth is trailing. An
// illegal element makes no branch and uses no column, so in "a/D:b/DD:c" the second number goes to
// c.
const TextCase kTextCases[] = {
    {"TypeHoldsUntilTheNext", "1 2 3\n4 5 6\n", "a.txt", "a/D:b:c", ' ', 2, "DDD", "1,2,3", ""},
    {"DefaultTypeIsFloat", "1 2 3\n", "a.txt", "x:y:z", ' ', 1, "FFF", "1,2,3", ""},
    {"TypeChangesMidway", "1 2.5 3\n", "a.txt", "x:y/D:z", ' ', 1, "FDD", "1,2.5,3", ""},
    {"DescriptorFromTheFile", "# header follows\n\n  x/I:y  \n1 2\n3 4\n", "a.txt", "", ' ', 2, "II", "1,2", ""},
    {"BlanksAndTabsAreOneDelimiter", "1 \t 2\t\t3\n", "a.txt", "a/D:b:c", ' ', 1, "DDD", "1,2,3", ""},
    {"CsvNameMeansComma", "1,2,3\n4,,6\n", "a.csv", "a/D:b:c", ' ', 1, "DDD", "1,2,3",
     "Couldn't read formatted data in \"\" for branch b on line 2"},
    {"TabDelimiterKeepsEmptyFields", "1\t2\n3\t\t4\n", "a.txt", "a/D:b", '\t', 1, "DD", "1,2",
     "Couldn't read formatted data in \"\" for branch b on line 2"},
    {"IntegerWithFraction", "1.5 2\n", "a.txt", "i/I:j/I", ' ', 1, "II", "1,2",
     "Ignoring trailing \".5\" while reading data for branch i on line 1"},
    {"ArrayTakesSeveralColumns", "1 2 3 4 5\n", "a.txt", "v[3]/I:w/I", ' ', 1, "II", "1,2,3,4",
     "Ignoring trailing \"5\" while reading line 1"},
    {"WindowsLineEnds", "1 2\r\n3 4\r\n", "a.txt", "a/D:b", ' ', 2, "DD", "1,2", ""},
    {"ExponentsAndSigns", "1e3 -2.5E-1 +4\n", "a.txt", "a/D:b:c", ' ', 1, "DDD", "1000,-0.25,4", ""},
    {"WordsAreNotNumbers", "nan 1\n2 3\n", "a.txt", "a/D:b", ' ', 1, "DD", "2,3", "Couldn't read formatted data in \"nan\""},
    {"UnsignedAndBytes", "255 -3 70000\n", "a.txt", "u/b:c/B:s/i", ' ', 1, "bBi", "255,-3,70000", ""},
    {"IllegalElementIsSkipped", "1 2\n", "a.txt", "a/D:b/DD:c", ' ', 1, "DD", "1,2", "Illegal branch definition: b/DD"},
};

class ReadFileRules : public ::testing::TestWithParam<TextCase> {};

TEST_P(ReadFileRules, AsRootReadsText) {
  const TextCase& c = GetParam();
  testfiles::ScratchDir dir;
  const std::string path = dir.File(c.fileName);
  WriteText(path, c.text);
  // With a null directory the tree belongs to no file or folder, so it can live on the stack.
  TTree t("t", "t", 99, nullptr);
  ::testing::internal::CaptureStderr();
  const Long64_t n = t.ReadFile(path.c_str(), c.descriptor, c.delimiter);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(n, c.accepted);
  std::string types, row;
  for (TObject* o : *t.GetListOfBranches())
    types += static_cast<TLeaf*>(static_cast<TBranch*>(o)->GetListOfLeaves()->First())->GetTypeLetter();
  EXPECT_EQ(types, c.types);
  ASSERT_GE(t.GetEntry(0, 1), 0);
  for (TObject* o : *t.GetListOfLeaves()) {
    auto* leaf = static_cast<TLeaf*>(o);
    // Walks through the elements of each leaf, so an array adds several values to the row: v[3]
    // and w together give "1,2,3,4".
    for (Int_t i = 0; i < leaf->GetNdata(); ++i) row += (row.empty() ? "" : ",") + leaf->GetValueString(i);
  }
  EXPECT_EQ(row, c.firstRow);
  // A case without a warning demands that stderr is empty, so an unexpected message fails it too.
  if (*c.warning) EXPECT_NE(err.find(c.warning), std::string::npos) << err;
  else EXPECT_EQ(err, "");
}

// The case name becomes part of the test name, so a new row needs a unique name of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ReadFileRules, ::testing::ValuesIn(kTextCases),
                         [](const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; });

TEST(ReadFile, MissingFileGivesNothing) {
  TTree t("t", "t", 99, nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(t.ReadFile("/nonexistent/recording.csv", "a/D"), 0);
  EXPECT_EQ(t.ReadFile(""), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Cannot open file: /nonexistent/recording.csv"), std::string::npos) << err;
  EXPECT_NE(err.find("File name not specified"), std::string::npos) << err;
  EXPECT_EQ(t.GetEntries(), 0);
}

}  // namespace

namespace {

// Whole numbers take a shorter road than other numbers: every text gives what the general
// parser (fast_float, correctly rounded) gives, sign of zero and stopping point included.
TEST(ReadFile, WholeNumbersParseAsTheGeneralParserDoes) {
  // Includes 2^53 + 1 (9007199254740993), which a double cannot hold, 2^24 + 1 (16777217), which a
  // float cannot hold, and a number beyond 64 bits. Others stop early or fail: "12x" ends after
  // two characters and "-" has no digits.
  const char* const kTexts[] = {"0",   "-0",  "007", "863", "-512", "+42", "123456789012345", "1234567890123456",
                                "9007199254740993", "12.", "12e3", "12E-1", "12x", "-", "16777217", "99999999999999999999"};
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    const char* end = text + std::strlen(text);
    // from_chars refuses a leading plus, so it is stepped over here. Lengths are still measured
    // from text, so "+42" must count as three characters used.
    const char* start = text[0] == '+' ? text + 1 : text;
    double general = 0;
    float generalFloat = 0;
    const auto r = fast_float::from_chars(start, end, general);
    const auto rf = fast_float::from_chars(start, end, generalFloat);
    double d = 0;
    float f = 0;
    const size_t used = rootlite::LeafTextParserFor('D')(text, end, reinterpret_cast<char*>(&d));
    const size_t usedFloat = rootlite::LeafTextParserFor('F')(text, end, reinterpret_cast<char*>(&f));
    if (r.ec != std::errc()) {
      EXPECT_EQ(used, 0u);
      continue;
    }
    EXPECT_EQ(used, static_cast<size_t>(r.ptr - text));
    EXPECT_EQ(usedFloat, static_cast<size_t>(rf.ptr - text));
    // Compares bytes because 0.0 == -0.0 holds, and a lost sign of zero would go unnoticed.
    EXPECT_EQ(std::memcmp(&d, &general, sizeof d), 0) << d << " vs " << general;
    EXPECT_EQ(std::memcmp(&f, &generalFloat, sizeof f), 0) << f << " vs " << generalFloat;
  }
}

// Fields of a tab-separated table as recordings hold them, mostly ADC counts of every length, in
// the middle of a line, at its end (also a Windows line end) and at the end of a file without a
// final line break: each gives the value and the message the general reading gives it.
TEST(ReadFile, FieldsBetweenDelimitersReadAsTheGeneralParserDoes) {
  struct Field {
    const char* text;
    bool accepted;
    const char* warning;  // a fragment of the message expected, "" for none
  };
  const Field kFields[] = {
      {"863", true, ""},
      {"007", true, ""},
      {"0", true, ""},
      {"1234567", true, ""},
      {"12345678", true, ""},
      {"99999999", true, ""},
      {"123456789", true, ""},
      {"123456789012345", true, ""},
      {"1234567890123456", true, ""},
      {"9007199254740993", true, ""},  // rounded as the general parser rounds it
      {" 42", true, ""},
      {"42 ", true, ""},
      {"-5", true, ""},
      {"+5", true, ""},
      {"12.5", true, ""},
      {"12e2", true, ""},
      {"42x", true, "Ignoring trailing \"x\" while reading data for branch "},
      {"", false, "Couldn't read formatted data in \"\" for branch "},
      {"x42", false, "Couldn't read formatted data in \"x42\" for branch "},
  };
  enum Place { kInside, kLineEnd, kWindowsLineEnd, kFileEnd };
  // Indexed by Place, so the two lists must keep the same order.
  const char* const kPlaces[] = {"inside the line", "at the end of the line", "before \\r\\n",
                                 "at the end of the file"};
  testfiles::ScratchDir dir;
  for (const Field& f : kFields) {
    for (const Place place : {kInside, kLineEnd, kWindowsLineEnd, kFileEnd}) {
      SCOPED_TRACE(std::string("\"") + f.text + "\" " + kPlaces[place]);
      const bool last = place != kInside;
      const std::string path = dir.File("fields.txt");
      const std::string field = f.text;
      const char* const lineEnd = place == kWindowsLineEnd ? "\r\n" : "\n";
      // Another line after the field's (the field's bytes are then not the last ones read), or
      // before it when the field ends the file.
      const std::string fieldLine = last ? "7\t8\t" + field : "7\t" + field + "\t8";
      const std::string otherLine = std::string("1\t2\t3") + lineEnd;
      const bool fieldFirst = place != kFileEnd;
      WriteText(path, fieldFirst ? fieldLine + lineEnd + otherLine : otherLine + fieldLine);
      const Long64_t fieldEntry = fieldFirst ? 0 : 1;
      TTree t("t", "t", 99, nullptr);
      rootlite::EndRepeatedMessages();  // the same message as for the place before is given again
      ::testing::internal::CaptureStderr();
      const Long64_t n = t.ReadFile(path.c_str(), "a/D:b:c", '\t');
      const std::string err = ::testing::internal::GetCapturedStderr();
      ASSERT_EQ(n, f.accepted ? 2 : 1);
      if (*f.warning) {
        // The field's line number is its entry number plus one, since the other line is always
        // readable and gives one entry.
        EXPECT_NE(err.find(f.warning + std::string(last ? "c" : "b") + " on line " + std::to_string(fieldEntry + 1)),
                  std::string::npos)
            << err;
      } else {
        EXPECT_EQ(err, "");
      }
      if (!f.accepted) continue;
      // from_chars takes neither leading blanks nor a plus, while ReadFile accepts both (" 42",
      // "+5").
      const char* begin = f.text;
      while (*begin == ' ' || *begin == '+') ++begin;
      double expected = 0;
      fast_float::from_chars(begin, f.text + std::strlen(f.text), expected);
      double a = 0, b = 0, c = 0;
      t.SetBranchAddress("a", &a);
      t.SetBranchAddress("b", &b);
      t.SetBranchAddress("c", &c);
      ASSERT_GT(t.GetEntry(fieldEntry), 0);
      EXPECT_EQ(a, 7);
      EXPECT_EQ(last ? c : b, expected);
      EXPECT_EQ(last ? b : c, 8);
    }
  }
}

}  // namespace

namespace {

// Reads one figure from Linux's process status: "VmRSS:  1234 kB" gives 1234, as stol skips the
// blanks and stops at the unit. Gives -1 if the file or field is not there.
long StatusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return -1;
}

// A line far longer than any table's (a file that lost its line breaks) is reported with its file
// and line and skipped without being held whole; the lines after it are read as usual.
TEST(ReadFile, OverlongLineIsReportedAndSkippedInBoundedMemory) {
  struct Case {
    const char* name;
    std::string after;  // what follows the 40 MB without a line break
    Long64_t accepted;
  };
  const Case cases[] = {{"AtTheEnd", "", 0}, {"FollowedByGoodLines", "\n1 2\n3 4\n", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testfiles::ScratchDir dir;
    const std::string path = dir.File(std::string(c.name) + ".txt");
    {
      // The inner scope closes the file before it is read. Forty blocks of 1 MiB make 41943040
      // bytes, well above the limit of 16777216 named in the message.
      std::ofstream out(path, std::ios::binary);
      const std::string block(1 << 20, '7');
      for (int i = 0; i < 40; ++i) out << block;
      out << c.after;
    }
    TTree t("t", "t", 99, nullptr);
    // Writing 5 here resets the kernel's peak figure, VmHWM, to the present size. Without it a
    // peak left by an earlier test would count as this import's.
    const bool reset = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5");
    const long before = StatusKilobytes("VmRSS:");
    rootlite::EndRepeatedMessages();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(t.ReadFile(path.c_str(), "a/D:b"), c.accepted);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const long peak = StatusKilobytes("VmHWM:");
    EXPECT_NE(err.find("Error in <TTree::ReadStream>: file " + path + ": line 1 is longer than 16777216 bytes; ignoring line"),
              std::string::npos)
        << err;
    if (c.accepted > 0) {
      EXPECT_EQ(err.find("line 2"), std::string::npos) << err;
    }
    if (reset && before > 0 && peak > 0) {
      // 30 MiB leaves room for a buffer up to the 16 MiB line limit but not for the 40 MiB line
      // held whole. Skipped where the peak cannot be reset or read.
      EXPECT_LT(peak - before, 30 * 1024) << "kB more than before the import";
    }
  }
}

}  // namespace
